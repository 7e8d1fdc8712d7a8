// A probe application for the host's end-to-end tests: a program whose every variable is
// retained, with a scan counter, so that values kept across two runs can be seen.
#pragma once

#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

struct PROGRAM0 {
    value_cell<IEC_UDINT> COUNTER;  // + 1 every scan
    value_cell<IEC_INT> SETPOINT;
    value_cell<IEC_STRING> LABEL;
    value_cell<IEC_BOOL> FLAG;
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);
}

#define RETAIN_PROBE_VARIABLES(X)                             \
    X(RES0__INSTANCE0.COUNTER, "RES0.INSTANCE0.COUNTER", 4)   \
    X(RES0__INSTANCE0.SETPOINT, "RES0.INSTANCE0.SETPOINT", 3) \
    X(RES0__INSTANCE0.LABEL, "RES0.INSTANCE0.LABEL", 16)      \
    X(RES0__INSTANCE0.FLAG, "RES0.INSTANCE0.FLAG", 15)
