// A probe application for the host's end-to-end tests: timers on the time the program sees
// (__CURRENT_TIME), in the generated form of an on-delay timer block.
//
//   DELAY (IN := START, PT := T#10m): DELAYED := DELAY.Q, logged once when it rises;
//   T_LOW (IN := NOT T_HIGH.Q, PT := T#300ms), T_HIGH (IN := T_LOW.Q, PT := T#200ms):
//   BLINK := T_LOW.Q, which at 20 ms per scan rises at tick 16 + 27 k and falls at tick 27 + 27 k.
#pragma once

#include "application/library_blocks.h"
#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

// On-delay timer: Q rises once IN has been TRUE for PT, and falls with IN; ET is the time since IN
// rose, at most PT (0 while IN is FALSE).
struct PROBE_TON {
    value_cell<IEC_BOOL> EN;
    value_cell<IEC_BOOL> ENO;
    value_cell<IEC_BOOL> IN;
    value_cell<IEC_TIME> PT;
    value_cell<IEC_BOOL> Q;
    value_cell<IEC_TIME> ET;
    value_cell<IEC_BOOL> RUNNING;  // IN was TRUE in the last run
    value_cell<IEC_TIME> START;    // when IN rose
};

struct PROGRAM0 {
    value_cell<IEC_BOOL> START;
    value_cell<IEC_BOOL> DELAYED;
    value_cell<IEC_BOOL> BLINK;
    PROBE_TON DELAY;
    PROBE_TON T_LOW;
    PROBE_TON T_HIGH;
    LOGGER ANNOUNCE;
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);
PLC_EXPORT void PROBE_TON_init__(PROBE_TON* instance, IEC_BOOL retain);
PLC_EXPORT void PROBE_TON_body__(PROBE_TON* instance);
}

#define TIMER_PROBE_VARIABLES(X)                               \
    X(RES0__INSTANCE0.START, "RES0.INSTANCE0.START", 15)       \
    X(RES0__INSTANCE0.DELAYED, "RES0.INSTANCE0.DELAYED", 15)   \
    X(RES0__INSTANCE0.BLINK, "RES0.INSTANCE0.BLINK", 15)       \
    X(RES0__INSTANCE0.DELAY.ET, "RES0.INSTANCE0.DELAY.ET", 10) \
    X(RES0__INSTANCE0.T_LOW.ET, "RES0.INSTANCE0.T_LOW.ET", 10) \
    X(RES0__INSTANCE0.T_HIGH.ET, "RES0.INSTANCE0.T_HIGH.ET", 10)
