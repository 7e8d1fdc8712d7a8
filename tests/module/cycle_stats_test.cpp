// The cycle statistics of the real module as a host reads them: on another thread, while the PLC
// thread scans every millisecond, every read is consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/cycle_stats.h"
#include "tests/support/module.h"

namespace {

using ReadStats = int32_t(quenbar_cycle_stats_t*, uint32_t);

// What holds within one consistent set of figures.
void expect_consistent(const quenbar_cycle_stats_t& s, int64_t& tick_minus_count,
                       uint32_t& resets) {
    if (s.resets != resets) {  // figures from before a reset (a module used before)
        resets = s.resets;
        tick_minus_count = INT64_MIN;
    }
    if (s.count == 0) return;
    for (const quenbar_cycle_measure* m : {&s.lateness_ns, &s.duration_ns, &s.collapsed}) {
        EXPECT_LE(m->min, m->last);
        EXPECT_LE(m->last, m->max);
        EXPECT_LE(static_cast<double>(m->min), m->mean + 1e-6);
        EXPECT_LE(m->mean, static_cast<double>(m->max) + 1e-6);
    }
    EXPECT_GE(s.lateness_ns.min, 0);
    EXPECT_GE(s.overruns, static_cast<uint64_t>(s.collapsed.max));
    // Each scan advances the tick and the count together: a torn read shows as a change here.
    int64_t difference = static_cast<int64_t>(s.last_tick) - static_cast<int64_t>(s.count);
    if (tick_minus_count == INT64_MIN) tick_minus_count = difference;
    EXPECT_EQ(difference, tick_minus_count);
}

TEST(CycleStatsModule, ReadsOnAnotherThreadAreConsistentWhileThePlcThreadScans) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto* start = module.get<int32_t(int32_t, char**)>("startPLC");
    auto* stop = module.get<int32_t()>("stopPLC");
    auto* read = module.get<ReadStats>("quenbar_cycle_stats");
    auto* reset = module.get<void()>("quenbar_cycle_stats_reset");
    auto* ticktime = module.get<uint64_t>("common_ticktime__");
    uint64_t saved_ticktime = *ticktime;
    *ticktime = 1000000;
    reset();
    ASSERT_EQ(start(0, nullptr), 0);

    std::atomic<bool> done{false};
    uint64_t reads = 0;
    std::thread reader([&] {
        int64_t tick_minus_count = INT64_MIN;
        uint32_t resets = 0;
        uint64_t last_count = 0;
        while (!done.load()) {
            quenbar_cycle_stats_t s{};
            ASSERT_EQ(read(&s, sizeof s), 1);
            if (s.resets == resets) {
                EXPECT_GE(s.count, last_count);
            }
            last_count = s.count;
            expect_consistent(s, tick_minus_count, resets);
            ++reads;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    reader.join();
    stop();
    *ticktime = saved_ticktime;

    quenbar_cycle_stats_t s{};
    ASSERT_EQ(read(&s, sizeof s), 1);
    EXPECT_GT(s.count, 50u);  // 500 scans at 1 ms on a quiet machine
    EXPECT_GT(s.duration_ns.max, 0);
    EXPECT_GT(reads, s.count);
}

TEST(CycleStatsModule, TheWatchdogCountsEveryScanOverItsLimit) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto* start = module.get<int32_t(int32_t, char**)>("startPLC");
    auto* stop = module.get<int32_t()>("stopPLC");
    auto* read = module.get<ReadStats>("quenbar_cycle_stats");
    auto* reset = module.get<void()>("quenbar_cycle_stats_reset");
    auto* watchdog = module.get<void(uint64_t)>("quenbar_cycle_watchdog");
    auto* tick = module.get<uint32_t>("__tick");
    auto* ticktime = module.get<uint64_t>("common_ticktime__");
    uint64_t saved_ticktime = *ticktime;
    *ticktime = 1000000;
    reset();
    watchdog(1);  // every scan takes longer than 1 ns
    ASSERT_EQ(start(0, nullptr), 0);
    uint32_t from = std::atomic_ref<uint32_t>(*tick).load();
    while (std::atomic_ref<uint32_t>(*tick).load() - from < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop();
    watchdog(0);
    *ticktime = saved_ticktime;
    quenbar_cycle_stats_t s{};
    ASSERT_EQ(read(&s, sizeof s), 1);
    EXPECT_EQ(s.watchdog_ns, 1u);
    EXPECT_GE(s.count, 19u);
    EXPECT_EQ(s.watchdog_count, s.count);
}

}  // namespace
