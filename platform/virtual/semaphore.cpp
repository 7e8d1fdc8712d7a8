// Semaphores with a maximum count of 1 (CreateSemaphoreA / ReleaseSemaphore / WaitForSingleObject)
// that keep count of the threads blocked on them.
//
// A release while a thread is blocked hands the count to that thread (count stays 0), as Windows
// does; the thread leaves the blocked count in that same step (see port.h). Closing wakes every
// blocked thread, whose wait fails; a count handed before the close is still taken. A slot is not
// reused while a thread is inside a wait on it.
//
// A limited wait (sem_wait_for) does not count as blocked: it is the module's own look for work,
// not a host thread. Its limit passes on virtual time, where a scan ends (port.h); a release goes
// to a blocked thread first, then to a limited wait. A thread woken from a limited wait counts as
// awake until it waits again or ends.
#include <cerrno>

#include "platform/virtual/port.h"

using plat::posix::fail;
using plat::vtime::find_open;
using plat::vtime::Semaphore;
using plat::vtime::TimedWait;
using plat::vtime::World;

namespace plat {

plat_sem_t sem_create(uint32_t initial_count) {
    if (initial_count > 1) {
        fail(EINVAL);
        return 0;
    }
    World& w = vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    for (uint32_t index = 0; index < vtime::kSlots; ++index) {
        Semaphore& slot = w.semaphores[index];
        if (slot.open || slot.blocked > 0 || slot.handed > 0 || slot.limited > 0) continue;
        slot.open = true;
        slot.generation = posix::next_generation(slot.generation);
        slot.count = initial_count;
        return posix::make_handle(index, slot.generation);
    }
    fail(EMFILE);
    return 0;
}

bool sem_try(plat_sem_t sem) {
    World& w = vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 0) return fail(EAGAIN);
    slot->count = 0;
    return true;
}

bool sem_wait(plat_sem_t sem) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 1) {
        slot->count = 0;
        return true;
    }
    ++slot->blocked;
    w.blocked.fetch_add(1, std::memory_order_release);
    vtime::leave_awake(w);
    w.settle.bump();
    for (;;) {
        if (slot->handed > 0) {  // a release served this thread and left the blocked count
            --slot->handed;
            return true;
        }
        if (!slot->open) {
            --slot->blocked;
            w.blocked.fetch_sub(1, std::memory_order_release);
            return fail(EBADF);
        }
        uint32_t seen = slot->wake.load();
        lock.unlock();
        slot->wake.wait(seen);
        lock.lock();
    }
}

bool sem_wait_for(plat_sem_t sem, uint32_t milliseconds) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 1) {
        slot->count = 0;
        return true;
    }
    if (milliseconds == 0) return fail(ETIMEDOUT);
    TimedWait* wait = nullptr;
    for (TimedWait& record : w.timed_waits) {
        if (!record.active) {
            wait = &record;
            break;
        }
    }
    if (wait == nullptr) return fail(EMFILE);
    *wait = TimedWait{
        .active = true,
        .semaphore = slot,
        .deadline_ns = w.now_ns.load(std::memory_order_relaxed) + int64_t{milliseconds} * 1000000,
        .end = TimedWait::End::none};
    ++slot->limited;
    ++w.timed_active;
    vtime::leave_awake(w);
    for (;;) {
        if (wait->end != TimedWait::End::none) {
            TimedWait::End end = wait->end;
            wait->active = false;
            --slot->limited;
            --w.timed_active;
            vtime::awake_thread = true;  // the step that woke it counted it
            if (end == TimedWait::End::taken) return true;
            return fail(end == TimedWait::End::expired ? ETIMEDOUT : EBADF);
        }
        uint32_t seen = slot->wake.load();
        lock.unlock();
        slot->wake.wait(seen);
        lock.lock();
    }
}

bool sem_release(plat_sem_t sem) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->blocked > 0) {
        --slot->blocked;
        ++slot->handed;
        w.blocked.fetch_sub(1, std::memory_order_release);
        lock.unlock();
        slot->wake.bump();
        return true;
    }
    if (slot->count == 1) return fail(EOVERFLOW);  // surplus release: lost
    for (TimedWait& wait : w.timed_waits) {
        if (slot->limited == 0) break;  // no limited wait on it: nothing to look for
        if (wait.active && wait.semaphore == slot && wait.end == TimedWait::End::none) {
            wait.end = TimedWait::End::taken;
            w.awake.fetch_add(1, std::memory_order_release);
            lock.unlock();
            slot->wake.bump();
            return true;
        }
    }
    slot->count = 1;
    return true;
}

bool sem_close(plat_sem_t sem) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;
    for (TimedWait& wait : w.timed_waits) {
        if (wait.active && wait.semaphore == slot && wait.end == TimedWait::End::none) {
            wait.end = TimedWait::End::closed;
            w.awake.fetch_add(1, std::memory_order_release);
        }
    }
    lock.unlock();
    slot->wake.bump();
    return true;
}

}  // namespace plat
