// The handle types of the Windows port, without <windows.h>, which stays inside platform/windows/:
// each is laid out as the Windows type it stands for, and windows/port.h checks that it is.
//
//   plat_sem_t     uintptr_t holding the semaphore's own HANDLE (the same bytes as a HANDLE
//                  variable); 0 means "none".
//   plat_timer_t   uintptr_t holding the waitable timer's own HANDLE; 0 means "none".
//   plat_thread_t  the thread's HANDLE: a host may pass `PLC_thread` to SetThreadPriority().
//   plat_critical_section_t  the storage of a CRITICAL_SECTION.
//
// The port checks every semaphore and timer handle against its table of the objects it created
// and has not closed, so an operation on a stale or foreign handle value fails at once and never
// reaches an object of the host. A closed object's handle stays open in the table (parked) until
// its slot is needed again, so the system cannot hand the same value to a newer object meanwhile.
#pragma once

#include <cstdint>

// Exports come from the module definition file made of exports/*.exports, so PLC_EXPORT marks
// nothing here.
#define PLC_EXPORT

typedef uintptr_t plat_sem_t;
typedef uintptr_t plat_timer_t;
typedef void* plat_thread_t;  // HANDLE

// CRITICAL_SECTION: a debug-info pointer, two LONGs, two HANDLEs and a ULONG_PTR spin count.
struct plat_critical_section_t {
    alignas(void*) unsigned char storage[4 * sizeof(void*) + 2 * sizeof(int32_t)];
};
