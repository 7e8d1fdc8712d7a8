// The handle types of the two POSIX ports, linux/ and sim/. They are one and the same, because the
// runtime's objects are built once and linked with either port.
//
//   plat_sem_t     uint32_t, a handle into the port's table of semaphores; 0 means "none".
//   plat_timer_t   uint32_t, a handle into the port's table of timers; 0 means "none".
//   plat_thread_t  pthread_t, the thread's own POSIX id: a host may pass `PLC_thread` to
//                  pthread_setschedparam() to raise the PLC thread's priority.
//   plat_critical_section_t  pthread_mutex_t (priority-inheriting where the system supports it).
//
// A closed semaphore or timer handle stays invalid for good: every handle carries the generation of
// its table slot (posix/posix.h), so an operation on a stale handle fails at once even when the
// slot has been reused by a newer object.
#pragma once

#include <pthread.h>

#include <cstdint>

// The module's exports are the names of its version script; they must be visible to be listed.
#define PLC_EXPORT __attribute__((visibility("default")))

typedef uint32_t plat_sem_t;
typedef uint32_t plat_timer_t;
typedef pthread_t plat_thread_t;
typedef pthread_mutex_t plat_critical_section_t;

static_assert(sizeof(plat_sem_t) == 4 && sizeof(plat_timer_t) == 4);
static_assert(sizeof(plat_thread_t) == sizeof(pthread_t));
