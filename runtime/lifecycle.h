// Lifecycle and scan cycle: start, stop, the PLC thread, the tick timer and the clock.
//
// Contract:
//   - The host calls startPLC and stopPLC, never both at once, and stopPLC once for each successful
//     startPLC, on a thread other than the PLC thread.
//   - The PLC thread runs one scan per wake-up of the tick timer: the clock into __CURRENT_TIME,
//     __tick advanced, then the hooks (runtime/hooks.h) __retrieve_py_ext, config_run__,
//     __publish_debug, __publish_py_ext. Wake-ups that pass during a long scan collapse into one.
//   - Stopping goes through the timer: stopPLC closes it, the PLC thread's wait fails, and the
//     thread runs one final scan with PLC_shutdown = 1 (in which the retain store saves) and ends.
//   - The PLC thread alone writes __tick, __CURRENT_TIME and PLC_shutdown after the start; other
//     threads read them whole (std::atomic_ref), each a value of one scan.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "variables/iec_types.h"

extern "C" {

// Host, while stopped: locale "C" for numbers, the four semaphores, a 1 ms timer resolution, the
// tick timer, __init, the timer armed with the base tick, the PLC thread. 0: started (the first
// scan follows one base tick later); 1: failed (already running, a creation failed, with its
// message on standard output, or __init_py_ext failed), and what the call created is released
// again. The two arguments reach __init_py_ext unchanged.
PLC_EXPORT int32_t startPLC(int32_t argc, char** argv);
// Host, after a successful startPLC: closes the timer, waits for the final scan to end, runs
// __cleanup, closes the semaphores and withdraws the 1 ms request. Non-zero when the PLC thread's
// handle was released; 0, releasing nothing, when the runtime is not running.
PLC_EXPORT int32_t stopPLC();

// startPLC's initialisation, on its thread: a base tick of 0 becomes 1 ms, the run-time faults'
// counters go to 0 (runtime/faults.h), then config_init__, __init_debug and __init_py_ext(argc,
// argv), in this order. The result is __init_py_ext's, 0 meaning success.
PLC_EXPORT int32_t __init(int32_t argc, char** argv);
// The hooks of one scan, on the PLC thread after the tick was advanced: __retrieve_py_ext,
// config_run__(__tick), __publish_debug, __publish_py_ext.
PLC_EXPORT void __run();
// The cleanup, once the PLC thread has ended (stopPLC; a start that failed after __init):
// __cleanup_py_ext when __init reached the bridge, then __cleanup_debug.
PLC_EXPORT void __cleanup();
// The PLC thread's body (the parameter is not used): PLC_shutdown := 0, then one scan per timer
// wake-up; when the wait fails, PLC_shutdown := 1, one final scan, and it returns 0.
PLC_EXPORT uint32_t PlcLoop(void* parameter);
// One scan, on the PLC thread: the clock into __CURRENT_TIME, __tick + 1 (modulo
// greatest_tick_count__ when that is not 0), then __run.
PLC_EXPORT void PLC_timer_notify();
// Any thread: the wall clock (settable, 1 ms resolution) into *now.
PLC_EXPORT void PLC_GetTime(plc::timespec* now);
// Arms the tick timer, replacing its schedule: the first expiry delay_ns from now (read as
// signed, in 100-ns steps; below 100 ns at once), then one every period_ns in whole milliseconds,
// at least 1. startPLC and align_tick, any thread; on failure prints "SetWaitableTimer failed
// (%d)" and returns.
PLC_EXPORT void PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns);
// PLC_shutdown: 1 during and after the final scan, when the retain store saves whatever the time
// since its last save; 0 before. Any thread.
PLC_EXPORT int32_t ForceSaveRetainReq();

PLC_EXPORT extern uint32_t __tick;               // number of the current scan; never reset
PLC_EXPORT extern plc::timespec __CURRENT_TIME;  // wall-clock time at the start of the scan
PLC_EXPORT extern int32_t PLC_shutdown;          // 1 from the final scan on, until a new start
PLC_EXPORT extern plat_timer_t PLC_timer;        // the tick timer, created by startPLC
PLC_EXPORT extern plat_thread_t PLC_thread;      // the PLC thread, valid after startPLC

// Generated with the application (Config0).
PLC_EXPORT extern uint64_t common_ticktime__;      // base tick, ns; 0 becomes 1 ms at start
PLC_EXPORT extern uint32_t greatest_tick_count__;  // modulus of __tick; 0: none

}  // extern "C"
