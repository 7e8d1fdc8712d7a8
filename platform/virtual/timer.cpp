// The tick timer (CreateWaitableTimerA / SetWaitableTimer / WaitForSingleObject) on virtual time.
//
// The timer keeps its schedule exactly as the real one: a first expiry relative to now, then one
// every period. But time does not pass by itself: a wait returns only when the host has granted a
// scan (quenbar_virtual_scan), and that return moves the clock to the expiry that is due, so the
// scan sees the time at which the real timer would have woken it. Arming again replaces the
// schedule from the current virtual time; closing makes a pending wait fail at once and withdraws a
// grant that no wait has taken.
#include <cerrno>
#include <cstdint>

#include "platform/virtual/port.h"

using plat::posix::fail;
using plat::vtime::find_open;
using plat::vtime::Timer;
using plat::vtime::World;

namespace {
constexpr int64_t kNever = INT64_MAX;
}

namespace plat {

plat_timer_t timer_create() {
    World& w = vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    for (uint32_t index = 0; index < vtime::kSlots; ++index) {
        Timer& slot = w.timers[index];
        if (slot.open) continue;
        uint32_t generation = posix::next_generation(slot.generation);
        slot = Timer{};
        slot.open = true;
        slot.generation = generation;
        w.scan_timer = posix::make_handle(index, generation);
        return w.scan_timer;
    }
    fail(EMFILE);
    return 0;
}

bool timer_set(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms) {
    World& w = vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Timer* slot = find_open(w.timers, timer);
    if (slot == nullptr) return fail(EBADF);
    if (period_ms < 0) return fail(EINVAL);
    int64_t now = w.now_ns.load(std::memory_order_relaxed);
    // Beyond about 29 years the delay saturates to "never" instead of wrapping.
    int64_t delay_ns = first_expiry_100ns <= 0                     ? 0
                       : first_expiry_100ns > (kNever - now) / 100 ? kNever - now
                                                                   : first_expiry_100ns * 100;
    slot->armed = true;
    slot->due_ns = now + delay_ns;
    slot->period_ns = int64_t{period_ms} * 1000000;
    return true;
}

bool timer_wait(plat_timer_t timer) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    if (find_open(w.timers, timer) == nullptr) return fail(EBADF);
    // Back in the wait: the scan that the last return began has ended, and the limited waits that
    // its instant reached run now, before the next one.
    uint64_t started = w.started.load(std::memory_order_relaxed);
    w.scan_thread = pthread_self();
    w.scan_thread_known = true;
    vtime::leave_awake(w);
    if (w.finished.load(std::memory_order_relaxed) != started) {
        vtime::expire_timed_waits(w);
        w.finished.store(started, std::memory_order_release);
        w.settle.bump();
    }
    for (;;) {
        Timer* slot = find_open(w.timers, timer);
        if (slot == nullptr) return fail(EBADF);
        if (w.granted.load(std::memory_order_relaxed) != started && slot->armed) {
            w.started.store(started + 1, std::memory_order_release);
            vtime::take_expiry(w, *slot);
            return true;
        }
        uint32_t seen = w.grant.load();
        lock.unlock();
        w.grant.wait(seen);
        lock.lock();
        started = w.started.load(std::memory_order_relaxed);
    }
}

bool timer_close(plat_timer_t timer) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Timer* slot = find_open(w.timers, timer);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;
    slot->armed = false;
    if (w.scan_timer == timer) w.scan_timer = 0;
    // A grant that no wait took will never run.
    w.granted.store(w.started.load(std::memory_order_relaxed), std::memory_order_release);
    lock.unlock();
    w.grant.bump();
    w.settle.bump();
    return true;
}

}  // namespace plat
