// Internals shared by the files of the Windows port, the only files that include <windows.h>: the
// tables of the semaphores and timers that the port created.
//
// The runtime keeps its handle variables after a stop, and host threads may still call the
// sections with them (TryLockPython, WaitDebugData after stopPLC). A raw Windows handle value is
// reused by the system once it is closed, so an operation on a stale value could take, release or
// wait on an object of the host, or on a newer object of the module. Every operation therefore
// first finds its handle among the open objects of the port's table and pins that slot for the
// length of the call:
//
//   - a value that is not an open object of the table fails at once (ERROR_INVALID_HANDLE);
//   - closing marks the slot, wakes the threads pinned in an unlimited wait (they fail), waits
//     until no thread is inside an operation, and only then retires the handle;
//   - a retired handle is not closed but parked: it stays open, so the system cannot give its
//     value to any new object, and is closed only when its slot is needed for a new object (the
//     longest-parked first) or when the module is unloaded. With 64 semaphore slots and four
//     semaphores per run, a value comes back at the earliest some fifteen stops later.
//
// Slot states: free -> claimed (being created) -> open -> closing -> parked -> claimed -> ...
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

// The port's types (windows/types.h) are the Windows types they stand for, byte for byte: the
// exported handle variables keep the layout a host expects.
static_assert(sizeof(plat_sem_t) == sizeof(HANDLE) && sizeof(plat_timer_t) == sizeof(HANDLE));
static_assert(std::is_same_v<plat_thread_t, HANDLE>);
static_assert(sizeof(plat_critical_section_t) == sizeof(CRITICAL_SECTION) &&
              alignof(plat_critical_section_t) == alignof(CRITICAL_SECTION));
static_assert(sizeof(void*) != 4 || sizeof(plat_critical_section_t) == 24);

namespace plat::port {

// The CRITICAL_SECTION that a plat_critical_section_t holds.
inline CRITICAL_SECTION* native(plat_critical_section_t* cs) {
    return reinterpret_cast<CRITICAL_SECTION*>(cs->storage);
}

enum SlotState : uint32_t { kFree, kClaimed, kOpen, kClosing, kParked };

struct HandleSlot {
    std::atomic<uint32_t> state{kFree};
    std::atomic<uintptr_t> handle{0};
    std::atomic<int32_t> users{0};    // threads inside an operation on this slot's object
    std::atomic<int32_t> waiters{0};  // of those, the ones in an unlimited wait
    // Semaphores: counts given by sem_create and sem_release that no thread has taken yet. A
    // thread woken while the semaphore closes takes one if there is one (the release was meant for
    // it); a wake-up without one came from the close and fails.
    std::atomic<int32_t> tokens{0};
    std::atomic<uint32_t> parked_at{0};  // order of parking, for claim's choice
};

struct HandleTable {
    HandleSlot* slots;
    uint32_t size;
    std::atomic<uint32_t> retired{0};  // parkings so far
};

// The open slot of `handle`, pinned; null (last error ERROR_INVALID_HANDLE) when the value is not
// an open object of the table.
HandleSlot* pin(HandleTable& table, uintptr_t handle);
void unpin(HandleSlot* slot);

// A slot for a new object: a free one, else the longest-parked one, whose handle is closed now.
// Null (last error ERROR_TOO_MANY_OPEN_FILES) when every slot holds an open object.
HandleSlot* claim(HandleTable& table);
void publish(HandleSlot* slot, uintptr_t handle);  // the new object is open
void abandon(HandleSlot* slot);                    // creation failed: the slot is free again

// Starts closing the open object `handle`: from now on every new operation on it fails. Null (last
// error ERROR_INVALID_HANDLE) when it is not open; only one closer wins.
HandleSlot* begin_close(HandleTable& table, uintptr_t handle);
// Blocks until every thread inside an operation on the slot is in an unlimited wait (operations
// that never block finish first).
void wait_for_waiters_only(HandleSlot* slot);
// Parks the handle once no thread is inside an operation (the closer wakes them meanwhile).
void retire(HandleTable& table, HandleSlot* slot);

// Closes every parked handle of the table (module unload).
void close_parked(HandleTable& table);

HandleTable& semaphores();
HandleTable& timers();

void fail_with(uint32_t code);  // sets the thread's last error

}  // namespace plat::port
