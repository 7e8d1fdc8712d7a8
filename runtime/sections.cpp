// The sections and atomics through which host threads meet the PLC thread (runtime/sections.h).
// startPLC writes the handles while host threads may already call in, so they are read whole.
#include "runtime/sections.h"

#include "platform/platform.h"
#include "runtime/lifecycle.h"
#include "variables/shared_memory.h"

extern "C" {
uint8_t __DEBUG = 0;
plat_sem_t debug_sem = 0;
plat_sem_t debug_wait_sem = 0;
plat_sem_t python_sem = 0;
plat_sem_t python_wait_sem = 0;
plat_critical_section_t Atomic64CS;
}

namespace {
// __tick at the last debug announcement.
uint32_t debug_tick = 0;

plat_sem_t handle(plat_sem_t& variable) {
    return plc::shared_load(variable);
}
}  // namespace

extern "C" {

int32_t TryEnterDebugSection() {
    if (!plat::sem_try(handle(debug_sem))) return 0;
    if (plc::shared_load(__DEBUG) != 0) return 1;
    plat::sem_release(handle(debug_sem));
    return 0;
}

void LeaveDebugSection() {
    plat::sem_release(handle(debug_sem));
}

int32_t WaitDebugData(uint32_t* tick_out) {
    bool received = plat::sem_wait(handle(debug_wait_sem));
    *tick_out = plc::shared_load(debug_tick);
    return received ? 0 : 1;
}

void InitiateDebugTransfer() {
    plc::shared_store(debug_tick, plc::shared_load(__tick));
    plat::sem_release(handle(debug_wait_sem));
}

int32_t suspendDebug(int32_t switch_off) {
    plat::sem_wait(handle(debug_sem));
    plc::shared_store(__DEBUG, static_cast<uint8_t>(switch_off == 0 ? 1 : 0));
    if (switch_off != 0) plat::sem_release(handle(debug_sem));
    return 0;
}

void resumeDebug() {
    plc::shared_store(__DEBUG, uint8_t{1});
    plat::sem_release(handle(debug_sem));
}

int32_t TryLockPython() {
    return plat::sem_try(handle(python_sem)) ? 1 : 0;
}

void LockPython() {
    plat::sem_wait(handle(python_sem));
}

void UnLockPython() {
    plat::sem_release(handle(python_sem));
}

int32_t WaitPythonCommands() {
    return plat::sem_wait(handle(python_wait_sem)) ? 0 : 1;
}

void UnBlockPythonCommands() {
    plat::sem_release(handle(python_wait_sem));
}

int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired) {
    return plat::compare_exchange32(target, expected, desired);
}

int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired) {
    // Atomic with respect to other calls of this function: Atomic64CS serialises them where the
    // machine has no 64-bit compare-exchange; the platform uses the instruction where it has one.
    // Either way a thread reading the target whole sees the old value or the new one.
    return plat::compare_exchange64(target, expected, desired, &Atomic64CS);
}

}  // extern "C"

void quenbar_dll_init() {
    plat::cs_init(&Atomic64CS);
}

void quenbar_dll_destroy() {
    plat::cs_delete(&Atomic64CS);
}
