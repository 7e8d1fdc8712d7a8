// The tables of the port's semaphores and timers (see port.h).
//
// Pinning and closing meet like this: a pinning thread raises `users` and then reads `state`; a
// closer writes `state` and then reads `users` (all sequentially consistent). So either the
// pinner sees the slot closing and backs out, or the closer sees the pinner and waits for it: no
// operation uses a handle after the closer has retired it.
#include <thread>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace plat::port {

namespace {
constexpr uint32_t kSemaphoreSlots = 64;
constexpr uint32_t kTimerSlots = 16;
HandleSlot semaphore_slots[kSemaphoreSlots];
HandleSlot timer_slots[kTimerSlots];
HandleTable semaphore_table{semaphore_slots, kSemaphoreSlots};
HandleTable timer_table{timer_slots, kTimerSlots};

bool parked_before(const HandleSlot& a, const HandleSlot& b) {
    uint32_t a_at = a.parked_at.load(std::memory_order_relaxed);
    uint32_t b_at = b.parked_at.load(std::memory_order_relaxed);
    return static_cast<int32_t>(a_at - b_at) < 0;  // the count may wrap
}
}  // namespace

HandleTable& semaphores() {
    return semaphore_table;
}
HandleTable& timers() {
    return timer_table;
}

void fail_with(uint32_t code) {
    SetLastError(code);
}

HandleSlot* pin(HandleTable& table, uintptr_t handle) {
    if (handle != 0) {
        for (uint32_t i = 0; i < table.size; ++i) {
            HandleSlot& slot = table.slots[i];
            if (slot.handle.load(std::memory_order_relaxed) != handle) continue;
            slot.users.fetch_add(1, std::memory_order_seq_cst);
            if (slot.state.load(std::memory_order_seq_cst) == kOpen &&
                slot.handle.load(std::memory_order_seq_cst) == handle) {
                return &slot;
            }
            slot.users.fetch_sub(1, std::memory_order_seq_cst);
            break;  // an open value is in one slot at most
        }
    }
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
}

void unpin(HandleSlot* slot) {
    slot->users.fetch_sub(1, std::memory_order_seq_cst);
}

HandleSlot* claim(HandleTable& table) {
    for (;;) {
        HandleSlot* oldest = nullptr;
        for (uint32_t i = 0; i < table.size; ++i) {
            HandleSlot& slot = table.slots[i];
            uint32_t state = slot.state.load(std::memory_order_acquire);
            if (state == kFree &&
                slot.state.compare_exchange_strong(state, kClaimed, std::memory_order_acq_rel)) {
                return &slot;
            }
            if (state == kParked && (oldest == nullptr || parked_before(slot, *oldest))) {
                oldest = &slot;
            }
        }
        if (oldest == nullptr) {
            fail_with(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        uint32_t parked = kParked;
        if (oldest->state.compare_exchange_strong(parked, kClaimed, std::memory_order_acq_rel)) {
            uintptr_t handle = oldest->handle.exchange(0, std::memory_order_seq_cst);
            CloseHandle(reinterpret_cast<HANDLE>(handle));
            return oldest;
        }
        // Another creator took it first: look again.
    }
}

void publish(HandleSlot* slot, uintptr_t handle) {
    slot->handle.store(handle, std::memory_order_seq_cst);
    slot->state.store(kOpen, std::memory_order_seq_cst);
}

void abandon(HandleSlot* slot) {
    slot->state.store(kFree, std::memory_order_release);
}

HandleSlot* begin_close(HandleTable& table, uintptr_t handle) {
    if (handle != 0) {
        for (uint32_t i = 0; i < table.size; ++i) {
            HandleSlot& slot = table.slots[i];
            if (slot.handle.load(std::memory_order_seq_cst) != handle) continue;
            uint32_t open = kOpen;
            if (slot.state.compare_exchange_strong(open, kClosing, std::memory_order_seq_cst)) {
                return &slot;
            }
            break;
        }
    }
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
}

void wait_for_waiters_only(HandleSlot* slot) {
    while (slot->users.load(std::memory_order_seq_cst) !=
           slot->waiters.load(std::memory_order_seq_cst)) {
        std::this_thread::yield();
    }
}

void retire(HandleTable& table, HandleSlot* slot) {
    slot->parked_at.store(table.retired.fetch_add(1, std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    slot->state.store(kParked, std::memory_order_seq_cst);
}

void close_parked(HandleTable& table) {
    for (uint32_t i = 0; i < table.size; ++i) {
        HandleSlot& slot = table.slots[i];
        uint32_t parked = kParked;
        if (slot.state.compare_exchange_strong(parked, kFree, std::memory_order_acq_rel)) {
            CloseHandle(reinterpret_cast<HANDLE>(slot.handle.exchange(0)));
        }
    }
}

}  // namespace plat::port
