// The extension of virtual_time.h: the host grants scans and moves the clock.
#include "platform/virtual/virtual_time.h"

#include <climits>

#include "platform/virtual/port.h"

namespace {

using plat::vtime::Timer;
using plat::vtime::World;

// The timer the scans follow, while it is open and armed; null otherwise. Lock held.
Timer* scan_timer(World& w) {
    Timer* timer = plat::vtime::find_open(w.timers, w.scan_timer);
    return timer != nullptr && timer->armed ? timer : nullptr;
}

// The end of a scan that the host ran itself (under the lock), before anything that waits for the
// module to settle.
void finish_host_scan(World& w) {
    std::lock_guard<std::mutex> lock(w.lock);
    plat::vtime::end_host_scan(w);
}

}  // namespace

extern "C" {

void quenbar_virtual_waiters(uint32_t count) {
    World& w = plat::vtime::world();
    w.wanted.store(count, std::memory_order_release);
    w.settle.bump();
}

int32_t quenbar_virtual_settle(uint32_t timeout_ms) {
    World& w = plat::vtime::world();
    finish_host_scan(w);
    int64_t deadline = plat::port::monotonic_ns() + int64_t{timeout_ms} * 1000000;
    return plat::vtime::wait_settled(w, deadline) ? 1 : 0;
}

int32_t quenbar_virtual_scan(uint32_t count) {
    World& w = plat::vtime::world();
    if (count > INT32_MAX) count = INT32_MAX;
    finish_host_scan(w);
    int32_t done = 0;
    while (static_cast<uint32_t>(done) < count) {
        plat::vtime::wait_settled(w, -1);
        uint64_t target;
        {
            std::lock_guard<std::mutex> lock(w.lock);
            if (scan_timer(w) == nullptr) break;
            target = w.granted.load(std::memory_order_relaxed) + 1;
            w.granted.store(target, std::memory_order_release);
        }
        w.grant.bump();
        // Until the PLC thread waits again after this scan, or a stop withdrew the grant.
        bool ran = false;
        for (;;) {
            uint32_t seen = w.settle.load();
            // Also until what the scan's end woke in the module waits again (port.h).
            if (w.finished.load(std::memory_order_acquire) >= target &&
                w.awake.load(std::memory_order_acquire) == 0) {
                ran = true;
                break;
            }
            if (w.granted.load(std::memory_order_acquire) < target) {
                ran = w.started.load(std::memory_order_acquire) >= target;
                break;
            }
            w.settle.wait(seen);
        }
        if (!ran) break;
        ++done;
    }
    return done == 0 && count > 0 ? -1 : done;
}

void quenbar_virtual_clock(int64_t* now_ns, int64_t* next_scan_ns) {
    World& w = plat::vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    if (now_ns != nullptr) *now_ns = w.now_ns.load(std::memory_order_relaxed);
    if (next_scan_ns != nullptr) {
        Timer* timer = scan_timer(w);
        *next_scan_ns = timer != nullptr ? timer->due_ns : -1;
    }
}

int32_t quenbar_virtual_advance(int64_t time_ns) {
    World& w = plat::vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    if (time_ns < w.now_ns.load(std::memory_order_relaxed)) return 1;
    Timer* timer = scan_timer(w);
    if (timer != nullptr && time_ns > timer->due_ns) return 1;
    w.now_ns.store(time_ns, std::memory_order_release);
    plat::vtime::end_host_scan(w);
    plat::vtime::expire_timed_waits(w);
    return 0;
}

int32_t quenbar_virtual_take_scan() {
    World& w = plat::vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    plat::vtime::end_host_scan(w);
    // What the last scan woke waits again, and no scan granted to the PLC thread is under way:
    // mostly so at once, else waited for without the lock.
    if (!plat::vtime::settled(w)) {
        lock.unlock();
        plat::vtime::wait_settled(w, -1);
        lock.lock();
    }
    Timer* timer = scan_timer(w);
    if (timer == nullptr) return 1;
    plat::vtime::take_expiry(w, *timer);  // as the PLC thread's wait takes it (timer.cpp)
    w.host_scan = true;
    return 0;
}

int32_t quenbar_virtual_rewind() {
    World& w = plat::vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    for (const Timer& timer : w.timers) {
        if (timer.open) return 1;  // the runtime runs (its tick timer is open)
    }
    w.host_scan = false;
    w.now_ns.store(plat::vtime::kStartNs, std::memory_order_release);
    return 0;
}

}  // extern "C"
