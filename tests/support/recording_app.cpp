/*
 * Every hook the runtime core calls appends an event to one shared list, and the test's thread
 * reads copies of that list to check which hooks ran, in what order and with which tick. One mutex
 * guards the list, the result to return from the Python start hook and the two flags that hold a
 * scan. To stop a scan midway, a test calls hold_scans(), then wait_until_scan_held(), and finally
 * release_scan(); one condition variable carries the signals both ways.
 */
#include "tests/support/recording_app.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/plc_main.h"

namespace recording {
namespace {

std::mutex lock;
std::condition_variable changed;
std::vector<Event> recorded;
int32_t init_py_ext_result = 0;
bool holding = false;
bool held = false;

// Takes the mutex itself, and the mutex is not recursive, so a hook must call this before it locks
// anything.
void record(Hook hook, uint32_t tick = 0) {
    std::lock_guard<std::mutex> guard(lock);
    recorded.push_back(Event{hook, tick, ForceSaveRetainReq()});
}

const char* name_of(Hook hook) {
    switch (hook) {
        case Hook::config_init:
            return "config_init";
        case Hook::init_debug:
            return "init_debug";
        case Hook::init_py_ext:
            return "init_py_ext";
        case Hook::retrieve_py_ext:
            return "retrieve_py_ext";
        case Hook::config_run:
            return "config_run";
        case Hook::publish_debug:
            return "publish_debug";
        case Hook::publish_py_ext:
            return "publish_py_ext";
        case Hook::cleanup_py_ext:
            return "cleanup_py_ext";
        case Hook::cleanup_debug:
            return "cleanup_debug";
    }
    // Reached only for a value outside the enumeration; without a default label the compiler can
    // warn when a new hook has no name here.
    return "?";
}

}  // namespace

// Nothing is notified here, so a scan that is being held needs release_scan() first.
void clear() {
    std::lock_guard<std::mutex> guard(lock);
    recorded.clear();
    init_py_ext_result = 0;
    holding = false;
    held = false;
}

std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

std::vector<uint32_t> scan_ticks() {
    std::vector<uint32_t> ticks;
    // The loop runs over a copy, so the mutex is free while it works and hooks may go on
    // recording.
    for (const Event& event : events()) {
        if (event.hook == Hook::config_run) ticks.push_back(event.tick);
    }
    return ticks;
}

std::vector<int32_t> scan_shutdowns() {
    std::vector<int32_t> shutdowns;
    for (const Event& event : events()) {
        if (event.hook == Hook::config_run) shutdowns.push_back(event.shutdown);
    }
    return shutdowns;
}

std::string hook_names(const std::vector<Event>& list) {
    std::string names;
    for (const Event& event : list) {
        if (!names.empty()) names += ' ';
        names += name_of(event.hook);
    }
    return names;
}

void set_init_py_ext_result(int32_t result) {
    std::lock_guard<std::mutex> guard(lock);
    init_py_ext_result = result;
}

void hold_scans() {
    std::lock_guard<std::mutex> guard(lock);
    holding = true;
    // Forgets an earlier hold; otherwise the next wait would succeed before any new scan had
    // arrived.
    held = false;
}

bool wait_until_scan_held() {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate also covers a scan that was held before this call, whose notification has
    // already gone by.
    return changed.wait_for(guard, std::chrono::seconds(10), [] { return held; });
}

void release_scan() {
    std::lock_guard<std::mutex> guard(lock);
    holding = false;
    changed.notify_all();
}

}  // namespace recording

using recording::Hook;
using recording::record;

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    record(Hook::config_init);
}

void config_run__(uint32_t tick) {
    // Recorded before the hold, so the held scan's event is already in the list when
    // wait_until_scan_held() returns true.
    record(Hook::config_run, tick);
    std::unique_lock<std::mutex> guard(recording::lock);
    if (recording::holding) {
        recording::held = true;
        recording::changed.notify_all();
        // Waiting gives up the mutex, which lets the test read events and call release_scan()
        // meanwhile.
        recording::changed.wait(guard, [] { return !recording::holding; });
    }
}

void __init_debug() {
    record(Hook::init_debug);
}
void __publish_debug() {
    record(Hook::publish_debug);
}
void __cleanup_debug() {
    record(Hook::cleanup_debug);
}

int32_t __init_py_ext(int32_t, char**) {
    record(Hook::init_py_ext);
    std::lock_guard<std::mutex> guard(recording::lock);
    return recording::init_py_ext_result;
}

void __retrieve_py_ext() {
    record(Hook::retrieve_py_ext);
}
void __publish_py_ext() {
    record(Hook::publish_py_ext);
}
void __cleanup_py_ext() {
    record(Hook::cleanup_py_ext);
}

}  // extern "C"
