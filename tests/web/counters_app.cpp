#include "tests/web/counters_app.h"

#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"
#include "runtime/shared_memory.h"

namespace {
uint32_t scans = 0;  // of this run
}  // namespace

extern "C" {

uint64_t common_ticktime__ = 20000000ULL;
uint32_t greatest_tick_count__ = 0;
IEC_BOOL TASK0 = 0;
PROGRAM0 RES0__INSTANCE0;

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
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
        if (scans % static_cast<uint32_t>(i + 1) == 0)
            plc::cell_set_bool(instance->B[i], !plc::cell_true(instance->B[i]));
    }
    IEC_STRING text{};
    text.len = 120;
    for (int i = 0; i < 120; ++i)
        text.body[i] = static_cast<char>('a' + (scans + static_cast<uint32_t>(i)) % 26);
    for (value_cell<IEC_STRING>& cell : instance->S)
        plc::cell_set(cell, text);
}

void RES0_init__() {
    plc::shared_store(TASK0, IEC_BOOL{0});
    PROGRAM0_init__(&RES0__INSTANCE0, 0);
}

void RES0_run__(uint32_t) {
    plc::shared_store(TASK0, IEC_BOOL{1});
    PROGRAM0_body__(&RES0__INSTANCE0);
}

void config_init__() {
    RES0_init__();
}

void config_run__(uint32_t tick) {
    RES0_run__(tick);
}

}  // extern "C"

namespace plc {
#define COUNTERS_ENTRY(cell, path, code) {&(cell), (code)},
constexpr dbgvar_desc dbgvardsc[] = {COUNTERS_VARIABLES(COUNTERS_ENTRY)};
#undef COUNTERS_ENTRY
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)
