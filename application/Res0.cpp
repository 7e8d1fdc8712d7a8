// Resource RES0, task TASK0 (every tick), program PROGRAM0: a self-holding latch with a dominant
// reset, a copy of the latch, an inverted input and a constant TRUE.
#include "application/Res0.h"

#include "variables/shared_memory.h"

using plc::cell_init;
using plc::cell_set_bool;
using plc::cell_true;

extern "C" {

IEC_BOOL TASK0 = 0;
PROGRAM0 RES0__INSTANCE0;

void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain) {
    cell_init(instance->ENABLE, IEC_BOOL{0}, retain);
    cell_init(instance->PERMIT, IEC_BOOL{0}, retain);
    cell_init(instance->SET_A, IEC_BOOL{0}, retain);
    cell_init(instance->DISABLED, IEC_BOOL{0}, retain);
    cell_init(instance->ALWAYS_TRUE, IEC_BOOL{0}, retain);
    cell_init(instance->LATCH_OUT, IEC_BOOL{0}, retain);
    cell_init(instance->LATCH, IEC_BOOL{0}, retain);
    cell_init(instance->SET_B, IEC_BOOL{0}, retain);
    cell_init(instance->RESET, IEC_BOOL{0}, retain);
}

void PROGRAM0_body__(PROGRAM0* instance) {
    PROGRAM0& p = *instance;
    cell_set_bool(p.ALWAYS_TRUE, true);
    cell_set_bool(p.DISABLED, !cell_true(p.ENABLE));
    cell_set_bool(p.LATCH,
                  !cell_true(p.RESET) && cell_true(p.ENABLE) &&
                      (((cell_true(p.SET_A) || cell_true(p.SET_B)) && cell_true(p.PERMIT)) ||
                       cell_true(p.LATCH)));
    cell_set_bool(p.LATCH_OUT, cell_true(p.LATCH));
}

void RES0_init__() {
    plc::shared_store(TASK0, IEC_BOOL{0});
    PROGRAM0_init__(&RES0__INSTANCE0, 0);
}

void RES0_run__(uint32_t) {
    plc::shared_store(TASK0, IEC_BOOL{1});
    PROGRAM0_body__(&RES0__INSTANCE0);
}

}  // extern "C"
