#include "tests/python/bridge_app.h"

#include "application/library_blocks.h"
#include "runtime/plc_main.h"

// The one-slot variant leaves the table to the bridge's own definition.
#ifndef BRIDGE_APP_ONE_SLOT
PLC_DEFINE_PYTHON_EVAL_SLOTS(bridge_app::kInstances)
#endif

namespace bridge_app {
PYTHON_EVAL evals[kInstances];
}

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    for (PYTHON_EVAL& fb : bridge_app::evals)
        PYTHON_EVAL_init__(&fb, 0);
}

void config_run__(uint32_t) {}

void __init_debug() {}
void __publish_debug() {}
void __cleanup_debug() {}

}  // extern "C"
