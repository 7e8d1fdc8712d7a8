// A program of 1,000 BOOL variables for the scan-rate benchmark. V[i] is bit 0 of
// (tick + i) / 1000: each variable changes every 1,000 scans, one of them in every scan, so a run
// that watches them all samples 1,000 values per scan and prints one change.
#include "debugger/plc_debugger.h"
#include "platform/platform.h"
#include "runtime/plc_main.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"
#include "wide_variables.h"

constexpr uint32_t kVariables = 1000;

struct PROGRAM0 {
    value_cell<IEC_BOOL> V[kVariables];
};

extern "C" {

PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;

uint64_t common_ticktime__ = 20000000ULL;
uint32_t greatest_tick_count__ = 0;
IEC_BOOL TASK0 = 0;
PROGRAM0 RES0__INSTANCE0;

void config_init__() {
    plc::shared_store(TASK0, IEC_BOOL{0});
    for (value_cell<IEC_BOOL>& cell : RES0__INSTANCE0.V)
        plc::cell_init(cell, IEC_BOOL{0}, IEC_BOOL{0});
}

void config_run__(uint32_t tick) {
    plc::shared_store(TASK0, IEC_BOOL{1});
    for (uint32_t i = 0; i < kVariables; ++i)
        plc::cell_set_bool(RES0__INSTANCE0.V[i], ((tick + i) / 1000) % 2 != 0);
}

}  // extern "C"

namespace plc {
#define WIDE_ENTRY(cell, path, code) {&(cell), (code)},
constexpr dbgvar_desc dbgvardsc[] = {WIDE_PROBE_VARIABLES(WIDE_ENTRY)};
#undef WIDE_ENTRY
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);
static_assert(sizeof(dbgvardsc) / sizeof(dbgvardsc[0]) == kVariables);
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)
