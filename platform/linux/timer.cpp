// The auto-reset periodic timer (CreateWaitableTimerA / SetWaitableTimer / WaitForSingleObject).
//
// Where this differs from the Windows object it stands in for:
//   - timers live in a fixed table of this port (creation allocates nothing; at most kSlots open);
//   - closing a timer makes a wait that is already pending fail at once (on Windows the wait goes
//     on until the next expiry), so a stop never waits for the next tick;
//   - one thread at a time may wait on a timer (the runtime has exactly one waiter, its PLC
//     thread); any thread may arm or close it;
//   - an absolute due time is not offered: a first expiry of 0 or less is "at once".
//
// Concurrency contract:
//   - Arming and closing (any thread) are serialised by the slot's `writer` mutex, which the
//     waiter never takes: the PLC thread never blocks on a host thread here.
//   - The schedule (first expiry, period) is published under a sequence count `seq`, which is also
//     the futex word: it is odd while a writer changes the schedule, and every arm or close
//     advances it by 2, which wakes the waiter to read the new schedule.
//   - What the waiter has consumed (the arm it last saw, its next due expiry) belongs to the
//     waiter alone. Expiries are first + k * period on CLOCK_MONOTONIC; a wait that finds one or
//     more of them passed consumes them all and returns once (auto-reset: missed periods collapse).
//   - A slot is reused only when no thread is inside timer_wait on it, so a waiter can never
//     read the schedule of a newer timer in its slot.
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/linux/port.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

constexpr uint32_t kSlots = 16;
constexpr uint32_t kOpen = 0x1;
constexpr int64_t kNever = INT64_MAX;

struct Slot {
    std::atomic<uint32_t> state{0};  // bit 0 open, bits 8..31 generation
    std::atomic<uint32_t> waiters{0};
    std::mutex writer;

    std::atomic<uint32_t> seq{0};
    std::atomic<int64_t> first_ns{kNever};  // CLOCK_MONOTONIC of the first expiry; kNever: unarmed
    std::atomic<int64_t> period_ns{0};      // 0: a single expiry

    // The waiter's own.
    uint32_t seen_arm = 0;
    int64_t next_due_ns = kNever;
};

Slot slots[kSlots];

using plat::posix::fail;
using plat::posix::generation_of;

// Writers hold slot.writer.
void publish_schedule(Slot& slot, int64_t first_ns, int64_t period_ns) {
    // A reader that sees either new field also sees the odd count before it (release/acquire on
    // the field), so its re-read of `seq` tells it to retry.
    uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    slot.first_ns.store(first_ns, std::memory_order_release);
    slot.period_ns.store(period_ns, std::memory_order_release);
    slot.seq.store(seq + 2, std::memory_order_release);
    plat::port::futex_wake_all(&slot.seq);
}

}  // namespace

namespace plat {

plat_timer_t timer_create() {
    for (uint32_t index = 0; index < kSlots; ++index) {
        Slot& slot = slots[index];
        std::lock_guard<std::mutex> lock(slot.writer);
        uint32_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & kOpen) != 0 || slot.waiters.load(std::memory_order_seq_cst) != 0) continue;
        uint32_t generation = posix::next_generation(generation_of(state));
        publish_schedule(slot, kNever, 0);
        slot.state.store(posix::with_generation(generation, kOpen), std::memory_order_seq_cst);
        return posix::make_handle(index, generation);
    }
    fail(EMFILE);
    return 0;
}

bool timer_set(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms) {
    Slot* slot = posix::find_slot(slots, timer);
    if (slot == nullptr) return fail(EBADF);
    if (period_ms < 0) return fail(EINVAL);
    // Read the clock before taking the lock: a contended arm must not shift the first expiry.
    int64_t now = port::monotonic_ns();
    // Beyond about 29 years the delay saturates to "never" instead of wrapping.
    int64_t delay_ns = first_expiry_100ns <= 0                     ? 0
                       : first_expiry_100ns > (kNever - now) / 100 ? kNever - now
                                                                   : first_expiry_100ns * 100;
    std::lock_guard<std::mutex> lock(slot->writer);
    uint32_t state = slot->state.load(std::memory_order_relaxed);
    if (!posix::is_open_object(state, kOpen, timer)) return fail(EBADF);
    publish_schedule(*slot, now + delay_ns, static_cast<int64_t>(period_ms) * 1000000);
    return true;
}

bool timer_wait(plat_timer_t timer) {
    Slot* slot = posix::find_slot(slots, timer);
    if (slot == nullptr) return fail(EBADF);
    slot->waiters.fetch_add(1, std::memory_order_seq_cst);
    bool expired = false;
    for (;;) {
        uint32_t seq = slot->seq.load(std::memory_order_acquire);
        uint32_t state = slot->state.load(std::memory_order_seq_cst);
        if (!posix::is_open_object(state, kOpen, timer)) break;
        if ((seq & 1) != 0) {  // a writer is inside publish_schedule: sleep, never spin
            port::futex_wait(&slot->seq, seq);
            continue;
        }
        int64_t first_ns = slot->first_ns.load(std::memory_order_acquire);
        int64_t period_ns = slot->period_ns.load(std::memory_order_acquire);
        if (slot->seq.load(std::memory_order_relaxed) != seq) continue;

        if (seq != slot->seen_arm) {  // a new schedule: its pending expiry replaces ours
            slot->seen_arm = seq;
            slot->next_due_ns = first_ns;
        }
        if (slot->next_due_ns == kNever) {
            port::futex_wait(&slot->seq, seq);
            continue;
        }
        int64_t now = port::monotonic_ns();
        if (now >= slot->next_due_ns) {
            if (period_ns > 0) {
                int64_t missed = (now - slot->next_due_ns) / period_ns;
                slot->next_due_ns += (missed + 1) * period_ns;
            } else {
                slot->next_due_ns = kNever;
            }
            expired = true;
            break;
        }
        port::futex_wait_until(&slot->seq, seq, slot->next_due_ns);
    }
    slot->waiters.fetch_sub(1, std::memory_order_seq_cst);
    return expired ? true : fail(EBADF);
}

bool timer_close(plat_timer_t timer) {
    Slot* slot = posix::find_slot(slots, timer);
    if (slot == nullptr) return fail(EBADF);
    std::lock_guard<std::mutex> lock(slot->writer);
    uint32_t state = slot->state.load(std::memory_order_relaxed);
    if (!posix::is_open_object(state, kOpen, timer)) return fail(EBADF);
    slot->state.store(state & ~kOpen, std::memory_order_seq_cst);
    publish_schedule(*slot, kNever, 0);  // wakes a pending wait, which then fails
    return true;
}

}  // namespace plat
