// The simulated machine and the test's controls over it.
#include "platform/sim/world.h"

#include <chrono>

namespace sim::internal {

// The test's controls read or change one shared World under its lock, and those a blocked thread
// may be waiting for also notify `changed`. Moving time goes through fire_due, which turns due
// times into pending expiries for timer_wait to consume. The waiting controls watch the counts of
// blocked threads kept by timer_wait and file_sync, which is how a test and the real threads take
// turns. The World is built on first use, and C++ guarantees a single construction even when
// several threads arrive together.
World& world() {
    static World instance;
    return instance;
}

void fire_due(Timer& timer, int64_t now_ns) {
    if (!timer.armed || timer.due_ns > now_ns) return;
    timer.pending = true;
    if (timer.period_ns > 0) {
        // Skips to the first due time after now, so missed periods merge into one pending expiry.
        // Due at 10 ms with a period of 10 ms and now at 35 ms: 25 / 10 + 1 = 3 periods, so the
        // next is due at 40 ms.
        timer.due_ns += ((now_ns - timer.due_ns) / timer.period_ns + 1) * timer.period_ns;
    } else {
        // Without a period the timer fires once and must be set again.
        timer.armed = false;
    }
}

}  // namespace sim::internal

namespace sim {

using internal::world;

// The semaphore and timer tables, period_requests and running_threads are left as they are,
// because they describe objects and threads that may outlive one test.
void reset() {
    internal::World& w = world();
    std::lock_guard<std::mutex> lock(w.lock);
    w.now_ns = 0;
    w.wall_ns = int64_t{kInitialWallSeconds} * 1000000000;
    w.queued_wall_readings.clear();
    w.arms.clear();
    w.sem_create_countdown = 0;
    w.sem_create_error = 0;
    w.timer_create_error = 0;
    w.timer_set_error = 0;
    w.thread_create_countdown = 0;
    w.thread_create_error = 0;
    w.file_sync_error = 0;
    w.timer_waits_held = false;
    w.file_syncs = 0;
    w.file_syncs_held = false;
    // Threads blocked in a held file_sync or timer_wait re-check the cleared hold flags only when
    // woken.
    w.changed.notify_all();
}

int64_t now_ns() {
    std::lock_guard<std::mutex> lock(world().lock);
    return world().now_ns;
}

void advance_ns(int64_t ns) {
    internal::World& w = world();
    std::lock_guard<std::mutex> lock(w.lock);
    w.now_ns += ns;
    w.wall_ns += ns;
    // The whole jump is made before any timer is looked at, so a timer that falls due several
    // times within it wakes a waiter once.
    for (internal::Timer& timer : w.timers) {
        if (timer.open) internal::fire_due(timer, w.now_ns);
    }
    w.changed.notify_all();
}

void set_wall_clock(int32_t seconds, int32_t milliseconds) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().wall_ns = int64_t{seconds} * 1000000000 + int64_t{milliseconds} * 1000000;
}

void queue_wall_readings(std::vector<std::pair<int32_t, int32_t>> readings) {
    std::lock_guard<std::mutex> lock(world().lock);
    for (auto& reading : readings)
        world().queued_wall_readings.push_back(reading);
}

std::vector<TimerArm> timer_arms() {
    std::lock_guard<std::mutex> lock(world().lock);
    return world().arms;
}

namespace {
// The test on `pending` matters: a waiter that has been notified but has not run yet still counts
// as blocked, and only the unconsumed expiry shows that it has work to do.
bool idle(const internal::World& w) {
    for (const internal::Timer& timer : w.timers) {
        if (timer.open && timer.waiters_blocked > 0 && !timer.pending) return true;
    }
    return false;
}
}  // namespace

bool wait_until_timer_idle() {
    internal::World& w = world();
    std::unique_lock<std::mutex> lock(w.lock);
    return w.changed.wait_for(lock, std::chrono::seconds(10), [&] { return idle(w); });
}

bool step_tick() {
    // Without this first wait, a thread still busy with its scan could be overtaken by the next
    // expiry. The call takes the lock itself, so it stays outside the block that holds it.
    if (!wait_until_timer_idle()) return false;
    {
        internal::World& w = world();
        std::lock_guard<std::mutex> lock(w.lock);
        internal::Timer* armed = nullptr;
        for (internal::Timer& timer : w.timers) {
            if (timer.open && timer.armed) armed = &timer;
        }
        if (armed == nullptr) return false;
        // fire_due leaves an armed timer's due time ahead of the clock, so the step is positive:
        // due at 40 ms with now at 35 ms moves both clocks by 5 ms.
        int64_t step = armed->due_ns - w.now_ns;
        w.now_ns += step;
        w.wall_ns += step;
        for (internal::Timer& timer : w.timers) {
            if (timer.open) internal::fire_due(timer, w.now_ns);
        }
        w.changed.notify_all();
    }
    // The expiry was marked pending under the lock, so this cannot succeed on the old wait: the
    // thread has to consume it, run and block again first.
    return wait_until_timer_idle();
}

int64_t next_expiry_ns() {
    std::lock_guard<std::mutex> lock(world().lock);
    for (const internal::Timer& timer : world().timers) {
        if (timer.open && timer.armed) return timer.due_ns;
    }
    return -1;
}

void hold_timer_waits(bool held) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().timer_waits_held = held;
    world().changed.notify_all();
}

// sem_create lowers the countdown and fails on reaching 0, so 3 lets two creations through;
// passing 0 cancels the injection.
void fail_sem_create(int nth_from_now, int32_t error) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().sem_create_countdown = nth_from_now;
    world().sem_create_error = error;
}

// timer_create clears this code when it reports it, so one creation fails, whereas the code set by
// fail_timer_set stays.
void fail_timer_create(int32_t error) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().timer_create_error = error;
}

void fail_timer_set(int32_t error) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().timer_set_error = error;
}

void fail_thread_create(int32_t error, int nth_from_now) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().thread_create_countdown = nth_from_now;
    world().thread_create_error = error;
}

void fail_file_sync(int32_t error) {
    std::lock_guard<std::mutex> lock(world().lock);
    world().file_sync_error = error;
}

int file_syncs() {
    std::lock_guard<std::mutex> lock(world().lock);
    return world().file_syncs;
}

void hold_file_syncs(bool held) {
    internal::World& w = world();
    std::lock_guard<std::mutex> lock(w.lock);
    w.file_syncs_held = held;
    w.changed.notify_all();
}

bool wait_until_file_sync_held() {
    internal::World& w = world();
    std::unique_lock<std::mutex> lock(w.lock);
    // The predicate is checked before sleeping, so a flush that is already blocked is noticed even
    // though its notify came earlier.
    return w.changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return w.file_syncs_blocked > 0; });
}

int open_semaphores() {
    std::lock_guard<std::mutex> lock(world().lock);
    int open = 0;
    for (const internal::Semaphore& sem : world().semaphores)
        open += sem.open ? 1 : 0;
    return open;
}

int open_timers() {
    std::lock_guard<std::mutex> lock(world().lock);
    int open = 0;
    for (const internal::Timer& timer : world().timers)
        open += timer.open ? 1 : 0;
    return open;
}

int period_requests() {
    std::lock_guard<std::mutex> lock(world().lock);
    return world().period_requests;
}

int running_threads() {
    std::lock_guard<std::mutex> lock(world().lock);
    return world().running_threads;
}

}  // namespace sim
