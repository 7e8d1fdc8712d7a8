// The PLC runtime: everything it exports, one header per subsystem.
//
//   runtime/lifecycle.h  start, stop, the PLC thread, the scan cycle, the timer and the clock
//   runtime/sections.h   the cross-thread sections and the compare-exchanges
//   runtime/align.h      tick alignment to an external event
//   runtime/log.h        the four log rings
//   runtime/retain.h     the retain store: file format, checks, save and restore
//   runtime/hooks.h      the hooks the scan calls, defined by the other parts of the module
//
// Threads:
//   - the starting and stopping thread (host): startPLC with every initialisation hook, stopPLC
//     with every cleanup hook, while no PLC thread runs;
//   - the PLC thread (created by startPLC): one scan per timer wake-up; it never waits for a host
//     thread, it only tries the sections;
//   - host threads meeting the PLC thread through the sections (debugger, Python worker, log
//     readers and writers, the source of alignment events).
//
// Every name declared extern "C" in these headers is exported by the module under that name. The
// scalars that other threads read while the PLC thread writes them (__tick, PLC_shutdown,
// __CURRENT_TIME, the handles, __DEBUG) are plain C types in the module's interface; the module
// itself reads and writes them whole (variables/shared_memory.h), and a host should do the same
// (std::atomic_ref). What the module's parts share beyond its exports is in runtime/internal/.
#pragma once

#include "runtime/align.h"
#include "runtime/hooks.h"
#include "runtime/lifecycle.h"
#include "runtime/log.h"
#include "runtime/retain.h"
#include "runtime/sections.h"
