/*
 * Runs a small PLC program in which a ten-minute delay raises a logged flag and two timers drive
 * each other to make a blinking output. In a scan PROGRAM0_body__ loads a timer's IN and PT, runs
 * PROBE_TON_body__ and passes Q on, so the order of the calls decides whether a timer sees
 * another's output of this scan or of the last one. The timers keep their state in cells between
 * scans, and PROGRAM0_init__ gives these their first values.
 */
#include "tests/host/timer_probe.h"

#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

using plc::cell_get;
using plc::cell_init;
using plc::cell_set;
using plc::cell_set_bool;
using plc::cell_true;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
const IEC_TIME kZero = {0, 0};

int64_t ns_of(const IEC_TIME& time) {
    // Widened before the multiplication, as three seconds in nanoseconds already overflow 32 bits.
    return int64_t{time.tv_sec} * kNsPerSecond + time.tv_nsec;
}

IEC_TIME time_of(int64_t ns) {
    return IEC_TIME{static_cast<int32_t>(ns / kNsPerSecond),
                    static_cast<int32_t>(ns % kNsPerSecond)};
}

void logger_text(LOGGER& logger, const char* text) {
    IEC_STRING value{};
    // The text must fit in body, since the loop ends at the terminator alone; len counts the
    // characters as they are copied.
    for (; text[value.len] != '\0'; ++value.len)
        value.body[value.len] = text[value.len];
    cell_init(logger.TEXT, value, IEC_BOOL{0});
}

}  // namespace

extern "C" {

void PROBE_TON_init__(PROBE_TON* instance, IEC_BOOL retain) {
    PROBE_TON& fb = *instance;
    cell_init(fb.EN, IEC_BOOL{1}, retain);
    cell_init(fb.ENO, IEC_BOOL{1}, retain);
    cell_init(fb.IN, IEC_BOOL{0}, retain);
    cell_init(fb.PT, kZero, retain);
    cell_init(fb.Q, IEC_BOOL{0}, retain);
    cell_init(fb.ET, kZero, retain);
    cell_init(fb.RUNNING, IEC_BOOL{0}, retain);
    cell_init(fb.START, kZero, retain);
}

void PROBE_TON_body__(PROBE_TON* instance) {
    PROBE_TON& fb = *instance;
    // While EN is FALSE, Q, ET and the start time stay as the last enabled run left them.
    if (!cell_true(fb.EN)) {
        cell_set_bool(fb.ENO, false);
        return;
    }
    cell_set_bool(fb.ENO, true);
    if (!cell_true(fb.IN)) {
        cell_set_bool(fb.RUNNING, false);
        cell_set_bool(fb.Q, false);
        cell_set(fb.ET, kZero);
        return;
    }
    const IEC_TIME now = __CURRENT_TIME;  // this thread writes it
    if (!cell_true(fb.RUNNING)) {
        cell_set_bool(fb.RUNNING, true);
        // START is taken in the run that first sees IN, so elapsed is 0 there and a PT of zero
        // raises Q at once.
        cell_set(fb.START, now);
    }
    const int64_t elapsed = ns_of(now) - ns_of(cell_get(fb.START));
    const int64_t preset = ns_of(cell_get(fb.PT));
    cell_set_bool(fb.Q, elapsed >= preset);
    cell_set(fb.ET, time_of(elapsed < preset ? elapsed : preset));
}

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    PROGRAM0& p = *instance;
    cell_init(p.START, IEC_BOOL{0}, retain);
    cell_init(p.DELAYED, IEC_BOOL{0}, retain);
    cell_init(p.BLINK, IEC_BOOL{0}, retain);
    PROBE_TON_init__(&p.DELAY, retain);
    PROBE_TON_init__(&p.T_LOW, retain);
    PROBE_TON_init__(&p.T_HIGH, retain);
    LOGGER_init__(&p.ANNOUNCE, retain);
    logger_text(p.ANNOUNCE, "DELAYED: ten minutes since START");
}

void PROGRAM0_body__(PROGRAM0* instance) {
    PROGRAM0& p = *instance;
    cell_set(p.DELAY.IN, cell_get(p.START));
    cell_set(p.DELAY.PT, IEC_TIME{600, 0});
    PROBE_TON_body__(&p.DELAY);
    cell_set(p.DELAYED, cell_get(p.DELAY.Q));
    cell_set(p.ANNOUNCE.SEND, cell_get(p.DELAYED));
    LOGGER_body__(&p.ANNOUNCE);

    // T_LOW sees T_HIGH.Q of the last scan, T_HIGH sees T_LOW.Q of this one. At 20 ms a cycle is
    // 27 scans: 15 until T_LOW.Q rises, 10 until T_HIGH.Q rises, one that resets both and one that
    // starts T_LOW again.
    cell_set_bool(p.T_LOW.IN, !cell_true(p.T_HIGH.Q));
    cell_set(p.T_LOW.PT, IEC_TIME{0, 300000000});
    PROBE_TON_body__(&p.T_LOW);
    cell_set(p.T_HIGH.IN, cell_get(p.T_LOW.Q));
    cell_set(p.T_HIGH.PT, IEC_TIME{0, 200000000});
    PROBE_TON_body__(&p.T_HIGH);
    cell_set(p.BLINK, cell_get(p.T_LOW.Q));
}

}  // extern "C"

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_CONFIGURATION()
PLC_ONE_PROGRAM_VARIABLE_TABLE(TIMER_PROBE_VARIABLES)
