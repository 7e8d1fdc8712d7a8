// The memory lock of plc-run's real-time mode: a PLC thread that takes a page fault waits for the
// kernel, perhaps for a disk, in the middle of a scan, so all memory is locked and faulted in.
//
// Where the lock cannot run out (the process may lock without limit: CAP_IPC_LOCK, or an unlimited
// RLIMIT_MEMLOCK), lock_before_start() locks everything mapped and everything mapped from then on
// (mlockall with MCL_CURRENT | MCL_FUTURE): the PLC thread's stack, which the start maps, is then
// locked and faulted in whole as it is created, and so are the buffers the start allocates. Under
// a finite limit every later mapping of the process would count against it, and a thread or an
// allocation of plc-run could then fail; lock_after_start() instead locks, once, what is mapped
// right after the start (MCL_CURRENT): the module's data, the PLC thread's stack and everything
// else that exists at that moment, as long as the whole process fits into the limit. The start
// also allocates the retain writer's file images and stack; the PLC thread then allocates nothing
// (only a module whose retain writer could not start saves in the scan, with a file stream of the
// C runtime), so it runs on locked memory either way.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct MemoryLock {
    enum Scope { none, current, all };
    Scope scope = none;
    std::string reason;      // why nothing is locked (scope none)
    uint64_t locked_kb = 0;  // VmLck of the process after the start
    bool deferred = false;   // the limit is finite: lock_after_start() does the locking
};

const char* scope_name(MemoryLock::Scope scope);  // "none", "current", "all"

// Before startPLC.
MemoryLock lock_before_start();
// Right after startPLC returned 0; fills in locked_kb.
void lock_after_start(MemoryLock& lock);

// VmLck of /proc/self/status in kB; 0 when it cannot be read.
uint64_t locked_kilobytes();

}  // namespace host
