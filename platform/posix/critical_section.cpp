// Critical sections (InitializeCriticalSection and the rest) and the compare-exchanges
// (InterlockedCompareExchange). The 64-bit one is the machine's own instruction, not a critical
// section: a claim in the log rings never waits for another thread, in the kernel or elsewhere.
//
// The critical section is a pthread mutex with priority inheritance where the system offers it, so
// that a PLC thread raised to a real-time priority, waiting for a host thread that holds the
// section for a few instructions, lends that thread its priority instead of being held up by it.
#include "platform/platform.h"

namespace plat {

void cs_init(plat_critical_section_t* cs) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(cs, &attributes) != 0) pthread_mutex_init(cs, nullptr);
    pthread_mutexattr_destroy(&attributes);
}

void cs_enter(plat_critical_section_t* cs) {
    pthread_mutex_lock(cs);
}
void cs_leave(plat_critical_section_t* cs) {
    pthread_mutex_unlock(cs);
}
void cs_delete(plat_critical_section_t* cs) {
    pthread_mutex_destroy(cs);
}

int32_t compare_exchange32(int32_t* target, int32_t expected, int32_t desired) {
    __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;  // on failure the builtin stored the value it found
}

int64_t compare_exchange64(int64_t* target, int64_t expected, int64_t desired,
                           plat_critical_section_t*) {
    static_assert(__atomic_always_lock_free(sizeof(int64_t), nullptr));
    __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

}  // namespace plat
