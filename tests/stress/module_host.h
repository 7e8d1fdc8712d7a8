// What the module tests of this folder share: the loaded module's names as the host roles' Api, a
// working directory of the test's own (the retain files live in the current directory), an
// independent reader of the retain file, and the wait for thread and descriptor counts to settle.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/host_roles.h"
#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"

namespace stress {

inline Api module_api(const Module& m) {
    Api api{};
    api.startPLC = m.get<int32_t(int32_t, char**)>("startPLC");
    api.stopPLC = m.get<int32_t()>("stopPLC");
    api.suspendDebug = m.get<int32_t(int32_t)>("suspendDebug");
    api.resumeDebug = m.get<void()>("resumeDebug");
    api.RegisterDebugVariable = m.get<void(uint32_t, const void*)>("RegisterDebugVariable");
    api.ResetDebugVariables = m.get<void()>("ResetDebugVariables");
    api.GetDebugData = m.get<int32_t(uint32_t*, uint32_t*, void**)>("GetDebugData");
    api.FreeDebugData = m.get<int32_t()>("FreeDebugData");
    api.LogMessage = m.get<int32_t(uint8_t, const char*, uint32_t)>("LogMessage");
    api.GetLogCount = m.get<uint32_t(uint8_t)>("GetLogCount");
    api.GetLogMessage =
        m.get<uint32_t(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*)>(
            "GetLogMessage");
    api.PythonIterator = m.get<const char*(const char*, void**)>("PythonIterator");
    api.UnBlockPythonCommands = m.get<void()>("UnBlockPythonCommands");
    api.align_tick = m.get<void(int32_t)>("align_tick");
    api.tick = m.get<uint32_t>("__tick");
    api.program = m.get<uint8_t>("RES0__INSTANCE0");
    api.plc_id = m.get<char*>("PLC_ID");
    api.ticktime = m.get<uint64_t>("common_ticktime__");
    return api;
}

// Waits (up to a few seconds) until `count()` gives `expected`: a joined thread may still be
// listed for a moment while the kernel finishes its exit. Returns the last count.
template <class F>
int settled_count(F count, int expected) {
    int seen = count();
    for (int i = 0; i < 300 && seen != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = count();
    }
    return seen;
}

// The process's threads before a test starts any: counted after one thread has come and gone, so
// that a sanitizer's own thread, started with the first thread, is in the count.
inline int threads_before_any() {
    std::thread([] {}).join();
    return settled_count(thread_count, thread_count());
}

inline void report(const Failures& failures) {
    for (const std::string& what : failures.kept())
        ADD_FAILURE() << what;
    EXPECT_EQ(failures.count(), 0u) << "failures seen by the host roles (the first ones above)";
}

}  // namespace stress
