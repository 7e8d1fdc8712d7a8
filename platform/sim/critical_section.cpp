// Critical sections and the 32-bit compare-exchange: the same primitives as on the real machine.
#include "platform/platform.h"

namespace plat {

// Wraps a default pthread mutex and the compiler's atomic builtins; cs_init must precede the first
// cs_enter, and a thread must not enter a section it already holds.
void cs_init(plat_critical_section_t* cs) {
    pthread_mutex_init(cs, nullptr);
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
    // On a mismatch the builtin stores the value it found into `expected`, so the return is the
    // old value either way: with 5 in the target and 3 expected, 5 comes back.
    __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

int64_t compare_exchange64(int64_t* target, int64_t expected, int64_t desired,
                           plat_critical_section_t*) {
    __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

}  // namespace plat
