// Critical sections (InitializeCriticalSection and the rest) and the 32-bit compare-exchange
// (InterlockedCompareExchange).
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

}  // namespace plat
