/*
 * Supplies the small PLC program that the debugger tests run. config_init__ prepares the cells at
 * a start, config_run__ adds one to count at each run, and the table dbgvardsc lets the debugger
 * reach the same global cells by entry number. Tests read and write these globals directly, so
 * test, program and debugger share one state. retain_all is read in config_init__ and has to be
 * set before the start.
 */
#include "tests/debugger/test_app.h"

#include <cstring>

#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"

namespace test_app {

IEC_INT input_value = 0;
IEC_SINT output_value = 0;
IEC_STRING message_value{};
Cells cells = {{}, {}, {}, {&input_value, 0, 0}, {&output_value, 0, 0}, 0, {&message_value, 0, {}},
               {}};
bool retain_all = false;
uint32_t runs = 0;

// The text may have at most 126 characters. Bytes beyond the length stay zero, so whole strings
// can be compared with memcmp.
IEC_STRING make_string(const char* text) {
    IEC_STRING value{};
    value.len = static_cast<uint8_t>(std::strlen(text));
    std::memcpy(value.body, text, value.len);
    return value;
}

}  // namespace test_app

namespace plc {
// Adding 20 to a type code marks a ref_cell whose force stays in the cell, adding 40 an output
// whose force also goes behind the pointer.
constexpr dbgvar_desc dbgvardsc[] = {
    {&test_app::cells.flag, kBaseBOOL},           {&test_app::cells.count, kBaseUINT},
    {&test_app::cells.text, kBaseSTRING},         {&test_app::cells.input, 20 + kBaseINT},
    {&test_app::cells.output, 40 + kBaseSINT},    {&test_app::cells.skipped, kTypeCodeSkip},
    {&test_app::cells.message, 40 + kBaseSTRING}, {&test_app::cells.total, kBaseLINT},
};
const uint32_t dbgvardsc_count = std::size(dbgvardsc);
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)

using namespace test_app;

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    IEC_BOOL retain = retain_all ? 1 : 0;
    plc::cell_init(cells.flag, IEC_BOOL{0}, retain);
    plc::cell_init(cells.count, IEC_UINT{0}, retain);
    plc::cell_init(cells.text, IEC_STRING{}, retain);
    plc::cell_init(cells.total, IEC_LINT{0}, retain);
    cells.input.value = &input_value;
    cells.output.value = &output_value;
    cells.message.value = &message_value;
    if (retain != 0) {
        plc::shared_or(cells.input.flags, FLAG_RETAIN);
        plc::shared_or(cells.output.flags, FLAG_RETAIN);
        plc::shared_or(cells.message.flags, FLAG_RETAIN);
    }
}

void config_run__(uint32_t) {
    plc::cell_set(cells.count, static_cast<IEC_UINT>(plc::cell_get(cells.count) + 1));
    ++runs;
}

}  // extern "C"
