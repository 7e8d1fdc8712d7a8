// Critical sections and the compare-exchanges.
//
// The 64-bit compare-exchange is the critical section it is given: the exchanges are serialised by
// it, not by the machine's cmpxchg8b. Inside it the target is still read and written whole (one
// 64-bit access each), so a thread that reads the target without the section, as the log rings'
// readers do, sees either the old or the new value, never half of each.
#include "platform/platform.h"
#include "platform/windows/port.h"

namespace plat {

void cs_init(plat_critical_section_t* cs) {
    InitializeCriticalSection(port::native(cs));
}
void cs_enter(plat_critical_section_t* cs) {
    EnterCriticalSection(port::native(cs));
}
void cs_leave(plat_critical_section_t* cs) {
    LeaveCriticalSection(port::native(cs));
}
void cs_delete(plat_critical_section_t* cs) {
    DeleteCriticalSection(port::native(cs));
}

int32_t compare_exchange32(int32_t* target, int32_t expected, int32_t desired) {
    static_assert(sizeof(LONG) == sizeof(int32_t));
    // InterlockedCompareExchange takes the new value before the expected one.
    return static_cast<int32_t>(
        InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(target), desired, expected));
}

int64_t compare_exchange64(int64_t* target, int64_t expected, int64_t desired,
                           plat_critical_section_t* cs) {
    static_assert(__atomic_always_lock_free(sizeof(int64_t), nullptr));
    EnterCriticalSection(port::native(cs));
    int64_t found = __atomic_load_n(target, __ATOMIC_RELAXED);
    if (found == expected) __atomic_store_n(target, desired, __ATOMIC_RELAXED);
    LeaveCriticalSection(port::native(cs));
    return found;
}

}  // namespace plat
