// The standard function blocks (see standard_blocks.h).
#include "application/standard_blocks.h"

#include "application/iec_functions.h"

using plc::cell_get;
using plc::cell_init;
using plc::cell_set;
using plc::cell_set_bool;
using plc::cell_true;
using plc::st::enter;

namespace {

constexpr IEC_BOOL kFalse = 0;
constexpr IEC_BOOL kTrue = 1;
constexpr IEC_INT kCountMax = 32767;
constexpr IEC_INT kCountMin = -32768;

int64_t time_of(const value_cell<IEC_TIME>& cell) {
    return plc::st::ns_of(cell_get(cell));
}
void set_time(value_cell<IEC_TIME>& cell, int64_t ns) {
    cell_set(cell, plc::st::timespec_of(ns));
}

// Time since `start`. The wall clock may step back: from one scan to the next it then counts as no
// time passing, so a running timer's elapsed time never falls below `shown`, the ET it gave in the
// scan before (0 in the scan it starts), and `start` moves on by what the clock stepped back.
int64_t elapsed_since(value_cell<IEC_DT>& start, int64_t now, int64_t shown) {
    // Worked case in ns: start 1000, shown 500, now 1400 gives e = 400, below shown, so start
    // moves to 900 and 500 is returned. A next scan at 1450 then gives 550, counting on from the
    // new clock reading.
    int64_t e = plc::st::sub(now, plc::st::ns_of(cell_get(start)));
    if (e >= shown) return e;
    cell_set(start, plc::st::timespec_of(plc::st::sub(now, shown)));
    return shown;
}

template <class FB>
void init_frame(FB& fb, IEC_BOOL retain) {
    cell_init(fb.EN, kTrue, retain);
    cell_init(fb.ENO, kTrue, retain);
}

// Covers the cells that the three timers share. IN_PREV is left to the init functions of TP and
// TOF, since TON's record has no such cell.
template <class FB>
void init_timer(FB& fb, IEC_BOOL retain) {
    init_frame(fb, retain);
    cell_init(fb.IN, kFalse, retain);
    cell_init(fb.PT, IEC_TIME{0, 0}, retain);
    cell_init(fb.Q, kFalse, retain);
    cell_init(fb.ET, IEC_TIME{0, 0}, retain);
    cell_init(fb.START, IEC_DT{0, 0}, retain);
    cell_init(fb.RUNNING, kFalse, retain);
}

}  // namespace

extern "C" {

void R_TRIG_init__(R_TRIG* instance, IEC_BOOL retain) {
    R_TRIG& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.CLK, kFalse, retain);
    cell_init(fb.Q, kFalse, retain);
    cell_init(fb.M, kFalse, retain);
}

void R_TRIG_body__(R_TRIG* instance) {
    R_TRIG& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool clk = cell_true(fb.CLK);
    // Q must be computed before M is overwritten, or no edge would ever show. CLK of 0, 1, 1 over
    // three runs gives Q of 0, 1, 0. A run with EN FALSE leaves M alone, so a rise during it is
    // reported in the next enabled run if CLK is still TRUE.
    cell_set_bool(fb.Q, clk && !cell_true(fb.M));
    cell_set_bool(fb.M, clk);
}

void F_TRIG_init__(F_TRIG* instance, IEC_BOOL retain) {
    // F_TRIG is a typedef of R_TRIG, so both have the same cells and initial values; only the
    // bodies differ.
    R_TRIG_init__(instance, retain);
}

void F_TRIG_body__(F_TRIG* instance) {
    F_TRIG& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool clk = cell_true(fb.CLK);
    cell_set_bool(fb.Q, !clk && cell_true(fb.M));
    cell_set_bool(fb.M, clk);
}

void SR_init__(SR* instance, IEC_BOOL retain) {
    SR& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.S1, kFalse, retain);
    cell_init(fb.R, kFalse, retain);
    cell_init(fb.Q1, kFalse, retain);
}

void SR_body__(SR* instance) {
    SR& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    // Q1 on the right is still the value from the last run, which is what makes this a latch. With
    // S1 and R both TRUE the result is TRUE.
    cell_set_bool(fb.Q1, cell_true(fb.S1) || (!cell_true(fb.R) && cell_true(fb.Q1)));
}

void RS_init__(RS* instance, IEC_BOOL retain) {
    RS& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.S, kFalse, retain);
    cell_init(fb.R1, kFalse, retain);
    cell_init(fb.Q1, kFalse, retain);
}

void RS_body__(RS* instance) {
    RS& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    // R1 is tested outside the OR, so S and R1 both TRUE give FALSE, the opposite of SR.
    cell_set_bool(fb.Q1, !cell_true(fb.R1) && (cell_true(fb.S) || cell_true(fb.Q1)));
}

void CTU_init__(CTU* instance, IEC_BOOL retain) {
    CTU& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.CU, kFalse, retain);
    cell_init(fb.R, kFalse, retain);
    cell_init(fb.PV, IEC_INT{0}, retain);
    cell_init(fb.Q, kFalse, retain);
    cell_init(fb.CV, IEC_INT{0}, retain);
    cell_init(fb.CU_PREV, kFalse, retain);
}

void CTU_body__(CTU* instance) {
    CTU& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool cu = cell_true(fb.CU);
    bool rising = cu && !cell_true(fb.CU_PREV);
    // Updated before the reset test, so a rise that arrives while R is TRUE is used up and not
    // counted once R falls.
    cell_set_bool(fb.CU_PREV, cu);
    if (cell_true(fb.R)) {
        cell_set(fb.CV, IEC_INT{0});
    } else if (rising && cell_get(fb.CV) < kCountMax) {
        // The addition is done in int, and the test against kCountMax keeps the result within INT,
        // so the cast loses nothing.
        cell_set(fb.CV, static_cast<IEC_INT>(cell_get(fb.CV) + 1));
    }
    // CV is read back from its cell, so a forced CV decides Q. With PV at its initial 0, Q is TRUE
    // from the first enabled run.
    cell_set_bool(fb.Q, cell_get(fb.CV) >= cell_get(fb.PV));
}

void CTD_init__(CTD* instance, IEC_BOOL retain) {
    CTD& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.CD, kFalse, retain);
    cell_init(fb.LD, kFalse, retain);
    cell_init(fb.PV, IEC_INT{0}, retain);
    cell_init(fb.Q, kFalse, retain);
    cell_init(fb.CV, IEC_INT{0}, retain);
    cell_init(fb.CD_PREV, kFalse, retain);
}

void CTD_body__(CTD* instance) {
    CTD& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool cd = cell_true(fb.CD);
    bool rising = cd && !cell_true(fb.CD_PREV);
    cell_set_bool(fb.CD_PREV, cd);
    if (cell_true(fb.LD)) {
        // LD acts by level, not by edge: while it stays TRUE, CV follows PV in each enabled run
        // and rises of CD are dropped.
        cell_set(fb.CV, cell_get(fb.PV));
    } else if (rising && cell_get(fb.CV) > kCountMin) {
        cell_set(fb.CV, static_cast<IEC_INT>(cell_get(fb.CV) - 1));
    }
    // CV may go below zero and Q stays TRUE there. A counter that was never loaded has CV 0, so Q
    // is TRUE at once.
    cell_set_bool(fb.Q, cell_get(fb.CV) <= 0);
}

void CTUD_init__(CTUD* instance, IEC_BOOL retain) {
    CTUD& fb = *instance;
    init_frame(fb, retain);
    cell_init(fb.CU, kFalse, retain);
    cell_init(fb.CD, kFalse, retain);
    cell_init(fb.R, kFalse, retain);
    cell_init(fb.LD, kFalse, retain);
    cell_init(fb.PV, IEC_INT{0}, retain);
    cell_init(fb.QU, kFalse, retain);
    cell_init(fb.QD, kFalse, retain);
    cell_init(fb.CV, IEC_INT{0}, retain);
    cell_init(fb.CU_PREV, kFalse, retain);
    cell_init(fb.CD_PREV, kFalse, retain);
}

void CTUD_body__(CTUD* instance) {
    CTUD& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool cu = cell_true(fb.CU);
    bool cd = cell_true(fb.CD);
    bool up = cu && !cell_true(fb.CU_PREV);
    bool down = cd && !cell_true(fb.CD_PREV);
    // Both edges are recorded before the chain below picks one action, so an edge that loses to R,
    // LD or an opposite edge is not made up for in a later run.
    cell_set_bool(fb.CU_PREV, cu);
    cell_set_bool(fb.CD_PREV, cd);
    if (cell_true(fb.R)) {
        cell_set(fb.CV, IEC_INT{0});
    } else if (cell_true(fb.LD)) {
        cell_set(fb.CV, cell_get(fb.PV));
    } else if (up && !down && cell_get(fb.CV) < kCountMax) {
        cell_set(fb.CV, static_cast<IEC_INT>(cell_get(fb.CV) + 1));
    } else if (down && !up && cell_get(fb.CV) > kCountMin) {
        cell_set(fb.CV, static_cast<IEC_INT>(cell_get(fb.CV) - 1));
    }
    // The two outputs are independent: with PV 0 and CV 0 both are TRUE.
    cell_set_bool(fb.QU, cell_get(fb.CV) >= cell_get(fb.PV));
    cell_set_bool(fb.QD, cell_get(fb.CV) <= 0);
}

void TP_init__(TP* instance, IEC_BOOL retain) {
    TP& fb = *instance;
    init_timer(fb, retain);
    cell_init(fb.IN_PREV, kFalse, retain);
}

void TP_body__(TP* instance) {
    TP& fb = *instance;
    // EN FALSE leaves RUNNING and START untouched, so clock time keeps counting for a running
    // pulse. The next enabled run sees the whole gap and may end the pulse at once.
    if (!enter(fb.EN, fb.ENO)) return;
    int64_t now = plc::st::now_ns();
    bool in = cell_true(fb.IN);
    bool started = false;
    // A rise of IN during a running pulse neither restarts nor extends it, and it is not
    // remembered, because IN_PREV is updated below in each enabled run.
    if (!cell_true(fb.RUNNING) && in && !cell_true(fb.IN_PREV) && time_of(fb.ET) == 0) {
        cell_set_bool(fb.RUNNING, true);
        cell_set(fb.START, plc::st::timespec_of(now));
        started = true;
    }
    if (cell_true(fb.RUNNING)) {
        int64_t elapsed = elapsed_since(fb.START, now, started ? 0 : time_of(fb.ET));
        int64_t pt = time_of(fb.PT);
        // PT is read afresh in each run, so shortening it can end a running pulse. With PT zero
        // the pulse ends in the run that starts it, and Q never becomes TRUE.
        if (elapsed >= pt) {
            cell_set_bool(fb.RUNNING, false);
            cell_set_bool(fb.Q, false);
            // ET is set to PT rather than to the measured time: with PT 100 ms and a scan at 104
            // ms, ET shows 100 ms.
            set_time(fb.ET, pt);
        } else {
            cell_set_bool(fb.Q, true);
            set_time(fb.ET, elapsed);
        }
    }
    // Placed after the pulse logic so that a pulse ending while IN is already FALSE clears ET in
    // that same run. While the pulse still runs, ET is kept although IN has fallen.
    if (!cell_true(fb.RUNNING) && !in) set_time(fb.ET, 0);
    cell_set_bool(fb.IN_PREV, in);
}

void TON_init__(TON* instance, IEC_BOOL retain) {
    init_timer(*instance, retain);
}

void TON_body__(TON* instance) {
    TON& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    if (!cell_true(fb.IN)) {
        cell_set_bool(fb.RUNNING, false);
        cell_set_bool(fb.Q, false);
        set_time(fb.ET, 0);
        return;
    }
    int64_t now = plc::st::now_ns();
    // RUNNING doubles as the edge memory: it stays TRUE after the delay has elapsed and only IN
    // FALSE clears it, so START is taken once per rise of IN.
    bool started = !cell_true(fb.RUNNING);
    if (started) {
        cell_set_bool(fb.RUNNING, true);
        cell_set(fb.START, plc::st::timespec_of(now));
    }
    int64_t elapsed = elapsed_since(fb.START, now, started ? 0 : time_of(fb.ET));
    int64_t pt = time_of(fb.PT);
    // Q is recomputed in each run, not latched. If PT goes from 100 ms to 200 ms when 150 ms have
    // passed, Q falls again and ET shows 150 ms. With PT zero, Q rises in the same scan as IN.
    cell_set_bool(fb.Q, elapsed >= pt);
    set_time(fb.ET, elapsed >= pt ? pt : elapsed);
}

void TOF_init__(TOF* instance, IEC_BOOL retain) {
    TOF& fb = *instance;
    init_timer(fb, retain);
    cell_init(fb.IN_PREV, kFalse, retain);
}

void TOF_body__(TOF* instance) {
    TOF& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool in = cell_true(fb.IN);
    if (in) {
        cell_set_bool(fb.RUNNING, false);
        cell_set_bool(fb.Q, true);
        set_time(fb.ET, 0);
    } else {
        int64_t now = plc::st::now_ns();
        // IN is FALSE here, so IN_PREV TRUE means it has just fallen. After init IN_PREV is FALSE,
        // so a block whose IN has not yet been TRUE starts no delay and keeps Q FALSE.
        bool started = cell_true(fb.IN_PREV);
        if (started) {
            cell_set_bool(fb.RUNNING, true);
            cell_set(fb.START, plc::st::timespec_of(now));
        }
        // Once the delay has ended RUNNING is FALSE and this part is skipped, so Q and ET hold and
        // a later change of PT has no effect until IN falls again.
        if (cell_true(fb.RUNNING)) {
            int64_t elapsed = elapsed_since(fb.START, now, started ? 0 : time_of(fb.ET));
            int64_t pt = time_of(fb.PT);
            if (elapsed >= pt) {
                cell_set_bool(fb.RUNNING, false);
                cell_set_bool(fb.Q, false);
                set_time(fb.ET, pt);
            } else {
                cell_set_bool(fb.Q, true);
                set_time(fb.ET, elapsed);
            }
        }
    }
    // Must come last, since the fall is detected above by comparing IN with the previous enabled
    // run's value.
    cell_set_bool(fb.IN_PREV, in);
}

}  // extern "C"
