// A probe application for the host's end-to-end tests: one PYTHON_EVAL instance that the test
// drives by forcing its SCRIPT and SUBMIT, and a scan counter.
#pragma once

#include "application/library_blocks.h"
#include "platform/platform.h"
#include "variables/plc_variables.h"

struct PROGRAM0 {
    value_cell<IEC_UINT> COUNT;  // scans, modulo 65536
    PYTHON_EVAL PY0;
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);
}

#define PYTHON_PROBE_VARIABLES(X)                                  \
    X(RES0__INSTANCE0.COUNT, "RES0.INSTANCE0.COUNT", 7)            \
    X(RES0__INSTANCE0.PY0.SUBMIT, "RES0.INSTANCE0.PY0.SUBMIT", 15) \
    X(RES0__INSTANCE0.PY0.SCRIPT, "RES0.INSTANCE0.PY0.SCRIPT", 16) \
    X(RES0__INSTANCE0.PY0.DONE, "RES0.INSTANCE0.PY0.DONE", 15)     \
    X(RES0__INSTANCE0.PY0.REPLY, "RES0.INSTANCE0.PY0.REPLY", 16)
