/*
 * The init hands the caller's retain flag to every cell, and a scan then writes only COUNTER, so
 * the other three keep what was restored or forced.
 */
#include "tests/host/retain_probe.h"

#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

extern "C" {

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    plc::cell_init(instance->COUNTER, IEC_UDINT{0}, retain);
    plc::cell_init(instance->SETPOINT, IEC_INT{0}, retain);
    plc::cell_init(instance->LABEL, IEC_STRING{}, retain);
    plc::cell_init(instance->FLAG, IEC_BOOL{0}, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    // UDINT arithmetic is unsigned 32-bit, so 4294967295 + 1 wraps to 0.
    plc::cell_set(instance->COUNTER, plc::cell_get(instance->COUNTER) + 1);
}

}  // extern "C"

PLC_ONE_PROGRAM_RESOURCE(1)
PLC_ONE_PROGRAM_CONFIGURATION()
PLC_ONE_PROGRAM_VARIABLE_TABLE(RETAIN_PROBE_VARIABLES)
