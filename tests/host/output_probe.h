// A probe application for the host's end-to-end tests: a module that prints. Its first scan (on
// the PLC thread) prints lines on standard output, one of them without its newline, and one line
// on standard error; with OUTPUT_PROBE_FAIL_START set in the environment its start fails instead,
// and the runtime reports that on standard output.
#pragma once

#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

struct PROGRAM0 {
    value_cell<IEC_UDINT> COUNTER;  // + 1 every scan
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);
}

#define OUTPUT_PROBE_VARIABLES(X) X(RES0__INSTANCE0.COUNTER, "RES0.INSTANCE0.COUNTER", 4)

// What the probe prints, in order.
#define OUTPUT_PROBE_LINE "output probe: initialised"
#define OUTPUT_PROBE_ODD_LINE "quote \" tab \t byte \xE9 end"
#define OUTPUT_PROBE_LAST_WORDS "no newline at the end"
#define OUTPUT_PROBE_ERROR_LINE "output probe: on standard error"
