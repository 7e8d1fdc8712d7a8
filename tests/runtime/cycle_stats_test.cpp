// Cycle statistics on the simulated platform: lateness, duration and collapsed expiries of each
// scan, reckoned against the timer's schedule; reset; the watchdog.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim.h"
#include "runtime/cycle_stats.h"
#include "runtime/plc_main.h"
#include "tests/support/recording_app.h"

namespace {

constexpr int64_t kMs = 1000000;

quenbar_cycle_stats_t read_stats() {
    quenbar_cycle_stats_t stats{};
    EXPECT_EQ(quenbar_cycle_stats(&stats, sizeof stats), 1);
    return stats;
}

std::string newest_log(uint8_t level) {
    uint32_t count = GetLogCount(level);
    if (count == 0) return "";
    char text[256] = {};
    uint32_t tick = 0, seconds = 0, nanoseconds = 0;
    uint32_t size =
        GetLogMessage(level, count - 1, text, sizeof text - 1, &tick, &seconds, &nanoseconds);
    return std::string(text, size);
}

class CycleStats : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        recording::clear();
        common_ticktime__ = 20 * kMs;
        greatest_tick_count__ = 0;
        __tick = 0;
        quenbar_cycle_watchdog(0);
        quenbar_cycle_stats_reset();
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
    void TearDown() override {
        recording::release_scan();
        stopPLC();
        quenbar_cycle_watchdog(0);
        sim::reset();
    }

    // Scan 1 starts at 20 ms and lasts until 90 ms: the expiries at 40, 60 and 80 ms pass, and
    // the one wake-up they collapse into runs scan 2 at once, 10 ms after the expiry at 80 ms.
    // Scan 3 follows the schedule again, at 100 ms.
    static void run_an_overlong_scan() {
        recording::hold_scans();
        sim::advance_ns(20 * kMs);
        ASSERT_TRUE(recording::wait_until_scan_held());
        sim::advance_ns(70 * kMs);
        recording::release_scan();
        ASSERT_TRUE(sim::wait_until_timer_idle());
        sim::advance_ns(10 * kMs);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
};

TEST_F(CycleStats, AnOverlongScanShowsAsDurationThenLatenessAndCollapsedExpiries) {
    run_an_overlong_scan();
    quenbar_cycle_stats_t s = read_stats();
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.last_tick, 3u);

    EXPECT_EQ(s.duration_ns.max, 70 * kMs);  // scan 1
    EXPECT_EQ(s.duration_ns.min, 0);         // the simulated clock stands still in scans 2 and 3
    EXPECT_EQ(s.duration_ns.last, 0);
    EXPECT_DOUBLE_EQ(s.duration_ns.mean, 70.0 * kMs / 3);

    EXPECT_EQ(s.lateness_ns.max, 10 * kMs);  // scan 2
    EXPECT_EQ(s.lateness_ns.min, 0);
    EXPECT_EQ(s.lateness_ns.last, 0);
    EXPECT_DOUBLE_EQ(s.lateness_ns.mean, 10.0 * kMs / 3);

    EXPECT_EQ(s.collapsed.max, 2);  // 40 and 60 ms, into the wake-up at 80 ms
    EXPECT_EQ(s.collapsed.last, 0);
    EXPECT_EQ(s.overruns, 2u);
}

TEST_F(CycleStats, TheFinalScanOfAStopIsNotCounted) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sim::step_tick());
    ASSERT_EQ(stopPLC(), 1);
    EXPECT_EQ(recording::scan_ticks().size(), 4u);
    EXPECT_EQ(read_stats().count, 3u);
}

TEST_F(CycleStats, ResetTakesEffectWithTheNextScan) {
    run_an_overlong_scan();
    uint32_t resets = read_stats().resets;
    quenbar_cycle_stats_reset();
    EXPECT_EQ(read_stats().count, 3u);  // not yet applied
    ASSERT_TRUE(sim::step_tick());
    quenbar_cycle_stats_t s = read_stats();
    EXPECT_EQ(s.resets, resets + 1);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.duration_ns.max, 0);
    EXPECT_EQ(s.lateness_ns.max, 0);
    EXPECT_EQ(s.overruns, 0u);
    EXPECT_EQ(s.last_tick, 4u);
}

TEST_F(CycleStats, AReArmStartsTheReckoningAfresh) {
    ASSERT_TRUE(sim::step_tick());  // 20 ms, expiry 0 of the first schedule
    sim::advance_ns(5 * kMs);
    PLC_SetTimer(3 * kMs, 20 * kMs);  // as align_tick does: first expiry at 28 ms, then every 20
    ASSERT_TRUE(sim::step_tick());    // 28 ms
    quenbar_cycle_stats_t s = read_stats();
    EXPECT_EQ(s.lateness_ns.last, 0);
    EXPECT_EQ(s.collapsed.last, 0);  // expiry 0 of the new schedule, nothing before it counted
    sim::advance_ns(45 * kMs);       // 73 ms: the expiries at 48 and 68 ms passed
    ASSERT_TRUE(sim::wait_until_timer_idle());
    s = read_stats();
    EXPECT_EQ(s.lateness_ns.last, 5 * kMs);
    EXPECT_EQ(s.collapsed.last, 1);
    EXPECT_EQ(s.overruns, 1u);
}

TEST_F(CycleStats, TheWatchdogCountsAndLogsEachScanLongerThanItsLimit) {
    quenbar_cycle_watchdog(50 * kMs);
    uint32_t logged = GetLogCount(1);
    run_an_overlong_scan();
    quenbar_cycle_stats_t s = read_stats();
    EXPECT_EQ(s.watchdog_ns, static_cast<uint64_t>(50 * kMs));
    EXPECT_EQ(s.watchdog_count, 1u);
    ASSERT_EQ(GetLogCount(1), logged + 1);
    EXPECT_EQ(newest_log(1), "scan at tick 1 took 70000 us, longer than the watchdog's 50000 us");

    quenbar_cycle_watchdog(0);
    run_an_overlong_scan();
    EXPECT_EQ(read_stats().watchdog_count, 1u);
    EXPECT_EQ(GetLogCount(1), logged + 1);
}

TEST(CycleStatsRead, RefusesAStructureTooSmallOrMissing) {
    quenbar_cycle_stats_t stats{};
    stats.count = 12345;
    EXPECT_EQ(quenbar_cycle_stats(&stats, sizeof stats - 1), 0);
    EXPECT_EQ(stats.count, 12345u);
    EXPECT_EQ(quenbar_cycle_stats(nullptr, sizeof stats), 0);
}

}  // namespace
