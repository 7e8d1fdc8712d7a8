// Simulated semaphores: real blocking, with injectable creation failures.
#include <cerrno>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace {

using sim::internal::Semaphore;
using sim::internal::World;

Semaphore* find(World& w, plat_sem_t sem) {
    uint32_t index = sim::internal::index_of(sem);
    if (index >= sim::internal::kSlots) return nullptr;
    Semaphore& slot = w.semaphores[index];
    return slot.open && slot.generation == sim::internal::generation_of(sem) ? &slot : nullptr;
}

bool fail(int32_t code) {
    sim::internal::set_last_error(code);
    return false;
}

}  // namespace

namespace plat {

plat_sem_t sem_create(uint32_t initial_count) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    if (w.sem_create_countdown > 0 && --w.sem_create_countdown == 0) {
        fail(w.sem_create_error);
        return 0;
    }
    if (initial_count > 1) {
        fail(EINVAL);
        return 0;
    }
    for (uint32_t index = 0; index < sim::internal::kSlots; ++index) {
        Semaphore& slot = w.semaphores[index];
        if (slot.open) continue;
        slot.open = true;
        slot.generation = (slot.generation + 1) & 0xFFFFFF;
        slot.count = initial_count;
        return sim::internal::handle_of(index, slot.generation);
    }
    fail(EMFILE);
    return 0;
}

bool sem_try(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find(w, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 0) return fail(EAGAIN);
    slot->count = 0;
    return true;
}

bool sem_wait(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::unique_lock<std::mutex> lock(w.lock);
    if (find(w, sem) == nullptr) return fail(EBADF);
    uint32_t index = sim::internal::index_of(sem);
    for (;;) {
        // As on the real port: a waiter takes a count released before the close.
        Semaphore& slot = w.semaphores[index];
        if (slot.generation != sim::internal::generation_of(sem)) return fail(EBADF);
        if (slot.count == 1) {
            slot.count = 0;
            return true;
        }
        if (!slot.open) return fail(EBADF);
        w.changed.wait(lock);
    }
}

bool sem_release(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find(w, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 1) return fail(EOVERFLOW);
    slot->count = 1;
    w.changed.notify_all();
    return true;
}

bool sem_close(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find(w, sem);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;  // the count stays for a thread that is already waiting
    w.changed.notify_all();
    return true;
}

}  // namespace plat
