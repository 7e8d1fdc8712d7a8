// A test application for the debug publication: a table with every kind of entry.
#pragma once

#include "variables/plc_variables.h"

namespace test_app {

// The application's cells, in table order (entry numbers in the comments).
struct Cells {
    value_cell<IEC_BOOL> flag;     // 0: BOOL value_cell
    value_cell<IEC_UINT> count;    // 1: UINT value_cell
    value_cell<IEC_STRING> text;   // 2: STRING value_cell
    ref_cell<IEC_INT> input;       // 3: INT ref_cell (never written behind the pointer)
    ref_cell<IEC_SINT> output;     // 4: SINT ref_cell of an output
    uint8_t skipped;               // 5: code 60, skipped by every walk
    ref_cell<IEC_STRING> message;  // 6: STRING ref_cell of an output
    value_cell<IEC_LINT> total;    // 7: LINT value_cell
};

extern Cells cells;
// The real values behind the ref_cells.
extern IEC_INT input_value;
extern IEC_SINT output_value;
extern IEC_STRING message_value;

// When set before the start, config_init__ initialises every cell with retain TRUE.
extern bool retain_all;
// Incremented by config_run__ (the program: count := count + 1).
extern uint32_t runs;

IEC_STRING make_string(const char* text);

}  // namespace test_app
