// Semaphores with a maximum count of 1 (CreateSemaphoreA / ReleaseSemaphore / WaitForSingleObject
// with a time-out of 0, a limit or INFINITE / CloseHandle).
//
// Where this differs from the raw Windows object:
//   - every handle is looked up in the port's table first (port.h), so a stale or foreign value
//     fails at once (ERROR_INVALID_HANDLE) instead of reaching an object of the host;
//   - closing wakes the threads already blocked in a wait, and their waits fail (on
//     Windows a wait on a handle closed under it is undefined and in practice never ends). A
//     release made before the close still goes to a thread that was waiting, as Windows hands the
//     count over at the release;
//   - the kernel object outlives sem_close while its handle is parked (port.h).
#include <thread>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace {

using plat::port::HandleSlot;

HANDLE os_handle(plat_sem_t sem) {
    return reinterpret_cast<HANDLE>(sem);
}

// For a thread whose wait returned signalled: true when a count given by a create or a release was
// there for it. Without one the wake-up came from the close, and the wait fails.
bool take_token(HandleSlot* slot) {
    if (slot->tokens.fetch_sub(1, std::memory_order_seq_cst) > 0) return true;
    slot->tokens.fetch_add(1, std::memory_order_seq_cst);
    return slot->state.load(std::memory_order_seq_cst) == plat::port::kOpen;
}

// sem_wait and sem_wait_for: a waiter, woken by a release or by the close, or at the time limit.
bool take_waiting(plat_sem_t sem, DWORD milliseconds) {
    HandleSlot* slot = plat::port::pin(plat::port::semaphores(), sem);
    if (slot == nullptr) return false;
    slot->waiters.fetch_add(1, std::memory_order_seq_cst);
    DWORD result = WaitForSingleObject(os_handle(sem), milliseconds);
    DWORD error = result == WAIT_OBJECT_0  ? ERROR_INVALID_HANDLE
                  : result == WAIT_TIMEOUT ? WAIT_TIMEOUT
                                           : GetLastError();
    bool taken = result == WAIT_OBJECT_0 && take_token(slot);
    slot->waiters.fetch_sub(1, std::memory_order_seq_cst);
    plat::port::unpin(slot);
    if (!taken) plat::port::fail_with(error);
    return taken;
}

}  // namespace

namespace plat {

plat_sem_t sem_create(uint32_t initial_count) {
    if (initial_count > 1) {
        port::fail_with(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HandleSlot* slot = port::claim(port::semaphores());
    if (slot == nullptr) return 0;
    HANDLE sem = CreateSemaphoreA(nullptr, static_cast<LONG>(initial_count), 1, nullptr);
    if (sem == nullptr) {
        DWORD error = GetLastError();
        port::abandon(slot);
        port::fail_with(error);
        return 0;
    }
    slot->tokens.store(static_cast<int32_t>(initial_count), std::memory_order_seq_cst);
    port::publish(slot, reinterpret_cast<uintptr_t>(sem));
    return reinterpret_cast<uintptr_t>(sem);
}

bool sem_try(plat_sem_t sem) {
    HandleSlot* slot = port::pin(port::semaphores(), sem);
    if (slot == nullptr) return false;
    DWORD result = WaitForSingleObject(os_handle(sem), 0);
    DWORD error = result == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
    bool taken = result == WAIT_OBJECT_0;
    // A close never wakes anyone while a try is inside, so this count is always a given one.
    if (taken) slot->tokens.fetch_sub(1, std::memory_order_seq_cst);
    port::unpin(slot);
    if (!taken) port::fail_with(error);
    return taken;
}

bool sem_wait(plat_sem_t sem) {
    return take_waiting(sem, INFINITE);
}

bool sem_wait_for(plat_sem_t sem, uint32_t milliseconds) {
    // INFINITE is a limit no caller means.
    return take_waiting(sem, milliseconds < INFINITE ? milliseconds : INFINITE - 1);
}

bool sem_release(plat_sem_t sem) {
    HandleSlot* slot = port::pin(port::semaphores(), sem);
    if (slot == nullptr) return false;
    // The token first: a thread that the release wakes must find it.
    slot->tokens.fetch_add(1, std::memory_order_seq_cst);
    bool released = ReleaseSemaphore(os_handle(sem), 1, nullptr) != 0;
    DWORD error = released ? 0 : GetLastError();  // ERROR_TOO_MANY_POSTS: the count was 1
    if (!released) slot->tokens.fetch_sub(1, std::memory_order_seq_cst);
    port::unpin(slot);
    if (!released) port::fail_with(error);
    return released;
}

bool sem_close(plat_sem_t sem) {
    HandleSlot* slot = port::begin_close(port::semaphores(), sem);
    if (slot == nullptr) return false;
    // Releases and tries finish first, so every count given before the close has its token.
    port::wait_for_waiters_only(slot);
    while (slot->users.load(std::memory_order_seq_cst) > 0) {
        // A count without a token: the thread it wakes fails.
        if (slot->waiters.load(std::memory_order_seq_cst) > 0) {
            ReleaseSemaphore(os_handle(sem), 1, nullptr);
        }
        std::this_thread::yield();
    }
    port::retire(port::semaphores(), slot);
    return true;
}

}  // namespace plat
