// Start, stop, the PLC thread and the scan cycle, on the simulated platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/sim/sim.h"
#include "runtime/internal/lifecycle.h"
#include "runtime/plc_main.h"
#include "tests/support/recording_app.h"
#include "variables/shared_memory.h"

namespace {

using recording::Hook;

constexpr int64_t kMs = 1000000;

// Every test starts with a 20 ms base tick and no tick modulus. __tick is left as the previous
// test had it, so a test that compares tick values has to set it before the start.
class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        recording::clear();
        common_ticktime__ = 20 * kMs;
        greatest_tick_count__ = 0;
    }
    void TearDown() override {
        // A held scan must be let go before stopPLC, which waits for the scan in progress. Without
        // this, a test that fails an ASSERT while holding a scan would hang here.
        recording::release_scan();
        stopPLC();  // releases nothing when the test has stopped already
        sim::reset();
    }

    // Returns only once the PLC thread waits on its timer, so that a test can move the simulated
    // clock without racing the thread. A failed ASSERT leaves this helper only, not the test that
    // called it.
    static void start() {
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }

    static void expect_nothing_open() {
        EXPECT_EQ(sim::open_semaphores(), 0);
        EXPECT_EQ(sim::open_timers(), 0);
        EXPECT_EQ(sim::period_requests(), 0);
        EXPECT_EQ(sim::running_threads(), 0);
    }
};

TEST_F(Lifecycle, StartScanStopCallTheHooksInOrder) {
    start();
    EXPECT_EQ(recording::hook_names(recording::events()), "config_init init_debug init_py_ext");
    EXPECT_EQ(sim::open_semaphores(), 4);
    EXPECT_EQ(sim::period_requests(), 1);
    ASSERT_EQ(sim::timer_arms().size(), 1u);
    // The 20 ms tick is 20000000 ns, hence 200000 units of 100 ns, while the period is given in
    // whole milliseconds.
    EXPECT_EQ(sim::timer_arms()[0].first_expiry_100ns, 200000);  // first scan one tick after start
    EXPECT_EQ(sim::timer_arms()[0].period_ms, 20);

    recording::clear();
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(sim::now_ns(), 20 * kMs);
    EXPECT_EQ(recording::hook_names(recording::events()),
              "retrieve_py_ext config_run publish_debug publish_py_ext");

    recording::clear();
    EXPECT_EQ(stopPLC(), 1);
    // The stop runs one more complete scan before any cleanup, and the cleanups come in the
    // reverse order of the inits.
    EXPECT_EQ(recording::hook_names(recording::events()),
              "retrieve_py_ext config_run publish_debug publish_py_ext cleanup_py_ext "
              "cleanup_debug");
    expect_nothing_open();
}

TEST_F(Lifecycle, StopRunsExactlyOneFinalScanWithShutdownSet) {
    start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(ForceSaveRetainReq(), 0);
    EXPECT_EQ(stopPLC(), 1);
    EXPECT_EQ(recording::scan_shutdowns(), (std::vector<int32_t>{0, 0, 0, 1}));
    // The request answers 0 while the runtime runs and 1 after the stop; PLC_shutdown likewise
    // stays set once stopPLC has returned.
    EXPECT_EQ(ForceSaveRetainReq(), 1);
    EXPECT_EQ(PLC_shutdown, 1);
}

// The tick advances before config_run__ sees it, so a start from 0 gives 1 first. With modulus 0
// the counter wraps only at 32 bits: 4294967294 is followed by 4294967295, then 0. With modulus 3,
// a start from 2 gives 0, 1, 2, 0; with modulus 1 every scan sees 0.
struct TickCase {
    uint32_t first_tick;          // __tick before the start
    uint32_t modulus;             // greatest_tick_count__
    std::vector<uint32_t> ticks;  // seen by config_run__: three scans and the final one
};

// Lifecycle is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class TickAdvance : public Lifecycle, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickAdvance, FollowsTheCounterRule) {
    const TickCase& c = GetParam();
    __tick = c.first_tick;
    greatest_tick_count__ = c.modulus;
    start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sim::step_tick());
    stopPLC();
    EXPECT_EQ(recording::scan_ticks(), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickAdvance,
                         ::testing::Values(TickCase{0, 0, {1, 2, 3, 4}},
                                           TickCase{4294967294u, 0, {4294967295u, 0, 1, 2}},
                                           TickCase{0, 3, {1, 2, 0, 1}},
                                           TickCase{2, 3, {0, 1, 2, 0}},
                                           TickCase{7, 1, {0, 0, 0, 0}}));

// startPLC does not reset __tick. The first run uses 1 and, in its final scan, 2; the second run
// goes on with 3 and 4.
TEST_F(Lifecycle, RestartContinuesTheTick) {
    __tick = 0;
    start();
    ASSERT_TRUE(sim::step_tick());
    stopPLC();  // final scan: tick 2
    recording::clear();
    start();
    EXPECT_EQ(recording::hook_names(recording::events()), "config_init init_debug init_py_ext");
    ASSERT_TRUE(sim::step_tick());
    stopPLC();
    EXPECT_EQ(recording::scan_ticks(), (std::vector<uint32_t>{3, 4}));
}

// The start writes the replacement back to common_ticktime__, and the timer is armed from it:
// 1000000 ns is 10000 units of 100 ns.
TEST_F(Lifecycle, ZeroBaseTickBecomesOneMillisecond) {
    common_ticktime__ = 0;
    start();
    EXPECT_EQ(common_ticktime__, 1000000u);
    ASSERT_EQ(sim::timer_arms().size(), 1u);
    EXPECT_EQ(sim::timer_arms()[0].first_expiry_100ns, 10000);
    EXPECT_EQ(sim::timer_arms()[0].period_ms, 1);
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(sim::now_ns(), 1 * kMs);
}

// The delay is divided by 100 and truncated, so 99 ns gives 0. It is read as signed: ~0 is -1 ns
// and gives 0, and ~0 - 998 is -999 ns and gives -9, truncated towards zero. An expiry of zero or
// less is due at once. The period is cut to whole milliseconds but is at least 1.
struct TimerCase {
    uint64_t delay_ns;
    uint64_t period_ns;
    int64_t first_expiry_100ns;
    int32_t period_ms;
    bool immediate;
};

class SetTimer : public Lifecycle, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(SetTimer, ConvertsDelayAndPeriod) {
    const TimerCase& c = GetParam();
    common_ticktime__ = 1000 * kMs;  // keeps the start's own schedule out of the way
    start();
    int64_t now = sim::now_ns();
    PLC_SetTimer(c.delay_ns, c.period_ns);
    // Arm 0 belongs to the start, arm 1 to the call under test.
    ASSERT_EQ(sim::timer_arms().size(), 2u);
    sim::TimerArm arm = sim::timer_arms()[1];
    EXPECT_EQ(arm.first_expiry_100ns, c.first_expiry_100ns);
    EXPECT_EQ(arm.period_ms, c.period_ms);
    // Compares both ways: an immediate case must be due now, and any other case must not be.
    EXPECT_EQ(arm.first_due_ns == now, c.immediate);
    if (!c.immediate) {
        EXPECT_EQ(arm.first_due_ns, now + c.first_expiry_100ns * 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimer,
    ::testing::Values(TimerCase{99, 20000000, 0, 20, true},  // below 100 ns: at once
                      TimerCase{0, 20000000, 0, 20, true}, TimerCase{100, 20000000, 1, 20, false},
                      TimerCase{1500000, 1500000, 15000, 1, false},  // 1.5 ms, then every 1 ms
                      TimerCase{500000, 500000, 5000, 1, false},
                      TimerCase{20000000, 0, 200000, 1, false},  // period 0: 1 ms
                      TimerCase{20000000, 999999, 200000, 1, false},
                      TimerCase{20000000, 2999999, 200000, 2, false},  // truncated
                      TimerCase{20000000, 20000000, 200000, 20, false},
                      TimerCase{~uint64_t{0}, 1000000, 0, 1, true},  // -1 ns: at once
                      TimerCase{~uint64_t{0} - 998, 1000000, -9, 1, true}));

TEST_F(Lifecycle, TimerThatCannotBeArmedIsReportedAndTheStartGoesOn) {
    sim::fail_timer_set(22);
    testing::internal::CaptureStdout();
    ASSERT_EQ(startPLC(0, nullptr), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SetWaitableTimer failed (22)\n");
    EXPECT_EQ(sim::running_threads(), 1);
    EXPECT_EQ(stopPLC(), 1);
    // Without an armed timer no scheduled scan comes, yet the thread can still be stopped and
    // still runs its final scan.
    EXPECT_EQ(recording::scan_shutdowns(), std::vector<int32_t>{1});  // only the final scan
}

// One way to make startPLC fail. An empty message means that nothing is printed, and empty hooks
// mean that the start failed before the first init hook. `inject` is a plain function pointer, so
// its lambdas cannot capture anything.
struct StartFailure {
    const char* name;
    void (*inject)();
    const char* message;
    const char* hooks;  // hooks that ran
};

class FailedStart : public Lifecycle, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(FailedStart, ReportsReleasesEverythingAndCanBeRetried) {
    const StartFailure& c = GetParam();
    c.inject();
    testing::internal::CaptureStdout();
    EXPECT_EQ(startPLC(0, nullptr), 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(recording::hook_names(recording::events()), c.hooks);
    EXPECT_TRUE(recording::scan_ticks().empty());
    expect_nothing_open();
    EXPECT_EQ(debug_sem, 0u);
    EXPECT_EQ(PLC_timer, 0u);
    EXPECT_EQ(stopPLC(), 0);  // not running: nothing to release

    // The retry follows without sim::reset(), so an injected failure must not outlast the start it
    // broke.
    recording::clear();
    start();
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(stopPLC(), 1);
    expect_nothing_open();
}

// The semaphores are numbered in the order of their creation, and they and the timer fail before
// any hook runs. The last two cases fail after the init hooks, so both cleanups must run, even
// where init_py_ext__ itself reported the failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStart,
    ::testing::Values(
        StartFailure{"debug_sem", [] { sim::fail_sem_create(1, 8); },
                     "startPLC CreateSemaphore debug_sem error: 8\n", ""},
        StartFailure{"debug_wait_sem", [] { sim::fail_sem_create(2, 9); },
                     "startPLC CreateSemaphore debug_wait_sem error: 9\n", ""},
        StartFailure{"python_sem", [] { sim::fail_sem_create(3, 10); },
                     "startPLC CreateSemaphore python_sem error: 10\n", ""},
        StartFailure{"python_wait_sem", [] { sim::fail_sem_create(4, 11); },
                     "startPLC CreateSemaphore python_wait_sem error: 11\n", ""},
        StartFailure{"timer", [] { sim::fail_timer_create(12); },
                     "CreateWaitableTimer failed (12)\n", ""},
        StartFailure{"init", [] { recording::set_init_py_ext_result(1); }, "",
                     "config_init init_debug init_py_ext cleanup_py_ext cleanup_debug"},
        StartFailure{"thread", [] { sim::fail_thread_create(EAGAIN); },
                     "startPLC CreateThread error: 11\n",
                     "config_init init_debug init_py_ext cleanup_py_ext cleanup_debug"}),
    [](const testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

// The refusal returns 1 like a failed start, but must not release what the running instance holds.
// The step afterwards shows that the first run still scans.
TEST_F(Lifecycle, SecondStartIsRefusedAndChangesNothing) {
    start();
    recording::clear();
    EXPECT_EQ(startPLC(0, nullptr), 1);
    EXPECT_TRUE(recording::events().empty());
    EXPECT_EQ(sim::open_semaphores(), 4);
    EXPECT_EQ(sim::open_timers(), 1);
    EXPECT_EQ(sim::period_requests(), 1);
    EXPECT_EQ(sim::running_threads(), 1);
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(stopPLC(), 1);
    expect_nothing_open();
}

TEST_F(Lifecycle, StopWithoutStartAndSecondStopReleaseNothing) {
    EXPECT_EQ(stopPLC(), 0);
    EXPECT_TRUE(recording::events().empty());
    start();
    EXPECT_EQ(stopPLC(), 1);
    recording::clear();
    EXPECT_EQ(stopPLC(), 0);
    EXPECT_TRUE(recording::events().empty());
    expect_nothing_open();
}

TEST_F(Lifecycle, StopDuringAScanCompletesItThenRunsTheFinalScan) {
    start();
    recording::hold_scans();
    sim::advance_ns(20 * kMs);
    // The scan must really be in progress before the stop is called, or the order checked below
    // would depend on thread timing.
    ASSERT_TRUE(recording::wait_until_scan_held());

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopPLC();
        stopped = true;
    });
    // This is real time, not simulated: it gives stopPLC the chance to return too early. A stopper
    // thread that is slow to start can hide such an error but cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped);  // waits for the scan in progress
    // Must come before the join, since the stopper cannot finish while the scan is held.
    recording::release_scan();
    stopper.join();
    EXPECT_EQ(recording::scan_shutdowns(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(recording::hook_names(recording::events()),
              "config_init init_debug init_py_ext retrieve_py_ext config_run publish_debug "
              "publish_py_ext retrieve_py_ext config_run publish_debug publish_py_ext "
              "cleanup_py_ext cleanup_debug");
}

TEST_F(Lifecycle, ScanLongerThanThreePeriodsIsFollowedByOneScanThenTheSchedule) {
    __tick = 0;
    start();
    recording::hold_scans();
    sim::advance_ns(20 * kMs);  // scan 1 starts at 20 ms ...
    ASSERT_TRUE(recording::wait_until_scan_held());
    sim::advance_ns(70 * kMs);  // ... and lasts until 90 ms: expiries at 40, 60 and 80 ms pass
    recording::release_scan();
    ASSERT_TRUE(sim::wait_until_timer_idle());
    // The missed expiries collapsed into one wake-up: exactly one more scan, at once.
    EXPECT_EQ(recording::scan_ticks(), (std::vector<uint32_t>{1, 2}));

    // The schedule keeps its original phase of 20, 40, 60, 80 and 100 ms. Were it reckoned from
    // the late scan at 90 ms, the next one would come at 110 ms.
    sim::advance_ns(9 * kMs);  // 99 ms: before the next expiry of the schedule
    ASSERT_TRUE(sim::wait_until_timer_idle());
    EXPECT_EQ(recording::scan_ticks().size(), 2u);
    sim::advance_ns(1 * kMs);  // 100 ms: on schedule again
    ASSERT_TRUE(sim::wait_until_timer_idle());
    EXPECT_EQ(recording::scan_ticks(), (std::vector<uint32_t>{1, 2, 3}));
}

// The simulated wall clock is set in seconds and milliseconds, so 250 reads back as 250000000 ns.
TEST_F(Lifecycle, ClockReadingGivesWholeMilliseconds) {
    sim::set_wall_clock(1700000000, 250);
    plc::timespec now{};
    PLC_GetTime(&now);
    EXPECT_EQ(now.tv_sec, 1700000000);
    EXPECT_EQ(now.tv_nsec, 250000000);
}

// One step moves the wall clock by the 20 ms tick, hence 20000000 ns, and the tick from 40 to 41.
// The stamp must hold the values of that same scan, and __CURRENT_TIME must agree with it.
TEST_F(Lifecycle, EachScanStampsTheClockAndTickTogether) {
    __tick = 40;
    sim::set_wall_clock(1700000100, 0);
    start();
    ASSERT_TRUE(sim::step_tick());
    uint32_t tick = 0;
    plc::timespec time{};
    plc::read_scan_stamp(&tick, &time);
    EXPECT_EQ(tick, 41u);
    EXPECT_EQ(time.tv_sec, 1700000100);
    EXPECT_EQ(time.tv_nsec, 20000000);
    EXPECT_EQ(__CURRENT_TIME.tv_nsec, 20000000);
}

}  // namespace
