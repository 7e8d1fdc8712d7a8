// The real module loaded with dlopen: start, scans on real time, stop, restart, and the sections
// before the first start and after a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Api {
    explicit Api(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          TryLockPython(m.get<int32_t()>("TryLockPython")),
          UnLockPython(m.get<void()>("UnLockPython")),
          WaitDebugData(m.get<int32_t(uint32_t*)>("WaitDebugData")),
          WaitPythonCommands(m.get<int32_t()>("WaitPythonCommands")),
          TryEnterDebugSection(m.get<int32_t()>("TryEnterDebugSection")),
          AtomicCompareExchange64(
              m.get<int64_t(int64_t*, int64_t, int64_t)>("AtomicCompareExchange64")),
          tick(m.get<uint32_t>("__tick")),
          shutdown(m.get<int32_t>("PLC_shutdown")),
          program(m.get<uint8_t>("RES0__INSTANCE0")) {}

    uint32_t current_tick() const {
        return std::atomic_ref<uint32_t>(*tick).load(std::memory_order_relaxed);
    }
    // Value byte of cell k of RES0__INSTANCE0 (cells are value, flags).
    uint8_t cell(int k) const {
        return std::atomic_ref<uint8_t>(program[2 * k]).load(std::memory_order_relaxed);
    }

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    int32_t (*TryLockPython)();
    void (*UnLockPython)();
    int32_t (*WaitDebugData)(uint32_t*);
    int32_t (*WaitPythonCommands)();
    int32_t (*TryEnterDebugSection)();
    int64_t (*AtomicCompareExchange64)(int64_t*, int64_t, int64_t);
    uint32_t* tick;
    int32_t* shutdown;
    uint8_t* program;
};

// Waits until `reached` holds, 10 s at most (a loaded machine may hold the PLC thread back).
template <class Condition>
bool wait_until(Condition reached) {
    auto deadline = Clock::now() + 10s;
    while (!reached()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Everything the host can do with the sections fails at once while no runtime runs.
void expect_sections_fail_at_once(const Api& api) {
    auto start = Clock::now();
    uint32_t tick = 12345;
    EXPECT_EQ(api.TryLockPython(), 0);
    EXPECT_EQ(api.WaitDebugData(&tick), 1);
    EXPECT_NE(api.WaitPythonCommands(), 0);
    EXPECT_EQ(api.TryEnterDebugSection(), 0);
    api.UnLockPython();
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Module, RunsScansOnTheBaseTickAndStopsWithinOneTick) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Api api(module);

    expect_sections_fail_at_once(api);
    int64_t cursor = 0x100000000;
    EXPECT_EQ(api.AtomicCompareExchange64(&cursor, 0x100000000, 0x200000001), 0x100000000);
    EXPECT_EQ(cursor, 0x200000001);
    EXPECT_EQ(api.stopPLC(), 0);  // never started: nothing to release

    uint32_t first_tick = api.current_tick();
    auto started = Clock::now();
    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    EXPECT_EQ(api.startPLC(0, nullptr), 1);  // already running
    // 20 ms base tick: the first scan one tick after the start, then one a tick, so never more
    // scans than ticks have passed (however late this thread looks).
    ASSERT_TRUE(wait_until([&] { return api.current_tick() - first_tick >= 10; }));
    uint32_t scans = api.current_tick() - first_tick;
    auto ticks_passed = (Clock::now() - started) / 20ms;
    EXPECT_LE(scans, static_cast<uint32_t>(ticks_passed) + 1) << "faster than the base tick";
    EXPECT_EQ(api.cell(4), 1);  // ALWAYS_TRUE
    EXPECT_EQ(api.cell(3), 1);  // DISABLED = NOT ENABLE

    auto stop_started = Clock::now();
    EXPECT_NE(api.stopPLC(), 0);
    auto stop_took = Clock::now() - stop_started;
    EXPECT_LT(stop_took, 500ms);  // one tick is 20 ms; the limit only catches a stop that waits
    EXPECT_EQ(*api.shutdown, 1);
    uint32_t last_tick = api.current_tick();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(api.current_tick(), last_tick);  // no scan after the stop
    EXPECT_EQ(api.stopPLC(), 0);
    expect_sections_fail_at_once(api);

    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    // Counting goes on from the last run.
    EXPECT_TRUE(wait_until([&] { return api.current_tick() > last_tick; }));
    EXPECT_NE(api.stopPLC(), 0);
}

}  // namespace
