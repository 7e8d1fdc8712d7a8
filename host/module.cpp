/*
 * Opens the PLC module as a shared library, turns its exported names into the typed pointers of a
 * ModuleApi, and reads the module's state through them. load_module has to return true first,
 * because the other functions here use those pointers without checking them. A missing required
 * name fails the load, while a missing extension only leaves its pointers null. The tick and clock
 * are read with atomic loads, because the PLC thread may be writing them. The two walks over the
 * variable table hand their results out through thread-local pointers, since the callback receives
 * nothing but a descriptor.
 */
#include "host/module.h"

#include <dlfcn.h>

#include <atomic>

namespace host {

uint32_t ModuleApi::current_tick() const {
    // The module declares the tick as a plain integer, so atomic_ref supplies the atomic load.
    // Relaxed order is enough for the number alone; whoever needs the clock that belongs to it
    // uses clock_at.
    return std::atomic_ref<uint32_t>(*tick).load(std::memory_order_relaxed);
}

std::optional<int64_t> ModuleApi::clock_at(uint32_t wanted) const {
    // The PLC thread stores the clock, then the tick, at the start of a scan (release stores).
    if (std::atomic_ref<uint32_t>(*tick).load(std::memory_order_acquire) != wanted)
        return std::nullopt;
    // Seconds and nanoseconds are two separate loads, so a scan starting between them could give a
    // mixed pair. Acquire order on both keeps the second look at the tick from moving ahead of
    // them.
    int64_t seconds =
        std::atomic_ref<int32_t>(current_time->tv_sec).load(std::memory_order_acquire);
    int64_t nanoseconds =
        std::atomic_ref<int32_t>(current_time->tv_nsec).load(std::memory_order_acquire);
    if (std::atomic_ref<uint32_t>(*tick).load(std::memory_order_acquire) != wanted)
        return std::nullopt;
    // The seconds were widened to 64 bits above, so the product cannot overflow: the largest
    // 32-bit value gives about 2.1e18, below the limit of about 9.2e18. 3 s and 500 ns give
    // 3000000500.
    return seconds * 1000000000 + nanoseconds;
}

namespace {

// T is deduced from the field passed as `out`, so one function serves both functions and data. On
// failure `out` keeps its value and `error` names the symbol.
template <class T>
bool find(void* handle, const std::string& path, const char* name, T& out, std::string& error) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        error = path + " has no symbol " + name;
        return false;
    }
    out = reinterpret_cast<T>(address);
    return true;
}

}  // namespace

bool load_module(const std::string& path, ModuleApi& api, std::string& error) {
    // A name without a slash would be searched on the library path; a host means this file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function of the module fail here instead of at its first call
    // during a scan. RTLD_LOCAL keeps the module's names out of the symbol lookup of libraries
    // loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and the result kept.
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    // The module stays loaded until the process ends: its threads and state live that long.
    bool ok = find(handle, path, "startPLC", api.startPLC, error) &&
              find(handle, path, "stopPLC", api.stopPLC, error) &&
              find(handle, path, "suspendDebug", api.suspendDebug, error) &&
              find(handle, path, "resumeDebug", api.resumeDebug, error) &&
              find(handle, path, "RegisterDebugVariable", api.RegisterDebugVariable, error) &&
              find(handle, path, "ResetDebugVariables", api.ResetDebugVariables, error) &&
              find(handle, path, "GetDebugData", api.GetDebugData, error) &&
              find(handle, path, "FreeDebugData", api.FreeDebugData, error) &&
              find(handle, path, "__for_each_variable_do", api.for_each_variable, error) &&
              find(handle, path, "LogMessage", api.LogMessage, error) &&
              find(handle, path, "GetLogCount", api.GetLogCount, error) &&
              find(handle, path, "GetLogMessage", api.GetLogMessage, error) &&
              find(handle, path, "PythonIterator", api.PythonIterator, error) &&
              find(handle, path, "align_tick", api.align_tick, error) &&
              find(handle, path, "__tick", api.tick, error) &&
              find(handle, path, "__CURRENT_TIME", api.current_time, error) &&
              find(handle, path, "common_ticktime__", api.ticktime, error) &&
              find(handle, path, "PLC_ID", api.plc_id, error) &&
              find(handle, path, "PLC_thread", api.plc_thread, error) &&
              find(handle, path, "config_init__", api.config_init, error) &&
              find(handle, path, "GetRetainSize", api.GetRetainSize, error) &&
              find(handle, path, "UnpackVar", api.UnpackVar, error);
    // The chain of && stopped at the first missing name, which is the one `error` reports.
    // Pointers found before it remain in `api` but belong to the module closed here, so after a
    // false return `api` must not be used.
    if (!ok) {
        dlclose(handle);
        return false;
    }
    // The three statistics names are taken together or not at all, so testing one of the pointers
    // is enough.
    void* stats = dlsym(handle, "quenbar_cycle_stats");
    void* reset = dlsym(handle, "quenbar_cycle_stats_reset");
    void* watchdog = dlsym(handle, "quenbar_cycle_watchdog");
    if (stats != nullptr && reset != nullptr && watchdog != nullptr) {
        api.cycle_stats = reinterpret_cast<decltype(api.cycle_stats)>(stats);
        api.cycle_stats_reset = reinterpret_cast<decltype(api.cycle_stats_reset)>(reset);
        api.cycle_watchdog = reinterpret_cast<decltype(api.cycle_watchdog)>(watchdog);
    }
    // These three extensions stand alone: a null from dlsym goes straight into the field, where it
    // means that the module has none.
    api.retain_failures =
        reinterpret_cast<decltype(api.retain_failures)>(dlsym(handle, "quenbar_retain_failures"));
    api.variable_list =
        reinterpret_cast<decltype(api.variable_list)>(dlsym(handle, "quenbar_variable_list"));
    api.variable_details =
        reinterpret_cast<decltype(api.variable_details)>(dlsym(handle, "quenbar_variable_details"));
    // The names are gathered in a local struct and copied only when complete, so half an extension
    // never shows in `api`. `without` swallows find's message, leaving `error` untouched by a load
    // that succeeds.
    ModuleApi::Faults faults;
    std::string without;
    if (find(handle, path, "quenbar_fault_places", faults.places, without) &&
        find(handle, path, "quenbar_faults", faults.counts, without))
        api.faults = faults;
    ModuleApi::ProcessImage image;
    std::string missing;
    if (find(handle, path, "quenbar_image_size", image.size, missing) &&
        find(handle, path, "quenbar_image_read", image.read, missing) &&
        find(handle, path, "quenbar_image_write", image.write, missing))
        api.image = image;
    // is_virtual() looks at `scan` only, which is sufficient because the five pointers are set in
    // one assignment.
    ModuleApi::VirtualTime extension;
    std::string absent;
    if (find(handle, path, "quenbar_virtual_waiters", extension.waiters, absent) &&
        find(handle, path, "quenbar_virtual_settle", extension.settle, absent) &&
        find(handle, path, "quenbar_virtual_scan", extension.scan, absent) &&
        find(handle, path, "quenbar_virtual_clock", extension.clock, absent) &&
        find(handle, path, "quenbar_virtual_advance", extension.advance, absent)) {
        api.virtual_time = extension;
    }
    return true;
}

std::string virtual_flavour_path(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // The dot must lie in the last path component and not begin it: "a.d/mod" becomes
    // "a.d/mod-virtual", and "a/.so" becomes "a/.so-virtual". Without a slash, slash + 1 wraps
    // round to 0, which repeats the test for a leading dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        dot == slash + 1)
        return path + "-virtual";
    // Only the last dot counts: "a/mod.1.so" gives "a/mod.1-virtual.so".
    return path.substr(0, dot) + "-virtual" + path.substr(dot);
}

namespace {
// __for_each_variable_do takes a plain function: the walk collects into this while it runs.
thread_local std::basic_string<int32_t>* collecting = nullptr;
void collect(const dbgvar_desc* desc) {
    collecting->push_back(desc->type_code);
}
}  // namespace

std::basic_string<int32_t> module_type_codes(const ModuleApi& api) {
    std::basic_string<int32_t> codes;
    // Set before the walk, as collect dereferences it unchecked, and cleared afterwards because it
    // points at a local.
    collecting = &codes;
    api.for_each_variable(collect);
    collecting = nullptr;
    return codes;
}

namespace {
// The retained walk needs the api as well, since its callback calls UnpackVar through it.
thread_local const ModuleApi* retained_of = nullptr;
thread_local std::vector<uint8_t>* retained = nullptr;
void collect_retained(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    retained_of->UnpackVar(desc, &real_value, &flags);
    // Variables without the flag or without an address add nothing, so the result has no
    // placeholder for them.
    if ((flags & FLAG_RETAIN) == 0 || real_value == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(real_value);
    // The bytes follow each other in memory order without padding or lengths, so only the table
    // order tells where a value begins.
    retained->insert(retained->end(), bytes, bytes + plc::type_size(desc->type_code));
}
}  // namespace

std::vector<uint8_t> module_retained_values(const ModuleApi& api) {
    std::vector<uint8_t> values;
    retained_of = &api;
    retained = &values;
    api.for_each_variable(collect_retained);
    retained = nullptr;
    retained_of = nullptr;
    return values;
}

}  // namespace host
