/*
 * A one-program application whose values follow a predictable pattern: init sets the starting
 * values, then each body call derives new ones from the scan count and the previous values.
 */
#include "tests/web/counters_app.h"

#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

namespace {
uint32_t scans = 0;  // of this run
}  // namespace

extern "C" {

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    // Flag periods and the text count from scan 1 again after each init.
    scans = 0;
    for (value_cell<IEC_DINT>& counter : instance->C)
        plc::cell_init(counter, IEC_DINT{0}, retain);
    for (value_cell<IEC_BOOL>& flag : instance->B)
        plc::cell_init(flag, IEC_BOOL{0}, retain);
    for (value_cell<IEC_STRING>& text : instance->S)
        plc::cell_init(text, IEC_STRING{}, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    ++scans;
    for (int i = 0; i < 50; ++i) {
        plc::cell_set(instance->C[i], static_cast<IEC_DINT>(plc::cell_get(instance->C[i]) + i + 1));
        // Flag i flips every i + 1 scans: B[0] on each one, B[49] on scans 50, 100 and so on.
        if (scans % static_cast<uint32_t>(i + 1) == 0)
            plc::cell_set_bool(instance->B[i], !plc::cell_true(instance->B[i]));
    }
    IEC_STRING text{};
    text.len = 120;
    // The alphabet shifts one letter per scan: scan 1 starts at 'b', scan 26 at 'a'.
    for (int i = 0; i < 120; ++i)
        text.body[i] = static_cast<char>('a' + (scans + static_cast<uint32_t>(i)) % 26);
    for (value_cell<IEC_STRING>& cell : instance->S)
        plc::cell_set(cell, text);
}

}  // extern "C"

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_CONFIGURATION()
PLC_ONE_PROGRAM_VARIABLE_TABLE(COUNTERS_VARIABLES)
