// The virtual machine's state and the waits on it.
#include <sched.h>

#include "platform/virtual/port.h"

namespace plat::vtime {

namespace {
// A handover between two running threads takes well under a microsecond; spinning this long
// first saves the futex round trip, which costs several. Beyond it the waiter sleeps.
constexpr int kSpins = 2000;
constexpr int kYields = 4;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

void WaitWord::bump() {
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) port::futex_wake_all(&seq_);
}

void WaitWord::wait(uint32_t seen, int64_t deadline_ns) {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (seq_.load(std::memory_order_acquire) != seen) return;
        relax();
    }
    for (int yield = 0; yield < kYields; ++yield) {
        if (seq_.load(std::memory_order_acquire) != seen) return;
        sched_yield();
    }
    // Announce the sleeper before the futex re-reads the word: a bump either sees the sleeper and
    // wakes it, or changed the word first and the futex returns at once.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (seq_.load(std::memory_order_seq_cst) == seen) {
        if (deadline_ns < 0) {
            port::futex_wait(&seq_, seen);
        } else {
            port::futex_wait_until(&seq_, seen, deadline_ns);
        }
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

World& world() {
    static World instance;
    return instance;
}

bool settled(const World& w) {
    uint64_t granted = w.granted.load(std::memory_order_acquire);
    return w.finished.load(std::memory_order_acquire) == granted &&
           w.awake.load(std::memory_order_acquire) == 0 &&
           w.blocked.load(std::memory_order_acquire) >= w.wanted.load(std::memory_order_acquire);
}

thread_local bool awake_thread = false;

void leave_awake(World& w) {
    if (!awake_thread) return;
    awake_thread = false;
    w.awake.fetch_sub(1, std::memory_order_release);
    w.settle.bump();
}

void expire_timed_waits(World& w) {
    if (w.timed_active == 0) return;  // every scan comes here: most have no limited wait
    int64_t now = w.now_ns.load(std::memory_order_relaxed);
    for (TimedWait& wait : w.timed_waits) {
        if (!wait.active || wait.end != TimedWait::End::none || wait.deadline_ns > now) continue;
        wait.end = TimedWait::End::expired;
        w.awake.fetch_add(1, std::memory_order_release);
        wait.semaphore->wake.bump();
    }
}

void take_expiry(World& w, Timer& timer) {
    if (timer.due_ns > w.now_ns.load(std::memory_order_relaxed))
        w.now_ns.store(timer.due_ns, std::memory_order_release);
    if (timer.period_ns > 0) {
        timer.due_ns += timer.period_ns;
    } else {
        timer.armed = false;
    }
}

void end_host_scan(World& w) {
    if (!w.host_scan) return;
    w.host_scan = false;
    expire_timed_waits(w);
}

bool wait_settled(World& w, int64_t deadline_ns) {
    for (;;) {
        uint32_t seen = w.settle.load();
        if (settled(w)) return true;
        if (deadline_ns >= 0 && port::monotonic_ns() >= deadline_ns) return false;
        w.settle.wait(seen, deadline_ns);
    }
}

}  // namespace plat::vtime
