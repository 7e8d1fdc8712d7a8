#include "tests/host/output_probe.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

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

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    plc::cell_init(instance->COUNTER, IEC_UDINT{0}, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    plc::cell_set(instance->COUNTER, plc::cell_get(instance->COUNTER) + 1);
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

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_VARIABLE_TABLE(OUTPUT_PROBE_VARIABLES)
