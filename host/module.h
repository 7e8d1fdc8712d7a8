// The module as plc-run reaches it: loaded with dlopen, every exported name it uses found with
// dlsym before anything starts. The function types come from the module's own headers, so a
// change of a signature there breaks this build instead of the run.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "debugger/plc_debugger.h"
#include "io/process_image.h"
#include "platform/virtual/virtual_time.h"
#include "python/py_ext.h"
#include "runtime/cycle_stats.h"
#include "runtime/faults.h"
#include "runtime/hooks.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"
#include "variables/plc_variables.h"

namespace host {

// A record of the extension quenbar_retain_failures (runtime/retain.h): one kind of failure of the
// retain store, its count since the module was loaded, the error code, text and path of the first
// and the latest.
using RetainFailureRecord = quenbar_retain_failure;
// The kinds' names, by their number.
constexpr const char* kRetainFailureKinds[] = {"create", "refused", "write",  "sync",
                                               "close",  "backup",  "restore"};
static_assert(std::size(kRetainFailureKinds) == QUENBAR_RETAIN_FAILURE_KINDS);

struct ModuleApi {
    decltype(&::startPLC) startPLC = nullptr;
    decltype(&::stopPLC) stopPLC = nullptr;
    decltype(&::suspendDebug) suspendDebug = nullptr;
    decltype(&::resumeDebug) resumeDebug = nullptr;
    decltype(&::RegisterDebugVariable) RegisterDebugVariable = nullptr;
    decltype(&::ResetDebugVariables) ResetDebugVariables = nullptr;
    decltype(&::GetDebugData) GetDebugData = nullptr;
    decltype(&::FreeDebugData) FreeDebugData = nullptr;
    decltype(&::__for_each_variable_do) for_each_variable = nullptr;
    decltype(&::LogMessage) LogMessage = nullptr;
    decltype(&::GetLogCount) GetLogCount = nullptr;
    decltype(&::GetLogMessage) GetLogMessage = nullptr;
    decltype(&::PythonIterator) PythonIterator = nullptr;
    decltype(&::align_tick) align_tick = nullptr;
    // The cycle statistics extension: null when the module does not carry it.
    decltype(&::quenbar_cycle_stats) cycle_stats = nullptr;
    decltype(&::quenbar_cycle_stats_reset) cycle_stats_reset = nullptr;
    decltype(&::quenbar_cycle_watchdog) cycle_watchdog = nullptr;
    decltype(&::config_init__) config_init = nullptr;
    decltype(&::GetRetainSize) GetRetainSize = nullptr;
    decltype(&::UnpackVar) UnpackVar = nullptr;
    uint32_t* tick = nullptr;                   // __tick, written by the PLC thread
    plc::timespec* current_time = nullptr;      // __CURRENT_TIME, written by the PLC thread
    const uint64_t* ticktime = nullptr;         // common_ticktime__
    char** plc_id = nullptr;                    // PLC_ID
    const plat_thread_t* plc_thread = nullptr;  // PLC_thread, valid after startPLC

    // Extensions, null when the module has none.
    decltype(&::quenbar_retain_failures) retain_failures = nullptr;
    decltype(&::quenbar_variable_list) variable_list = nullptr;
    decltype(&::quenbar_variable_details) variable_details = nullptr;  // the list's details
    // The run-time faults (runtime/faults.h): both null for a module without them.
    struct Faults {
        decltype(&::quenbar_fault_places) places = nullptr;
        decltype(&::quenbar_faults) counts = nullptr;
    } faults;
    // The process image (io/process_image.h): all null for a module without it.
    struct ProcessImage {
        decltype(&::quenbar_image_size) size = nullptr;
        decltype(&::quenbar_image_read) read = nullptr;
        decltype(&::quenbar_image_write) write = nullptr;
    } image;
    // The extension of a virtual flavour (platform/virtual/virtual_time.h): all null for a module
    // without it.
    struct VirtualTime {
        decltype(&::quenbar_virtual_waiters) waiters = nullptr;
        decltype(&::quenbar_virtual_settle) settle = nullptr;
        decltype(&::quenbar_virtual_scan) scan = nullptr;
        decltype(&::quenbar_virtual_clock) clock = nullptr;
        decltype(&::quenbar_virtual_advance) advance = nullptr;
    } virtual_time;

    // __tick, read whole while the PLC thread may write it.
    uint32_t current_tick() const;
    // The PLC clock of the scan of `tick` (__CURRENT_TIME), in ns since 1970, read while the PLC
    // thread may write it; nullopt when __tick shows another scan before or after the read. Asked
    // right after the scan's sample, long before the next scan, it is that scan's; only a read
    // within the few instructions that start the next scan could see part of its clock.
    std::optional<int64_t> clock_at(uint32_t tick) const;
    // Whether the module is a virtual flavour: it has every name of the extension.
    bool is_virtual() const { return virtual_time.scan != nullptr; }
};

// Loads the module at `path` and finds every name of ModuleApi, the extensions where the module
// has them (the virtual-time extension only where it has all of its names). On failure returns
// false and says what is wrong in `error` ("cannot load PATH: ..." or "PATH has no symbol NAME").
bool load_module(const std::string& path, ModuleApi& api, std::string& error);

// Where the virtual flavour of the module at `path` lies: beside it, with "-virtual" before its
// extension (build/libquenbar.so -> build/libquenbar-virtual.so; a name without an extension gets
// "-virtual" at its end).
std::string virtual_flavour_path(const std::string& path);

// The type codes of the module's variable table, in table order (read from the constant table;
// no cell is touched).
std::basic_string<int32_t> module_type_codes(const ModuleApi& api);

// The real values of every variable that carries FLAG_RETAIN, in table order, each with its full
// size: the retained data as a save writes it. While no PLC thread runs.
std::vector<uint8_t> module_retained_values(const ModuleApi& api);

}  // namespace host
