// Semaphores with a maximum count of 1 (CreateSemaphoreA / ReleaseSemaphore / WaitForSingleObject).
//
// Where this differs from the Windows objects it stands in for:
//   - the objects live in a fixed table of this port, so creating one allocates nothing and there
//     are at most kSlots open at a time (creation then fails with EMFILE);
//   - closing a semaphore wakes every thread blocked on it, and their waits fail (on Windows a
//     wait keeps the object alive and goes on waiting); a count released just before the close
//     still goes to one of them, as a Windows release hands it to a waiter at once.
//
// Each slot is one 32-bit word, changed only by compare-exchange and waited on with a futex:
//   bit 0       the count (0 or 1)
//   bit 1       open
//   bits 8..31  the slot's generation, advanced by every creation in the slot.
// A handle is the slot's number with its generation (platform/posix/posix.h). Every operation
// compares the handle's generation with the word in the same compare-exchange that changes the
// word, so an operation on a closed or stale handle can never touch a newer semaphore in the same
// slot.
#include <cerrno>

#include "platform/linux/port.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

constexpr uint32_t kSlots = 64;
constexpr uint32_t kCount = 0x1;
constexpr uint32_t kOpen = 0x2;

struct Slot {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> waiters{0};  // threads inside sem_wait; lets release skip the wake call
};

Slot slots[kSlots];

using plat::posix::fail;
using plat::posix::generation_of;

}  // namespace

namespace plat {

plat_sem_t sem_create(uint32_t initial_count) {
    if (initial_count > 1) {
        fail(EINVAL);
        return 0;
    }
    for (uint32_t index = 0; index < kSlots; ++index) {
        std::atomic<uint32_t>& word = slots[index].word;
        uint32_t current = word.load(std::memory_order_relaxed);
        while ((current & kOpen) == 0) {
            uint32_t generation = posix::next_generation(generation_of(current));
            uint32_t next = posix::with_generation(generation, kOpen | initial_count);
            if (word.compare_exchange_weak(current, next, std::memory_order_acq_rel)) {
                return posix::make_handle(index, generation);
            }
        }
    }
    fail(EMFILE);
    return 0;
}

bool sem_try(plat_sem_t sem) {
    Slot* slot = posix::find_slot(slots, sem);
    if (slot == nullptr) return fail(EBADF);
    uint32_t current = slot->word.load(std::memory_order_relaxed);
    for (;;) {
        if (!posix::is_open_object(current, kOpen, sem)) return fail(EBADF);
        if ((current & kCount) == 0) return fail(EAGAIN);
        if (slot->word.compare_exchange_weak(current, current & ~kCount,
                                             std::memory_order_acquire)) {
            return true;
        }
    }
}

namespace {

// sem_wait and sem_wait_for; a deadline of -1 waits without a limit.
bool take_waiting(plat_sem_t sem, int64_t deadline_ns) {
    Slot* slot = posix::find_slot(slots, sem);
    if (slot == nullptr) return fail(EBADF);
    uint32_t current = slot->word.load(std::memory_order_relaxed);
    if (!posix::is_open_object(current, kOpen, sem)) return fail(EBADF);
    for (;;) {
        // A thread that was already waiting still takes a count released before the close: on
        // Windows the release hands it to the waiter at once. Only then does the close fail it.
        if (generation_of(current) != generation_of(sem)) return fail(EBADF);
        if ((current & kCount) != 0) {
            if (slot->word.compare_exchange_weak(current, current & ~kCount,
                                                 std::memory_order_acquire)) {
                return true;
            }
            continue;
        }
        if ((current & kOpen) == 0) return fail(EBADF);
        if (deadline_ns >= 0 && port::monotonic_ns() >= deadline_ns) return fail(ETIMEDOUT);
        // Announce the waiter before the futex re-reads the word: a releaser either sees the
        // waiter and wakes it, or changed the word first and the futex returns at once.
        slot->waiters.fetch_add(1, std::memory_order_seq_cst);
        if (deadline_ns < 0) {
            port::futex_wait(&slot->word, current);
        } else {
            port::futex_wait_until(&slot->word, current, deadline_ns);
        }
        slot->waiters.fetch_sub(1, std::memory_order_relaxed);
        current = slot->word.load(std::memory_order_relaxed);
    }
}

}  // namespace

bool sem_wait(plat_sem_t sem) {
    return take_waiting(sem, -1);
}

bool sem_wait_for(plat_sem_t sem, uint32_t milliseconds) {
    return take_waiting(sem, port::monotonic_ns() + int64_t{milliseconds} * 1000000);
}

bool sem_release(plat_sem_t sem) {
    Slot* slot = posix::find_slot(slots, sem);
    if (slot == nullptr) return fail(EBADF);
    uint32_t current = slot->word.load(std::memory_order_relaxed);
    for (;;) {
        if (!posix::is_open_object(current, kOpen, sem)) return fail(EBADF);
        if ((current & kCount) != 0) return fail(EOVERFLOW);  // surplus release: lost
        if (slot->word.compare_exchange_weak(current, current | kCount,
                                             std::memory_order_seq_cst)) {
            break;
        }
    }
    if (slot->waiters.load(std::memory_order_seq_cst) != 0) port::futex_wake_one(&slot->word);
    return true;
}

bool sem_close(plat_sem_t sem) {
    Slot* slot = posix::find_slot(slots, sem);
    if (slot == nullptr) return fail(EBADF);
    uint32_t current = slot->word.load(std::memory_order_relaxed);
    for (;;) {
        if (!posix::is_open_object(current, kOpen, sem)) return fail(EBADF);
        // The count stays: a thread already waiting takes it (see sem_wait); every later
        // operation fails because the slot is no longer open.
        if (slot->word.compare_exchange_weak(current, current & ~kOpen,
                                             std::memory_order_seq_cst)) {
            break;
        }
    }
    if (slot->waiters.load(std::memory_order_seq_cst) != 0) port::futex_wake_all(&slot->word);
    return true;
}

}  // namespace plat
