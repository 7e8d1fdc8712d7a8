// Semaphores with a maximum count of 1 (CreateSemaphoreA / ReleaseSemaphore / WaitForSingleObject)
// that keep count of the threads blocked on them.
//
// A release while a thread is blocked hands the count to that thread (count stays 0), as Windows
// does; the thread leaves the blocked count in that same step (see port.h). Closing wakes every
// blocked thread, whose wait fails; a count handed before the close is still taken. A slot is not
// reused while a thread is inside a wait on it.
#include <cerrno>

#include "platform/virtual/port.h"

using plat::posix::fail;
using plat::vtime::find_open;
using plat::vtime::Semaphore;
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
        if (slot.open || slot.blocked > 0 || slot.handed > 0) continue;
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
    slot->count = 1;
    return true;
}

bool sem_close(plat_sem_t sem) {
    World& w = vtime::world();
    std::unique_lock<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;
    lock.unlock();
    slot->wake.bump();
    return true;
}

}  // namespace plat
