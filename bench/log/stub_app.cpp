// The application hooks and generated globals the runtime core refers to (the debugger's and the
// bridge's come idle from tests/support/); the log benchmark never starts the runtime.
#include "runtime/plc_main.h"

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {}
void config_run__(uint32_t) {}

}  // extern "C"
