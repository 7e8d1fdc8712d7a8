// Simulated semaphores: real blocking, with injectable creation failures.
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/platform.h"
#include "platform/sim/world.h"

using plat::posix::fail;
using sim::internal::find_open;
using sim::internal::Semaphore;
using sim::internal::World;

namespace {

// sem_wait and sem_wait_for; without a deadline the wait has no limit.
bool take_waiting(plat_sem_t sem, std::optional<std::chrono::steady_clock::time_point> deadline) {
    World& w = sim::internal::world();
    std::unique_lock<std::mutex> lock(w.lock);
    if (find_open(w.semaphores, sem) == nullptr) return fail(EBADF);
    Semaphore& slot = w.semaphores[plat::posix::slot_of(sem)];
    for (;;) {
        // As on the real port: a waiter takes a count released before the close.
        if (slot.generation != plat::posix::generation_of(sem)) return fail(EBADF);
        if (slot.count == 1) {
            slot.count = 0;
            return true;
        }
        if (!slot.open) return fail(EBADF);
        if (!deadline) {
            w.changed.wait(lock);
        } else if (w.changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
            if (slot.count == 0) return fail(ETIMEDOUT);
        }
    }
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
        slot.generation = posix::next_generation(slot.generation);
        slot.count = initial_count;
        return posix::make_handle(index, slot.generation);
    }
    fail(EMFILE);
    return 0;
}

bool sem_try(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 0) return fail(EAGAIN);
    slot->count = 0;
    return true;
}

bool sem_wait(plat_sem_t sem) {
    return take_waiting(sem, std::nullopt);
}

// The time limit is real time: the simulation's clocks time the PLC's decisions, and no decision
// rests on a limited wait (the retain writer's look for work).
bool sem_wait_for(plat_sem_t sem, uint32_t milliseconds) {
    return take_waiting(sem,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool sem_release(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    if (slot->count == 1) return fail(EOVERFLOW);
    slot->count = 1;
    w.changed.notify_all();
    return true;
}

bool sem_close(plat_sem_t sem) {
    World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    Semaphore* slot = find_open(w.semaphores, sem);
    if (slot == nullptr) return fail(EBADF);
    slot->open = false;  // the count stays for a thread that is already waiting
    w.changed.notify_all();
    return true;
}

}  // namespace plat
