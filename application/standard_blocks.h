// The standard function blocks in generated form: edge detection (R_TRIG, F_TRIG), bistables
// (SR, RS), counters (CTU, CTD, CTUD) and timers (TP, TON, TOF).
//
// Each type is an instance record of value cells (EN and ENO first, then its inputs, outputs and
// internal cells in declaration order), an init function and a body function, like the library's
// other blocks (library_blocks.h): init gives every cell its initial value (FALSE, 0, T#0s) and ORs
// FLAG_RETAIN in when retained; a body with EN FALSE sets ENO FALSE and does nothing else; every
// assignment to a cell is skipped while that cell is forced. Module-private: compiled programs
// call them, hosts do not.
//
// Timers measure the scan's wall-clock time (__CURRENT_TIME) from the scan in which they start; a
// clock that steps back counts as no time passing from one scan to the next (ET holds, START moves
// on by the step, and the timer goes on from there). Counters count on rising edges of CU and CD
// (seen between runs with EN TRUE) and stop at INT's limits.
#pragma once

#include "variables/iec_types.h"
#include "variables/plc_variables.h"

// windows.h names IN and OUT (empty annotations): the timers' input is IN.
#ifdef IN
#undef IN
#endif

// Q is TRUE in the run in which CLK rises (R_TRIG) or falls (F_TRIG). M is CLK of the previous
// run, FALSE at first: F_TRIG gives no pulse in its first run when CLK is FALSE.
struct R_TRIG {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> CLK;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_BOOL> M;
};
typedef R_TRIG F_TRIG;

// Set dominant (SR: Q1 := S1 OR (NOT R AND Q1)) and reset dominant (RS: Q1 := NOT R1 AND (S OR
// Q1)) bistables.
struct SR {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> S1;
    value_cell<IEC_BOOL> R;
    value_cell<IEC_BOOL> Q1;
};
struct RS {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> S;
    value_cell<IEC_BOOL> R1;
    value_cell<IEC_BOOL> Q1;
};

// Up counter: R sets CV to 0; else a rising CU adds 1 below 32767. Q := CV >= PV.
struct CTU {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> CU;
    value_cell<IEC_BOOL> R;
    value_cell<IEC_INT> PV;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_INT> CV;
    value_cell<IEC_BOOL> CU_PREV;
};

// Down counter: LD sets CV to PV; else a rising CD takes 1 above -32768. Q := CV <= 0.
struct CTD {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> CD;
    value_cell<IEC_BOOL> LD;
    value_cell<IEC_INT> PV;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_INT> CV;
    value_cell<IEC_BOOL> CD_PREV;
};

// Up-down counter: R (first) sets CV to 0, LD to PV; else a rising CU adds 1 and a rising CD
// takes 1, nothing when both rise. QU := CV >= PV, QD := CV <= 0.
struct CTUD {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> CU;
    value_cell<IEC_BOOL> CD;
    value_cell<IEC_BOOL> R;
    value_cell<IEC_BOOL> LD;
    value_cell<IEC_INT> PV;
    value_cell<IEC_BOOL> QU;
    value_cell<IEC_BOOL> QD;
    value_cell<IEC_INT> CV;
    value_cell<IEC_BOOL> CU_PREV;
    value_cell<IEC_BOOL> CD_PREV;
};

// Pulse: a rising IN while no pulse runs and ET is T#0s starts a pulse of PT (Q TRUE, ET counting
// up). When it ends, Q falls and ET stays at PT until IN is FALSE, then ET returns to T#0s.
struct TP {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> IN;
    value_cell<IEC_TIME> PT;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_TIME> ET;
    value_cell<IEC_DT> START;  // scan time at which the pulse began
    value_cell<IEC_BOOL> RUNNING;
    value_cell<IEC_BOOL> IN_PREV;
};

// On delay: Q rises once IN has been TRUE for PT; ET counts up to PT; IN FALSE resets both.
struct TON {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> IN;
    value_cell<IEC_TIME> PT;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_TIME> ET;
    value_cell<IEC_DT> START;  // scan time at which IN rose
    value_cell<IEC_BOOL> RUNNING;
};

// Off delay: Q is TRUE while IN is TRUE and for PT after IN falls; ET counts up from the fall and
// stays at PT until IN rises again.
struct TOF {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> IN;
    value_cell<IEC_TIME> PT;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_TIME> ET;
    value_cell<IEC_DT> START;  // scan time at which IN fell
    value_cell<IEC_BOOL> RUNNING;
    value_cell<IEC_BOOL> IN_PREV;
};

extern "C" {

void R_TRIG_init__(R_TRIG* instance, IEC_BOOL retain);
void R_TRIG_body__(R_TRIG* instance);
void F_TRIG_init__(F_TRIG* instance, IEC_BOOL retain);
void F_TRIG_body__(F_TRIG* instance);
void SR_init__(SR* instance, IEC_BOOL retain);
void SR_body__(SR* instance);
void RS_init__(RS* instance, IEC_BOOL retain);
void RS_body__(RS* instance);
void CTU_init__(CTU* instance, IEC_BOOL retain);
void CTU_body__(CTU* instance);
void CTD_init__(CTD* instance, IEC_BOOL retain);
void CTD_body__(CTD* instance);
void CTUD_init__(CTUD* instance, IEC_BOOL retain);
void CTUD_body__(CTUD* instance);
void TP_init__(TP* instance, IEC_BOOL retain);
void TP_body__(TP* instance);
void TON_init__(TON* instance, IEC_BOOL retain);
void TON_body__(TON* instance);
void TOF_init__(TOF* instance, IEC_BOOL retain);
void TOF_body__(TOF* instance);

}  // extern "C"
