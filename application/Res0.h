// The generated resource RES0: task TASK0 and the instance RES0__INSTANCE0 of PROGRAM0.
#pragma once

#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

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

// config_init__, at every start before the PLC thread exists: TASK0 FALSE, then PROGRAM0_init__ of
// the instance with retain FALSE.
PLC_EXPORT void RES0_init__();
// config_run__, once per scan on the PLC thread: TASK0 TRUE (it runs every tick), then one run of
// the instance's body. The tick is not used.
PLC_EXPORT void RES0_run__(uint32_t tick);
// Every cell of the instance gets its initial value (FALSE); with retain TRUE, FLAG_RETAIN is ORed
// into every flags byte. No flag is cleared.
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
// One run of the latch logic; an assignment to a forced cell is skipped.
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);

PLC_EXPORT extern IEC_BOOL TASK0;            // FALSE at start, TRUE from the first scan on
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;  // the instance, entries 0 to 8 of the variable table

}  // extern "C"
