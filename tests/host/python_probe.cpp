/*
 * Each scan adds one to COUNT and then runs PY0, whose SCRIPT and SUBMIT are left for the test to
 * force.
 */
#include "tests/host/python_probe.h"

#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

PLC_DEFINE_PYTHON_EVAL_SLOTS(1)

extern "C" {

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    plc::cell_init(instance->COUNT, IEC_UINT{0}, retain);
    PYTHON_EVAL_init__(&instance->PY0, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    // The sum is an int, so the cast brings it back to 16 bits: 65535 + 1 is stored as 0.
    plc::cell_set(instance->COUNT, static_cast<IEC_UINT>(plc::cell_get(instance->COUNT) + 1));
    PYTHON_EVAL_body__(&instance->PY0);
}

}  // extern "C"

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_CONFIGURATION()
PLC_ONE_PROGRAM_VARIABLE_TABLE(PYTHON_PROBE_VARIABLES)
