// The hooks and generated globals the runtime core refers to; the log benchmark never starts the
// runtime.
#include "runtime/plc_main.h"

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {}
void config_run__(uint32_t) {}
void __init_debug() {}
void __publish_debug() {}
void __cleanup_debug() {}
int32_t __init_py_ext(int32_t, char**) {
    return 0;
}
void __retrieve_py_ext() {}
void __publish_py_ext() {}
void __cleanup_py_ext() {}

}  // extern "C"
