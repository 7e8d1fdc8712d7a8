// A test application for the runtime core: every hook the core calls records itself, and a scan
// can be held inside config_run__ until the test lets it go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

enum class Hook {
    config_init,
    init_debug,
    init_py_ext,
    retrieve_py_ext,
    config_run,
    publish_debug,
    publish_py_ext,
    cleanup_py_ext,
    cleanup_debug,
};

struct Event {
    Hook hook;
    uint32_t tick;     // config_run__'s argument (0 for the other hooks)
    int32_t shutdown;  // ForceSaveRetainReq() when the hook ran
};

void clear();
std::vector<Event> events();
std::vector<uint32_t> scan_ticks();     // config_run__ arguments, in order
std::vector<int32_t> scan_shutdowns();  // ForceSaveRetainReq() in each config_run__
std::string hook_names(const std::vector<Event>& events);  // "config_init init_debug ..."

void set_init_py_ext_result(int32_t result);

// While held, config_run__ signals that it has been entered and waits for release_scan().
void hold_scans();
bool wait_until_scan_held();  // false after 10 s
void release_scan();          // lets the held scan (and every later one) run

}  // namespace recording
