// Tick alignment on the simulated platform: the runtime scans under the test's control, so __tick
// and __CURRENT_TIME are real scan stamps, every clock reading is scripted, and every
// PLC_SetTimer call that align_tick makes is recorded with its exact arguments (the test is linked
// with --wrap=PLC_SetTimer, which routes align.cpp's calls through __wrap_PLC_SetTimer below; the
// call then goes on to the real PLC_SetTimer and the simulated timer).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim.h"
#include "runtime/internal/align.h"
#include "runtime/plc_main.h"
#include "tests/support/recording_app.h"

namespace {

struct Arm {
    uint64_t delay_ns;
    uint64_t period_ns;
    bool operator==(const Arm&) const = default;
};

void PrintTo(const Arm& arm, std::ostream* out) {
    *out << "PLC_SetTimer(" << arm.delay_ns << ", " << arm.period_ns << ")";
}

// Only align_tick, on the test's thread, calls through the wrapper.
std::vector<Arm> align_arms;

}  // namespace

extern "C" {
void __real_PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns);
void __wrap_PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns) {
    align_arms.push_back(Arm{delay_ns, period_ns});
    __real_PLC_SetTimer(delay_ns, period_ns);
}
}

namespace plc {

bool operator==(const align_state& a, const align_state& b) {
    return a.calibration_count == b.calibration_count && a.cal_begin.tv_sec == b.cal_begin.tv_sec &&
           a.cal_begin.tv_nsec == b.cal_begin.tv_nsec && a.Tsync == b.Tsync &&
           a.Nticks == b.Nticks && a.FreqCorr == b.FreqCorr && a.last_tick == b.last_tick;
}

void PrintTo(const align_state& s, std::ostream* out) {
    *out << "{calibration_count " << s.calibration_count << ", cal_begin " << s.cal_begin.tv_sec
         << " s " << s.cal_begin.tv_nsec << " ns, Tsync " << s.Tsync << ", Nticks " << s.Nticks
         << ", FreqCorr " << s.FreqCorr << ", last_tick " << s.last_tick << "}";
}

}  // namespace plc

namespace {

constexpr uint64_t kMs = 1000000;

using Reading = std::pair<int32_t, int32_t>;  // wall clock: seconds, milliseconds
// A reading that no step expects: after each step the next clock read must return it.
constexpr Reading kSentinel = {1, 1};

constexpr plc::align_state kAtLoad = {-1, {0, 0}, 0, 0, 0, 0};

plc::align_state state(int32_t count, int32_t begin_s, int64_t tsync, int32_t nticks,
                       int64_t freq_corr, uint32_t last_tick) {
    return plc::align_state{count, {begin_s, 0}, tsync, nticks, freq_corr, last_tick};
}

// Calibrated over three events from 1000 s with a period of 100,333,333 ns.
const plc::align_state kLongEvent = state(-2, 1000, 100333333, 5, 333333, 0);
// Calibrated over one event from 3000 s with a period of 25,000,000 ns: one tick per event.
const plc::align_state kOneTick = state(-2, 3000, 25000000, 1, 5000000, 0);

struct Step {
    enum Kind { kScan, kEvent } kind;
    uint32_t tick = 0;                      // kScan: the tick the scan runs
    int32_t percent = 0;                    // kEvent: align_tick's argument
    std::vector<Reading> readings;          // the clock readings the step makes, in order
    std::optional<Arm> arm;                 // kEvent: its PLC_SetTimer call
    std::optional<plc::align_state> after;  // kEvent: the state after it
    bool unchanged = false;                 // kEvent without `after`: the state stays as it was
};

Step scan(uint32_t tick, Reading at) {
    return Step{Step::kScan, tick, 0, {at}, std::nullopt, std::nullopt, false};
}

// An alignment event; without `after` it leaves the state as it was.
Step event(int32_t percent, std::vector<Reading> readings, std::optional<Arm> arm,
           std::optional<plc::align_state> after = std::nullopt) {
    return Step{Step::kEvent, 0, percent, std::move(readings), arm, after, !after};
}

// A calibration event: never an arm; its state is checked when given.
Step calibrate(std::vector<Reading> readings, std::optional<plc::align_state> after = std::nullopt,
               int32_t percent = -1) {
    return Step{Step::kEvent, 0, percent, std::move(readings), std::nullopt, after, false};
}

struct Script {
    const char* name;
    plc::align_state initial;
    uint32_t tick_before_start;
    uint32_t modulus;  // greatest_tick_count__
    std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

class Alignment : public ::testing::TestWithParam<Script> {
  protected:
    void SetUp() override {
        sim::reset();
        recording::clear();
        align_arms.clear();
        common_ticktime__ = 20 * kMs;
        greatest_tick_count__ = 0;
    }
    void TearDown() override {
        stopPLC();
        greatest_tick_count__ = 0;
        sim::reset();
    }

    static void start() {
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }

    // Exactly the scripted readings were taken: the next one is the sentinel.
    static void expect_readings_consumed() {
        plc::timespec next;
        PLC_GetTime(&next);
        EXPECT_EQ(next.tv_sec, kSentinel.first);
        EXPECT_EQ(next.tv_nsec, kSentinel.second * 1000000);
    }

    // The scripted arm, reaching the timer converted as PLC_SetTimer converts it.
    static void expect_arm(const std::optional<Arm>& arm, size_t timer_arms_before) {
        if (!arm) {
            EXPECT_TRUE(align_arms.empty()) << ::testing::PrintToString(align_arms);
            EXPECT_EQ(sim::timer_arms().size(), timer_arms_before);
            return;
        }
        ASSERT_EQ(align_arms.size(), 1u);
        EXPECT_EQ(align_arms[0], *arm);
        std::vector<sim::TimerArm> arms = sim::timer_arms();
        ASSERT_EQ(arms.size(), timer_arms_before + 1);
        EXPECT_EQ(arms.back().first_expiry_100ns, static_cast<int64_t>(arm->delay_ns) / 100);
        EXPECT_EQ(arms.back().period_ms,
                  arm->period_ns >= kMs ? static_cast<int32_t>(arm->period_ns / kMs) : int32_t{1});
    }

    static void run(const Step& step) {
        if (step.kind == Step::kScan) {
            sim::queue_wall_readings(step.readings);
            ASSERT_TRUE(sim::step_tick());
            ASSERT_EQ(recording::scan_ticks().back(), step.tick);
            return;
        }
        plc::align_state before = plc::get_align_state();
        std::vector<Reading> readings = step.readings;
        readings.push_back(kSentinel);
        sim::queue_wall_readings(readings);
        align_arms.clear();
        size_t timer_arms_before = sim::timer_arms().size();

        // An arm whose first expiry is at once must not start a scan, which would read the clock,
        // before the readings are checked.
        sim::hold_timer_waits(true);
        align_tick(step.percent);

        expect_readings_consumed();
        expect_arm(step.arm, timer_arms_before);
        if (step.after) {
            EXPECT_EQ(plc::get_align_state(), *step.after);
        } else if (step.unchanged) {
            EXPECT_EQ(plc::get_align_state(), before);
        }
        sim::hold_timer_waits(false);
    }
};

TEST_P(Alignment, MakesTheScriptedReadingsArmsAndState) {
    const Script& script = GetParam();
    plc::set_align_state(script.initial);
    __tick = script.tick_before_start;
    greatest_tick_count__ = script.modulus;
    start();
    for (size_t i = 0; i < script.steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        run(script.steps[i]);
        if (HasFatalFailure()) return;
    }
}

std::string script_name(const testing::TestParamInfo<Script>& info) {
    return info.param.name;
}

// The base tick is 20 ms throughout. In the short-event scripts the calibration measures
// 7,000,000 ns, so FreqCorr is 1,000,000, and an alignment at 30 percent finds the event
// since_tick - 2,100,000 from the wanted point, taken to the nearest event period: 4,000,000 into
// the tick gives 1,900,000 and re-arms with a delay of 20,000,000 + 1,000,000 - 2,100,000 =
// 18,900,000 and a period of 22,900,000; 11,000,000 into the tick is the event after that, the
// same 1,900,000 late, and re-arms with a delay of 11,900,000 (the next tick 22,900,000 after the
// start of this one, not an event period later).
INSTANTIATE_TEST_SUITE_P(
    Examples, Alignment,
    ::testing::Values(
        Script{"AlignmentBeforeAnyCalibrationDoesNothing",
               kAtLoad,
               0,
               0,
               {scan(1, {1000, 0}), event(50, {}, std::nullopt), event(0, {}, std::nullopt)}},
        // Tsync 301,000,000 / 3; corrected_tick 20,066,666; phase 50: phase_error 966,667,
        // next_tick 20,000,000 + 1,300,000 / 5. Phase 100 with since_tick 1,000,000: the event is
        // 1,000,000 past the boundary that it should fall on, not 19,066,666 before the next one:
        // phase_error 1,000,000, next_tick 20,000,000 + 1,333,333 / 5. Phase 40 with since_tick
        // 1,000,000: phase_error 1,000,000 - 8,026,666, next_tick 20,000,000 + (-6,693,333 / 5 =
        // -1,338,666, truncated toward zero).
        Script{
            "LongEventPhases50And100",
            kAtLoad,
            0,
            0,
            {calibrate({{1000, 0}}, state(0, 1000, 0, 0, 0, 0)),
             calibrate({}, state(1, 1000, 0, 0, 0, 0)),
             calibrate({}, state(2, 1000, 0, 0, 0, 0), -100), scan(1, {1000, 290}),
             event(50, {{1000, 301}, {1000, 301}}, Arm{9260000, 20260000}, kLongEvent),
             scan(2, {1000, 400}), event(100, {{1000, 401}}, Arm{19266666, 20266666}, kLongEvent),
             scan(3, {1000, 500}), event(40, {{1000, 501}}, Arm{17661334, 18661334}, kLongEvent)}},
        // The first reading ends the calibration (Tsync 100,000,000), the second gives
        // since_tick 3,000,000: next_tick 20,600,000.
        Script{"EndOfCalibrationReadsTheClockTwice",
               kAtLoad,
               0,
               0,
               {calibrate({{2000, 0}}), scan(1, {2000, 98}),
                event(0, {{2000, 100}, {2000, 101}}, Arm{17600000, 20600000},
                      state(-2, 2000, 100000000, 5, 0, 0))}},
        // next_tick 28,000,000; the period is corrected_tick.
        Script{"OneTickPerEventKeepsCorrectedTickAsPeriod",
               kAtLoad,
               0,
               0,
               {calibrate({{3000, 0}}), scan(1, {3000, 22}),
                event(0, {{3000, 25}, {3000, 25}}, Arm{25000000, 25000000}, kOneTick)}},
        Script{"ShortEventAlignsOncePerTick",
               kAtLoad,
               4,
               0,
               {scan(5, {4000, 100}), calibrate({{4000, 0}}),
                event(30, {{4000, 7}, {4000, 104}}, Arm{18900000, 22900000},
                      state(-2, 4000, 7000000, 0, 1000000, 5)),
                event(30, {{4000, 110}}, std::nullopt),  // still tick 5
                scan(6, {4000, 120}),
                event(30, {{4000, 131}}, Arm{11900000, 22900000},
                      state(-2, 4000, 7000000, 0, 1000000, 6))}},
        // The restart keeps the old measurement until it ends, then measures from the new
        // cal_begin only.
        Script{
            "CalibrationEventWhileCalibratedStartsAfresh",
            kLongEvent,
            0,
            0,
            {calibrate({{1001, 0}}, state(0, 1001, 100333333, 5, 333333, 0)), scan(1, {1001, 98}),
             event(0, {{1001, 100}, {1001, 101}}, Arm{17600000, 20600000},
                   state(-2, 1001, 100000000, 5, 0, 0))}},
        // The 32-bit wrap: 0 and 1 are below last_tick.
        Script{"ShortEventGuardAfterTheTickWraps",
               kAtLoad,
               4294967294u,
               0,
               {scan(4294967295u, {5000, 100}), calibrate({{5000, 0}}),
                event(30, {{5000, 7}, {5000, 104}}, Arm{18900000, 22900000},
                      state(-2, 5000, 7000000, 0, 1000000, 4294967295u)),
                scan(0, {5000, 120}), event(30, {{5000, 131}}, std::nullopt), scan(1, {5000, 140}),
                event(30, {{5000, 151}}, std::nullopt)}},
        // With a modulus of 4: after last_tick 2 the counter wraps, and only tick 3 aligns again.
        Script{"ShortEventGuardUntilTheTickExceedsLastTick",
               kAtLoad,
               1,
               4,
               {scan(2, {6000, 100}), calibrate({{6000, 0}}),
                event(30, {{6000, 7}, {6000, 104}}, Arm{18900000, 22900000},
                      state(-2, 6000, 7000000, 0, 1000000, 2)),
                scan(3, {6000, 120}), scan(0, {6000, 140}), event(30, {{6000, 151}}, std::nullopt),
                scan(1, {6000, 160}), event(30, {{6000, 171}}, std::nullopt), scan(2, {6000, 180}),
                event(30, {{6000, 191}}, std::nullopt), scan(3, {6000, 200}),
                event(30, {{6000, 211}}, Arm{11900000, 22900000},
                      state(-2, 6000, 7000000, 0, 1000000, 3))}}),
    script_name);

// A measured period of zero or less is discarded (not calibrated, the old measurement kept but
// unused, the timer untouched); an event 2,147,483,647 ns or more from the start of the current
// tick, either way, aligns nothing, while a calibration that such an event ends still counts.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheDesign, Alignment,
    ::testing::Values(
        Script{"ZeroPeriodIsDiscarded",
               kAtLoad,
               0,
               0,
               {calibrate({{7000, 0}}), calibrate({}), calibrate({}), scan(1, {7000, 0}),
                event(50, {{7000, 0}}, std::nullopt, state(-1, 7000, 0, 0, 0, 0)),
                event(50, {}, std::nullopt)}},
        Script{"NegativePeriodIsDiscarded",
               kLongEvent,
               0,
               0,
               {calibrate({{7001, 0}}), scan(1, {7000, 0}),
                event(50, {{7000, 900}}, std::nullopt, state(-1, 7001, 100333333, 5, 333333, 0)),
                event(50, {}, std::nullopt)}},
        // Beyond the limit nothing; within it the arithmetic is the usual one: 2,147,000,000 is
        // 3,000,000 before the 86th tick boundary after the stamp (phase_error -3,000,000,
        // next_tick 22,000,000): a tick is long overdue, and it comes at once.
        Script{"SinceTickAtTheLimit",
               kOneTick,
               0,
               0,
               {scan(1, {8000, 0}), event(0, {{8002, 148}}, std::nullopt),
                event(0, {{8005, 0}}, std::nullopt),
                event(0, {{8002, 147}}, Arm{22000000 - 2147000000ULL, 25000000})}},
        Script{"SinceTickBeyondTheLimitEitherWay",
               kLongEvent,
               0,
               0,
               {scan(1, {8000, 0}), event(50, {{8002, 148}}, std::nullopt),
                event(50, {{7997, 852}}, std::nullopt),
                event(50, {{8000, 11}}, Arm{9260000, 20260000})}},
        Script{"CalibrationEndedBeyondTheLimitStillCounts",
               kAtLoad,
               0,
               0,
               {calibrate({{9000, 0}}), scan(1, {8990, 0}),
                event(0, {{9000, 100}, {9000, 101}}, std::nullopt,
                      state(-2, 9000, 100000000, 5, 0, 0)),
                scan(2, {9000, 198}), event(0, {{9000, 201}}, Arm{17600000, 20600000})}},
        Script{"ShortEventBeyondTheLimitLeavesLastTick",
               state(-2, 4000, 7000000, 0, 1000000, 0),
               4,
               0,
               {scan(5, {4000, 100}), event(30, {{4002, 248}}, std::nullopt),
                event(30, {{4000, 104}}, Arm{18900000, 22900000},
                      state(-2, 4000, 7000000, 0, 1000000, 5))}}),
    script_name);

// Not running, with a base tick of 0 as an application may generate it before any start: the
// calibration uses the 1 ms that __init would make of it, and the arm fails with PLC_SetTimer's
// message while the state stays as computed.
TEST(AlignmentNotRunning, ZeroBaseTickCountsAsOneMillisecond) {
    sim::reset();
    align_arms.clear();
    common_ticktime__ = 0;
    plc::set_align_state(kAtLoad);
    __CURRENT_TIME = plc::timespec{9500, 28000000};

    sim::queue_wall_readings({{9500, 0}, {9500, 25}, {9500, 29}, kSentinel});
    align_tick(-1);
    testing::internal::CaptureStdout();
    align_tick(50);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SetWaitableTimer failed (9)\n");

    // Nticks 25, corrected_tick 1,000,000; since_tick 1,000,000: phase_error 500,000,
    // next_tick 1,000,000 + 500,000 / 25.
    EXPECT_EQ(plc::get_align_state(), state(-2, 9500, 25000000, 25, 0, 0));
    EXPECT_EQ(align_arms, (std::vector<Arm>{Arm{20000, 1020000}}));
    EXPECT_TRUE(sim::timer_arms().empty());
    plc::timespec next;
    PLC_GetTime(&next);
    EXPECT_EQ(next.tv_sec, kSentinel.first);
    common_ticktime__ = 20 * kMs;
    sim::reset();
}

}  // namespace
