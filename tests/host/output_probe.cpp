#include "tests/host/output_probe.h"

#include <cstdio>
#include <cstdlib>

#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"
#include "runtime/shared_memory.h"

namespace {

// Holds every semaphore the platform can open, from the moment the module is loaded, so that
// startPLC fails at its first one.
[[gnu::constructor]] void hold_every_semaphore() {
    if (std::getenv("OUTPUT_PROBE_FAIL_START") == nullptr) return;
    while (plat::sem_create(0) != 0) {
    }
}

}  // namespace

extern "C" {

uint64_t common_ticktime__ = 20000000ULL;
uint32_t greatest_tick_count__ = 0;
IEC_BOOL TASK0 = 0;
PROGRAM0 RES0__INSTANCE0;

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    plc::cell_init(instance->COUNTER, IEC_UDINT{0}, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    plc::cell_set(instance->COUNTER, plc::cell_get(instance->COUNTER) + 1);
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
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("%s\n%s\n", OUTPUT_PROBE_LINE, OUTPUT_PROBE_ODD_LINE);
        std::fprintf(stderr, "%s\n", OUTPUT_PROBE_ERROR_LINE);
        std::printf("%s", OUTPUT_PROBE_LAST_WORDS);
    }
    RES0_run__(tick);
}

}  // extern "C"

namespace plc {
#define PROBE_ENTRY(cell, path, code) {&(cell), (code)},
constexpr dbgvar_desc dbgvardsc[] = {OUTPUT_PROBE_VARIABLES(PROBE_ENTRY)};
#undef PROBE_ENTRY
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)
