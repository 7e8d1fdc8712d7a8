// The hooks through which the other parts join the runtime core's start, scan and stop: the core
// (runtime/lifecycle.cpp) calls them, the application, the debugger and the Python bridge define
// them.
//
// Order: startPLC's __init runs config_init__, __init_debug, __init_py_ext; each scan (PLC thread)
// runs __retrieve_py_ext, config_run__, __publish_debug, __publish_py_ext; stopPLC's __cleanup runs
// __cleanup_py_ext (only when __init reached __init_py_ext), then __cleanup_debug, after the PLC
// thread has ended. The scan calls no other hook; the process image's steps around config_run__
// are the runtime's own (io/process_image.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// application/: every cell gets its initial value and, where retained, FLAG_RETAIN.
PLC_EXPORT void config_init__();
// application/: one run of the application, with the scan's __tick.
PLC_EXPORT void config_run__(uint32_t tick);
// debugger/: the debug buffer freed, the retained variables restored (or the warning logged).
PLC_EXPORT void __init_debug();
// debugger/: the scan's single walk of the table: the retain save, the forced outputs, a sample.
PLC_EXPORT void __publish_debug();
// debugger/: a host still waiting gets an empty sample; the retain store's identity released.
PLC_EXPORT void __cleanup_debug();
// python/: the bridge emptied; the two arguments of startPLC. 0: success; anything else makes
// startPLC fail.
PLC_EXPORT int32_t __init_py_ext(int32_t argc, char** argv);
// python/: the bridge lock tried; when taken, held for the whole scan.
PLC_EXPORT void __retrieve_py_ext();
// python/: the worker woken when a request was queued; the lock released.
PLC_EXPORT void __publish_py_ext();
// python/: the bridge closed; a waiting worker woken.
PLC_EXPORT void __cleanup_py_ext();

}  // extern "C"
