// The generated resource RES0: task TASK0 and the instance RES0__INSTANCE0 of PROGRAM0.
#pragma once

#include "debugger/plc_debugger.h"
#include "platform/platform.h"
#include "runtime/iec_types.h"

// PROGRAM0: nine BOOL cells, in the order of the variable table's entries 0 to 8.
struct PROGRAM0 {
    value_cell<IEC_BOOL> ENABLE;
    value_cell<IEC_BOOL> PERMIT;
    value_cell<IEC_BOOL> SET_A;
    value_cell<IEC_BOOL> DISABLED;
    value_cell<IEC_BOOL> ALWAYS_TRUE;
    value_cell<IEC_BOOL> LATCH_OUT;
    value_cell<IEC_BOOL> LATCH;
    value_cell<IEC_BOOL> SET_B;
    value_cell<IEC_BOOL> RESET;
};
static_assert(sizeof(PROGRAM0) == 18);

extern "C" {

PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);

PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;

}  // extern "C"
