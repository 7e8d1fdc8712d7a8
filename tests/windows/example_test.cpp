// A program of the user's as a 32-bit Windows DLL: the traffic light example, compiled by plc-stc
// and cross-built with the runtime, loaded with LoadLibraryA and run on real time. A debugger
// samples its lamps (entries found in its variable list beside it) and forces NIGHT.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folder of this test program, where the build puts the example and its variable list.
std::string own_folder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// The variable list: entry number by IEC path, BOOL entries only.
std::map<std::string, uint32_t> bool_entries(const std::string& list) {
    std::map<std::string, uint32_t> entries;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        uint32_t number = 0;
        std::string path, code, type;
        fields >> number >> path >> code >> type;
        if (type == "BOOL") entries[path] = number;
    }
    return entries;
}

struct Debugger {
    explicit Debugger(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          suspendDebug(m.get<int32_t(int32_t)>("suspendDebug")),
          resumeDebug(m.get<void()>("resumeDebug")),
          RegisterDebugVariable(m.get<void(uint32_t, const void*)>("RegisterDebugVariable")),
          GetDebugData(m.get<int32_t(uint32_t*, uint32_t*, void**)>("GetDebugData")),
          FreeDebugData(m.get<int32_t()>("FreeDebugData")) {}

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(uint32_t, const void*);
    int32_t (*GetDebugData)(uint32_t*, uint32_t*, void**);
    int32_t (*FreeDebugData)();
};

TEST(WindowsExample, TrafficLightShowsRedThenBlinksAmberAtNight) {
    std::string folder = own_folder();
    std::map<std::string, uint32_t> entries = bool_entries(folder + "traffic_light.vars");
    const std::string names[] = {"NIGHT", "LAMP_RED", "LAMP_AMBER", "LAMP_GREEN"};
    for (const std::string& name : names)
        ASSERT_EQ(entries.count("RES0.INSTANCE0." + name), 1u) << name;
    // A sample holds the registered BOOLs in table order, one byte each.
    std::map<uint32_t, size_t> offset;
    for (const std::string& name : names)
        offset[entries["RES0.INSTANCE0." + name]] = 0;
    size_t position = 0;
    for (auto& [number, at] : offset)
        at = position++;
    auto at = [&](const std::string& name) { return offset[entries["RES0.INSTANCE0." + name]]; };

    Module module;  // traffic_light.dll, beside this program
    ASSERT_TRUE(module.loaded()) << dlerror();
    Debugger debugger(module);
    ASSERT_EQ(debugger.startPLC(0, nullptr), 0);
    debugger.suspendDebug(0);
    for (const std::string& name : names)
        debugger.RegisterDebugVariable(entries["RES0.INSTANCE0." + name], nullptr);
    debugger.resumeDebug();

    // Takes samples until `wanted` holds for one (true) or 10 s have passed (false).
    auto sample_until = [&](auto wanted) {
        auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            uint32_t tick = 0, size = 0;
            void* buffer = nullptr;
            if (debugger.GetDebugData(&tick, &size, &buffer) != 0) return false;
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            bool found = size == position &&
                         wanted([&](const std::string& name) { return bytes[at(name)] != 0; });
            debugger.FreeDebugData();
            if (found) return true;
        }
        return false;
    };
    EXPECT_TRUE(sample_until(
        [](auto lamp) { return lamp("LAMP_RED") && !lamp("LAMP_AMBER") && !lamp("LAMP_GREEN"); }));

    const uint8_t night = 1;
    debugger.suspendDebug(0);
    debugger.RegisterDebugVariable(entries["RES0.INSTANCE0.NIGHT"], &night);
    debugger.resumeDebug();
    // At night only the amber lamp is on, every other half second.
    EXPECT_TRUE(sample_until([](auto lamp) {
        return lamp("NIGHT") && !lamp("LAMP_RED") && lamp("LAMP_AMBER") && !lamp("LAMP_GREEN");
    }));
    EXPECT_TRUE(sample_until([](auto lamp) {
        return lamp("NIGHT") && !lamp("LAMP_RED") && !lamp("LAMP_AMBER") && !lamp("LAMP_GREEN");
    }));
    EXPECT_NE(debugger.stopPLC(), 0);  // the PLC thread was released
}

}  // namespace
