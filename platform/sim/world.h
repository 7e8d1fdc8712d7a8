// The simulated machine: every object and clock of the simulated port, under one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/sim/sim.h"

namespace sim::internal {

constexpr uint32_t kSlots = 64;

struct Semaphore {
    bool open = false;
    uint32_t generation = 0;
    uint32_t count = 0;
};

struct Timer {
    bool open = false;
    uint32_t generation = 0;
    bool armed = false;
    int64_t due_ns = 0;
    int64_t period_ns = 0;
    bool pending = false;  // an expiry that no wait has consumed yet (auto-reset)
    int waiters_blocked = 0;
};

struct World {
    std::mutex lock;
    std::condition_variable changed;  // notified on every change; waiters re-check

    int64_t now_ns = 0;
    int64_t wall_ns = int64_t{kInitialWallSeconds} * 1000000000;
    std::deque<std::pair<int32_t, int32_t>> queued_wall_readings;

    Semaphore semaphores[kSlots];
    Timer timers[kSlots];
    std::vector<TimerArm> arms;

    int sem_create_countdown = 0;  // 0: no failure injected
    int32_t sem_create_error = 0;
    int32_t timer_create_error = 0;
    int32_t timer_set_error = 0;
    int thread_create_countdown = 0;  // 0: no failure injected
    int32_t thread_create_error = 0;
    int32_t file_sync_error = 0;

    int period_requests = 0;
    int running_threads = 0;
    int file_syncs = 0;  // file_sync calls since reset()
    bool file_syncs_held = false;
    int file_syncs_blocked = 0;
    bool timer_waits_held = false;
};

World& world();

// The open object of a table (semaphores or timers) that `handle` names, or null: handles carry
// their slot's generation as in the Linux port (platform/posix/posix.h). Lock held.
template <class Object>
Object* find_open(Object (&table)[kSlots], uint32_t handle) {
    Object* slot = plat::posix::find_slot(table, handle);
    return slot != nullptr && slot->open && slot->generation == plat::posix::generation_of(handle)
               ? slot
               : nullptr;
}

// Marks the timer's expiries up to the current virtual time as pending. Lock held.
void fire_due(Timer& timer, int64_t now_ns);

}  // namespace sim::internal
