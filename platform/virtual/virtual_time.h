// The virtual flavour's extension: control of the scans and of the clock by the host.
//
// The virtual flavour of a module is the module itself, built on this port instead of the real
// one. Its clock starts at 2024-01-01 00:00:00 UTC when the module is loaded and moves only with
// the scans: each scan that the host runs moves it to the tick timer's next expiry (one base tick
// after the previous scan, unless tick alignment re-armed the timer) and runs there, so
// __CURRENT_TIME, PLC_GetTime, the log's time stamps and the retain store's save interval all
// follow the scans, the same in every run. The final scan of a stop runs at the instant of the
// stop, which is the instant of the last scan.
//
// Determinism with host threads: a scan may hand something to a host thread (a debug sample to the
// debugger thread blocked in GetDebugData, a request to the Python worker blocked in
// PythonIterator). The host declares how many of its threads wait in the module between scans;
// before each scan the module waits until that many are blocked in it again, the PLC thread
// included as waiting for its next scan (the module has *settled*). So every sample is taken and
// every request answered before the next scan runs. The module's own threads count too: a limited
// wait (the retain writer's look for work) runs out on virtual time, at the end of a scan, and
// the scan ends only when the thread so woken waits again, so the writer writes the save a scan
// handed it before the next scan. stopPLC likewise waits, for at most 5 s, for the final scan to
// settle before it cleans up.
//
// A host that wants no hand-over per scan (the test runner, plc-test) runs the scans on its own
// thread instead: quenbar_virtual_take_scan moves the clock to the next expiry and takes it from
// the timer, as the PLC thread's wait would, and the host then calls PLC_timer_notify itself, while
// the PLC thread goes on waiting. What such a scan woke in the module (the limited waits whose
// limit its instant reached) runs and waits again before the next scan of either kind, and before
// quenbar_virtual_settle returns 1.
//
// These functions are called by one host thread at a time, while no startPLC or stopPLC is in
// progress on another thread (a stop that comes meanwhile ends the scans: they return).
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// How many host threads wait in the module (on its semaphores) between scans. 0 at load.
PLC_EXPORT void quenbar_virtual_waiters(uint32_t count);

// 1 when the module has settled, 0 when it did not within `timeout_ms`.
PLC_EXPORT int32_t quenbar_virtual_settle(uint32_t timeout_ms);

// Runs `count` scans one after the other, each at the tick timer's next expiry and each once the
// module has settled (without a time limit: call quenbar_virtual_settle first to stay in
// control). Returns the number of scans run, fewer than `count` when the runtime stopped
// meanwhile, or -1 when no scan can run (the runtime is not running). Returns once the last scan
// has ended; what it handed to host threads may still be under way (quenbar_virtual_settle).
// At most 2147483647 scans per call.
PLC_EXPORT int32_t quenbar_virtual_scan(uint32_t count);

// The virtual clock, in ns since 1970-01-01 00:00:00 UTC (the module reads it in whole ms), and
// the tick timer's next expiry, when the next scan will run (-1: none, the runtime is not
// running). Either pointer may be null.
PLC_EXPORT void quenbar_virtual_clock(int64_t* now_ns, int64_t* next_scan_ns);

// Moves the clock forward to `time_ns` without a scan, for an event of the host between two
// scans (tick alignment). 0 done; 1 refused, clock unchanged: `time_ns` is before the current
// time or after the next scan's expiry (a scan cannot be skipped). An event at the instant of the
// next scan comes before that scan.
PLC_EXPORT int32_t quenbar_virtual_advance(int64_t time_ns);

// Takes the next scan for the calling thread: once the module has settled, moves the clock to the
// tick timer's next expiry and consumes that expiry; the caller then runs the scan itself
// (PLC_timer_notify) before it calls anything else of this extension. 0 done; 1 when no scan can
// run (the runtime is not running).
PLC_EXPORT int32_t quenbar_virtual_take_scan();

// Moves the clock back to its starting instant, 2024-01-01 00:00:00 UTC, while the runtime is
// stopped, so that the next start runs on the clock of a module just loaded (the test runner
// starts every test so). 0 done; 1 refused, clock unchanged: the runtime is running.
PLC_EXPORT int32_t quenbar_virtual_rewind();

}  // extern "C"
