// The log of the real module, loaded with dlopen: stamps from the running scan counter and the
// real wall clock, messages that outlive a stop and a start, and host threads writing and reading
// one level at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "tests/log/stress.h"
#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;

struct Api {
    explicit Api(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          log{m.get<int32_t(uint8_t, const char*, uint32_t)>("LogMessage"),
              m.get<uint32_t(uint8_t)>("GetLogCount"),
              m.get<uint32_t(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*)>(
                  "GetLogMessage"),
              m.get<void()>("ResetLogCount")},
          tick(m.get<uint32_t>("__tick")) {}

    uint32_t current_tick() const {
        return std::atomic_ref<uint32_t>(*tick).load(std::memory_order_relaxed);
    }

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    log_stress::Api log;
    uint32_t* tick;
};

constexpr uint8_t kLevel = 3;  // the module itself logs at levels 0 and 1

TEST(LogModule, MessagesCarryTheScanAndTheTimeAndOutliveARestart) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Api api(module);
    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    api.log.reset();

    uint32_t first = api.current_tick();
    for (int i = 0; i < 500 && api.current_tick() - first < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    uint32_t tick_before = api.current_tick();
    std::time_t wall_before = std::time(nullptr);
    const std::string text = "host message";
    ASSERT_EQ(api.log.log(kLevel, text.data(), static_cast<uint32_t>(text.size())), 1);
    uint32_t tick_after = api.current_tick();
    std::time_t wall_after = std::time(nullptr);
    EXPECT_NE(api.stopPLC(), 0);

    ASSERT_EQ(api.startPLC(0, nullptr), 0);  // a restart leaves the rings as they are
    EXPECT_EQ(api.log.count(kLevel), 1u);
    char buffer[64] = {};
    uint32_t tick = 0, sec = 0, nsec = 0;
    ASSERT_EQ(api.log.get(kLevel, 0, buffer, sizeof buffer, &tick, &sec, &nsec), text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text);
    EXPECT_GE(tick, tick_before);
    EXPECT_LE(tick, tick_after);
    EXPECT_GE(static_cast<int32_t>(sec), static_cast<int32_t>(wall_before) - 1);
    EXPECT_LE(static_cast<int32_t>(sec), static_cast<int32_t>(wall_after) + 1);
    EXPECT_LT(nsec, 1000000000u);
    EXPECT_EQ(nsec % 1000000, 0u);  // whole milliseconds
    EXPECT_NE(api.stopPLC(), 0);
}

TEST(LogModule, WritersAndReadersOnOneLevelWhileThePlcRuns) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Api api(module);
    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    log_stress::Settings settings;
    settings.level = kLevel;
    log_stress::run(api.log, settings);
    EXPECT_NE(api.stopPLC(), 0);
}

}  // namespace
