// Internals shared by the files of the virtual-time port.
//
// The port has no time of its own: its clock stands still until a scan is run. The host asks for
// scans through the extension of virtual_time.h; each one moves the clock to the tick timer's next
// expiry and lets the PLC thread's wait on the timer return once. Everything else is real: the
// threads are POSIX threads, the semaphores really block, files are real files.
//
// Concurrency contract:
//   - Every object of the port (semaphores, timers, the scan counters) is guarded by World::lock,
//     held for a few instructions at a time and never while a thread waits. Threads wait on
//     WaitWords: they spin briefly, then sleep on a futex.
//   - The clock (`now_ns`) and the counters that the settle condition reads are atomics, written
//     under the lock, read without it.
//   - A release of a semaphore on which a thread is blocked hands the count to that thread at once
//     (as Windows does): from the release on, that thread no longer counts as blocked. So the
//     number of blocked threads, `blocked`, falls in the very step that wakes a thread, and rises
//     only when a thread has nothing left to do but wait. The module has *settled* when the PLC
//     thread waits for its next scan, no scan is pending, and at least `wanted` host threads are
//     blocked: whatever the last scan handed to the host (a debug sample, a Python request) has
//     been dealt with, and the threads that deal with it wait for the next one.
//   - A limited wait (sem_wait_for) is the module's own look for work (the retain writer's): its
//     limit passes on virtual time, and only where a scan ends (or the host moves the clock): the
//     end of a scan wakes every limited wait whose limit the clock has reached. A thread woken from
//     a limited wait, by its limit, a release or a close, counts as *awake* from that very step
//     until it waits again or ends; the module has settled, and a scan has ended, only when no
//     thread is awake. So what such a thread does after a scan (the writer writing that scan's
//     save) is done before the next scan, in every run alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "platform/linux/port.h"  // futexes and the monotonic clock
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace plat::vtime {

// The virtual clock's starting instant: 2024-01-01 00:00:00 UTC, in ns since 1970.
constexpr int64_t kStartNs = int64_t{1704067200} * 1000000000;
constexpr uint32_t kSlots = 64;

// A word that threads wait on until another thread changes it.
class WaitWord {
  public:
    uint32_t load() const { return seq_.load(std::memory_order_acquire); }
    // Changes the word and wakes every thread that waits on it.
    void bump();
    // Returns when the word no longer holds `seen`, when `deadline_ns` (CLOCK_MONOTONIC; negative:
    // none) has passed, or spuriously; callers re-check their condition.
    void wait(uint32_t seen, int64_t deadline_ns = -1);

  private:
    std::atomic<uint32_t> seq_{0};
    std::atomic<uint32_t> sleepers_{0};
};

struct Semaphore {
    bool open = false;
    uint32_t generation = 0;
    uint32_t count = 0;    // 0 or 1
    uint32_t blocked = 0;  // threads waiting that no release has served yet
    uint32_t handed = 0;   // counts handed by releases to waiting threads, not yet taken
    uint32_t limited = 0;  // limited waits on it (TimedWait records naming it)
    WaitWord wake;
};

// A thread in a limited wait. `end` is set by the step that wakes it, which counts it awake.
struct TimedWait {
    enum class End { none, taken, expired, closed };
    bool active = false;
    Semaphore* semaphore = nullptr;
    int64_t deadline_ns = 0;  // virtual time
    End end = End::none;
};

struct Timer {
    bool open = false;
    uint32_t generation = 0;
    bool armed = false;  // an expiry is due at `due_ns`
    int64_t due_ns = 0;  // virtual time of the next expiry
    int64_t period_ns = 0;
};

struct World {
    std::mutex lock;

    Semaphore semaphores[kSlots];
    Timer timers[kSlots];
    plat_timer_t scan_timer = 0;  // the timer the scans follow: the last one created, while open

    std::atomic<int64_t> now_ns{kStartNs};  // the clock, ns since 1970
    std::atomic<uint32_t> blocked{0};       // threads blocked in sem_wait, on every semaphore
    std::atomic<uint32_t> wanted{0};        // quenbar_virtual_waiters
    std::atomic<uint32_t> awake{0};         // threads woken from a limited wait, not yet back
    TimedWait timed_waits[kSlots];
    uint32_t timed_active = 0;  // records of timed_waits in use: none, and no scan looks at them
    pthread_t scan_thread{};    // the thread that runs the scans (the PLC thread), once one began
    bool scan_thread_known = false;

    // Scans: asked for by the host, begun by the PLC thread's wait on the timer, ended when the
    // PLC thread waits again. granted >= started >= finished; a close withdraws a grant that was
    // not begun.
    std::atomic<uint64_t> granted{0};
    std::atomic<uint64_t> started{0};
    std::atomic<uint64_t> finished{0};

    WaitWord grant;   // the PLC thread waits here for a scan or the close of its timer
    WaitWord settle;  // the host waits here: a thread blocked, a scan ended, a grant withdrawn

    // A scan that a host thread took (quenbar_virtual_take_scan) and ran itself; its end (the
    // limited waits its instant reached) is still to come.
    bool host_scan = false;
};

World& world();

// The settle condition (see above). Reads atomics only.
bool settled(const World& w);
// Waits until settled; false when `deadline_ns` (CLOCK_MONOTONIC; negative: none) passed first.
bool wait_settled(World& w, int64_t deadline_ns);

// Whether the calling thread counts in World::awake (set by the thread itself when it leaves a
// limited wait, which its waker counted).
extern thread_local bool awake_thread;
// The calling thread is about to block, or ends: it no longer counts as awake. Lock held.
void leave_awake(World& w);
// Wakes every limited wait whose limit the clock has reached; each counts as awake. Lock held.
void expire_timed_waits(World& w);
// A scan takes the timer's due expiry: the clock moves to it (never back), the next one is due a
// period later (none after a single expiry). Lock held.
void take_expiry(World& w, Timer& timer);
// Ends the scan that a host thread ran itself, if one is pending: its limited waits expire. Lock
// held.
void end_host_scan(World& w);

// The open object of `table` that `handle` names, or null. Lock held.
template <class Object>
Object* find_open(Object (&table)[kSlots], uint32_t handle) {
    Object* slot = posix::find_slot(table, handle);
    return slot != nullptr && slot->open && slot->generation == posix::generation_of(handle)
               ? slot
               : nullptr;
}

}  // namespace plat::vtime
