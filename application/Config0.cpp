// Configuration "config": one resource RES0.
#include "application/Config0.h"

#include "application/Res0.h"

extern "C" {

uint64_t common_ticktime__ = 20000000ULL;  // 20 ms
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    RES0_init__();
}

void config_run__(uint32_t tick) {
    RES0_run__(tick);
}

}  // extern "C"
