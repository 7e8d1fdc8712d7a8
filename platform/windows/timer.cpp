// The auto-reset periodic timer (CreateWaitableTimerA / SetWaitableTimer / WaitForSingleObject
// with an unlimited time-out / CloseHandle).
//
// Where this differs from the raw Windows object:
//   - the timer has no name. A timer named "WaitableTimer" is one object per session: a second
//     module in the process (or any process of the session) creating it opens the same object, so
//     their PLC threads would share its expiries, each waking on only some of them, and every arm
//     would replace the other's schedule;
//   - every handle is looked up in the port's table first (port.h), so a stale value (an
//     align_tick after stopPLC) never arms an object of the host;
//   - closing ends a wait that is already pending at once, as on Linux, and that wait fails: the
//     close arms the timer for an immediate expiry before the handle is retired. On Windows and
//     Wine a wait on a closed timer would only end at the next expiry, a whole tick or more later;
//   - the kernel object outlives timer_close while its handle is parked (port.h).
// Windows keeps the schedule itself: expiries at first + k * period without drift, missed ones
// collapsed into one signalled state, a new arm replacing the schedule and the signalled state.
#include <thread>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace {

using plat::port::HandleSlot;

HANDLE os_handle(plat_timer_t timer) {
    return reinterpret_cast<HANDLE>(timer);
}

// A due time of 0 is the absolute time 0, long past: the timer expires at once.
bool arm(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms) {
    LARGE_INTEGER due;
    due.QuadPart = first_expiry_100ns > 0 ? -first_expiry_100ns : 0;  // negative: relative
    return SetWaitableTimer(os_handle(timer), &due, period_ms, nullptr, nullptr, FALSE) != 0;
}

}  // namespace

namespace plat {

plat_timer_t timer_create() {
    HandleSlot* slot = port::claim(port::timers());
    if (slot == nullptr) return 0;
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);  // auto-reset, unnamed
    if (timer == nullptr) {
        DWORD error = GetLastError();
        port::abandon(slot);
        port::fail_with(error);
        return 0;
    }
    port::publish(slot, reinterpret_cast<uintptr_t>(timer));
    return reinterpret_cast<uintptr_t>(timer);
}

bool timer_set(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms) {
    HandleSlot* slot = port::pin(port::timers(), timer);
    if (slot == nullptr) return false;
    bool armed = period_ms >= 0 && arm(timer, first_expiry_100ns, period_ms);
    DWORD error = period_ms < 0 ? ERROR_INVALID_PARAMETER : armed ? 0 : GetLastError();
    port::unpin(slot);
    if (!armed) port::fail_with(error);
    return armed;
}

bool timer_wait(plat_timer_t timer) {
    HandleSlot* slot = port::pin(port::timers(), timer);
    if (slot == nullptr) return false;
    slot->waiters.fetch_add(1, std::memory_order_seq_cst);
    DWORD result = WaitForSingleObject(os_handle(timer), INFINITE);
    DWORD error = result == WAIT_OBJECT_0 ? ERROR_INVALID_HANDLE : GetLastError();
    // An expiry seen once the close has begun is the close's own (or one it overtook): it fails.
    bool expired =
        result == WAIT_OBJECT_0 && slot->state.load(std::memory_order_seq_cst) == port::kOpen;
    slot->waiters.fetch_sub(1, std::memory_order_seq_cst);
    port::unpin(slot);
    if (!expired) port::fail_with(error);
    return expired;
}

bool timer_close(plat_timer_t timer) {
    HandleSlot* slot = port::begin_close(port::timers(), timer);
    if (slot == nullptr) return false;
    port::wait_for_waiters_only(slot);  // an arm in progress ends first and cannot undo the next
    while (slot->users.load(std::memory_order_seq_cst) > 0) {
        if (slot->waiters.load(std::memory_order_seq_cst) > 0) arm(timer, 0, 0);
        std::this_thread::yield();
    }
    port::retire(port::timers(), slot);
    return true;
}

}  // namespace plat
