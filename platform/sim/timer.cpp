// The simulated timer: expiries on the virtual monotonic clock, fired by sim::advance_ns.
#include <cerrno>

#include "platform/platform.h"
#include "platform/sim/world.h"

using plat::posix::fail;
using sim::internal::find_open;
using sim::internal::Timer;
using sim::internal::World;

namespace plat {

// Timers live in a fixed table in the World and are named by handles that carry a slot's
// generation. timer_set computes a due time on the virtual clock, fire_due marks the expiry
// pending once that time is reached, and timer_wait blocks for real until it can consume the mark.
// Every step runs under the World's lock, and changes are announced on `changed`.
plat_timer_t timer_create() {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.timer_create_error != 0) {
        fail(w.timer_create_error);
        w.timer_create_error = 0;
        return 0;
    }
    for (uint32_t index = 0; index < sim::internal::kSlots; ++index) {
        Timer& slot = w.timers[index];
        // A closed slot is passed over while threads are still counted on it: clearing it would
        // zero waiters_blocked, and their later decrement would make it negative.
        if (slot.open || slot.waiters_blocked > 0) continue;
        uint32_t generation = posix::next_generation(slot.generation);
        slot = Timer{};
        slot.open = true;
        slot.generation = generation;
        return posix::make_handle(index, generation);
    }
    fail(EMFILE);
    return 0;
}

bool timer_set(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Timer* slot = find_open(w.timers, timer);
    if (slot == nullptr) return fail(EBADF);
    if (w.timer_set_error != 0) return fail(w.timer_set_error);
    if (period_ms < 0) return fail(EINVAL);
    slot->armed = true;
    slot->pending = false;
    // The first expiry is relative, in units of 100 ns: 50000 gives 5 ms from now. Zero or less is
    // due at once, and the fire_due call below marks it pending straight away.
    slot->due_ns = w.now_ns + (first_expiry_100ns > 0 ? first_expiry_100ns * 100 : 0);
    slot->period_ns = int64_t{period_ms} * 1000000;
    w.arms.push_back(sim::TimerArm{first_expiry_100ns, period_ms, slot->due_ns});
    sim::internal::fire_due(*slot, w.now_ns);
    w.changed.notify_all();
    return true;
}

bool timer_wait(plat_timer_t timer) {
    World& w = sim::internal::world();
    std::unique_lock<std::mutex> lock(w.lock);
    for (;;) {
        Timer* slot = find_open(w.timers, timer);
        if (slot == nullptr) return fail(EBADF);
        if (slot->pending && !w.timer_waits_held) {
            slot->pending = false;
            w.changed.notify_all();
            return true;
        }
        // Raised before the notify, so a test waiting for the timer to go idle sees this thread as
        // blocked.
        ++slot->waiters_blocked;
        w.changed.notify_all();
        w.changed.wait(lock);
        // Reached by index, since the timer may have been closed during the wait and find_open
        // would then give null.
        --w.timers[posix::slot_of(timer)].waiters_blocked;
    }
}

bool timer_close(plat_timer_t timer) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Timer* slot = find_open(w.timers, timer);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;
    slot->armed = false;
    slot->pending = false;
    w.changed.notify_all();
    return true;
}

}  // namespace plat
