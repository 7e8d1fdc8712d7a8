// Cross-thread sections and atomic operations: where host threads meet the PLC thread.
//
//   debug section     debug_sem (count 1 = free): tried by the PLC thread once per scan, entered
//                     only while __DEBUG is set; held by a host from suspendDebug(0) to
//                     resumeDebug.
//   debug data ready  debug_wait_sem: at most one pending announcement.
//   Python section    python_sem: tried by the PLC thread for a whole scan, waited for by the
//                     worker.
//   Python work       python_wait_sem: at most one pending wake-up.
//   64-bit exchange   Atomic64CS: serialises every AtomicCompareExchange64 of the module.
//
// Contract: the semaphores count 0 or 1, a release while the count is 1 is lost, and any thread may
// release. The PLC thread only tries and releases, so it never waits for a host thread and no
// cycle of waits can form, in whatever order host threads take the sections. The semaphores exist
// from a successful startPLC to stopPLC; before and after, the tries return 0, the waits fail at
// once and the releases do nothing. Atomic64CS exists from the module's load to its unload.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// PLC thread, once per scan (the debug publication): 1 when it now holds the debug section (it was
// free and __DEBUG is set) and must leave it with LeaveDebugSection; 0 otherwise, at once, with
// the section left as it was.
PLC_EXPORT int32_t TryEnterDebugSection();
// Releases the debug section: the PLC thread, after a TryEnterDebugSection that returned 1.
PLC_EXPORT void LeaveDebugSection();
// Host, through GetDebugData: waits without a time limit for an announcement. 0: announced; 1: the
// wait failed (not started, or stopped). *tick_out gets the announced tick in both cases.
PLC_EXPORT int32_t WaitDebugData(uint32_t* tick_out);
// Announces a sample with the current __tick: the PLC thread after filling the debug buffer; the
// stopping thread once, from __cleanup_debug, to release a host that still waits.
PLC_EXPORT void InitiateDebugTransfer();
// Host: waits for the debug section. switch_off 0: debugging on (__DEBUG 1), and the caller keeps
// the section until resumeDebug, registering and forcing meanwhile apart from sample fills;
// non-zero: debugging off (__DEBUG 0), the section released at once. Always 0.
PLC_EXPORT int32_t suspendDebug(int32_t switch_off);
// Host, once after each suspendDebug(0), on any thread: __DEBUG := 1 and the section released.
PLC_EXPORT void resumeDebug();
// PLC thread, in __retrieve_py_ext: 1 when it now holds the Python section, which it keeps for the
// rest of the scan; 0 when the worker holds it. Never waits.
PLC_EXPORT int32_t TryLockPython();
// The Python worker, in PythonIterator: waits without a time limit for the Python section (a
// failed wait is not reported).
PLC_EXPORT void LockPython();
// Releases the Python section: the PLC thread in __publish_py_ext, the worker in PythonIterator.
PLC_EXPORT void UnLockPython();
// The Python worker: waits without a time limit for a wake-up. 0: woken; non-zero: the wait failed
// (not started, or stopped).
PLC_EXPORT int32_t WaitPythonCommands();
// Wakes the worker: the PLC thread in __publish_py_ext when a request was queued; the stopping
// thread once, from __cleanup_py_ext.
PLC_EXPORT void UnBlockPythonCommands();
// One indivisible step with a full barrier: when *target equals expected, *target := desired.
// Returns the value before; the exchange happened when it equals expected. (Target, expected, new:
// not InterlockedCompareExchange's order.) Any thread: the debug buffer's state word.
PLC_EXPORT int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired);
// The same on 64 bits, indivisible with respect to every other call of it (Atomic64CS where the
// machine has no such instruction). Any thread: the log rings' cursors.
PLC_EXPORT int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired);

PLC_EXPORT extern uint8_t __DEBUG;  // debugging on (non-zero) or off; 0 at load
PLC_EXPORT extern plat_sem_t debug_sem;
PLC_EXPORT extern plat_sem_t debug_wait_sem;
PLC_EXPORT extern plat_sem_t python_sem;
PLC_EXPORT extern plat_sem_t python_wait_sem;
PLC_EXPORT extern plat_critical_section_t Atomic64CS;

}  // extern "C"
