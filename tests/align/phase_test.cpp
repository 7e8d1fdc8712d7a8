// Tick alignment over whole runs on the simulated platform: an external event every 0.5, 1, 1.05
// and 3 base ticks, ten calibration events, then an alignment at each phase from 0 to 100 percent.
// However the phase puts the event against the tick's boundary, the scans keep one per tick (the
// tick the alignment makes: the event's period over its whole ticks, or a whole number of event
// periods) and the event falls at the chosen point of the tick.
//
// Where an event falls at the instant a tick is due, either may come first on a real machine; the
// test plays both orders: the scan of the due tick first, or the alignment first while the PLC
// thread has not yet taken the expiry (sim::hold_timer_waits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runtime/align.h"
#include "runtime/internal/align.h"
#include "runtime/plc_main.h"
#include "tests/support/recording_app.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kTick = 20 * kMs;
constexpr int kCalibrationEvents = 10;
constexpr int kAlignmentEvents = 40;
constexpr int kSettlingEvents = 5;  // alignments before the measured window

enum class Order { scan_first, event_first };

struct Timeline {
    std::vector<int64_t> scans;   // virtual times of the scans' starts
    std::vector<int64_t> events;  // virtual times of the alignment events
};

// Records the scans that ran since the last call, at the current virtual time.
void take_scans(Timeline& run, size_t& seen) {
    ASSERT_TRUE(sim::wait_until_timer_idle());
    size_t now = recording::scan_ticks().size();
    for (; seen < now; ++seen)
        run.scans.push_back(sim::now_ns());
}

void advance_to(int64_t t) {
    sim::advance_ns(t - sim::now_ns());
}

Timeline run_with_events(int64_t period, int phase, Order order) {
    Timeline run;
    size_t seen = 0;
    // The first event 0.5 ms past a millisecond of the wall clock, whose readings are whole
    // milliseconds: every event reads the same fraction, and the calibration measures the period
    // exactly.
    const int64_t first = sim::now_ns() + 7 * kMs + kMs / 2;
    const int total = kCalibrationEvents + kAlignmentEvents;
    for (int k = 0; k < total; ++k) {
        const int64_t event = first + k * period;
        // The ticks due before the event.
        for (int64_t due = sim::next_expiry_ns(); due >= 0 && due < event;
             due = sim::next_expiry_ns()) {
            advance_to(due);
            take_scans(run, seen);
        }
        const int32_t argument = k < kCalibrationEvents ? -1 : phase;
        if (sim::next_expiry_ns() == event && order == Order::event_first) {
            sim::hold_timer_waits(true);
            advance_to(event);
            align_tick(argument);
            sim::hold_timer_waits(false);
        } else {
            advance_to(event);
            take_scans(run, seen);  // a tick due at this instant runs first
            align_tick(argument);
        }
        take_scans(run, seen);  // and one that the alignment made due at once
        if (k >= kCalibrationEvents) run.events.push_back(event);
    }
    return run;
}

struct Expected {
    int64_t tick;        // the tick the alignment makes
    int64_t reference;   // what the phase is a percentage of
    int64_t same_phase;  // events this far apart fall at the same point of their tick
};

// Long events: the event period over its whole base ticks (the frequency correction spread over
// them), the phase of that tick. Short events: the smallest whole number of event periods that
// holds a base tick, the phase of the event period, which every event of the tick has.
Expected expected_for(int64_t period) {
    if (period >= kTick) {
        int64_t ticks = period / kTick;
        int64_t tick = period / ticks;
        return {tick, kTick + (period % kTick) / ticks, tick};
    }
    return {(kTick + period - 1) / period * period, period, period};
}

struct Case {
    const char* name;
    int64_t period;
};

class AlignmentPhases : public ::testing::TestWithParam<std::tuple<Case, Order>> {
  protected:
    void SetUp() override {
        sim::reset();
        recording::clear();
        common_ticktime__ = kTick;
        greatest_tick_count__ = 0;
        plc::set_align_state(plc::align_state{-1, {0, 0}, 0, 0, 0, 0});
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
    void TearDown() override {
        stopPLC();
        sim::reset();
    }
};

TEST_P(AlignmentPhases, OneScanPerTickAndTheEventWhereItIsWanted) {
    const auto& [c, order] = GetParam();
    const Expected expected = expected_for(c.period);
    for (int phase = 0; phase <= 100; ++phase) {
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        plc::set_align_state(plc::align_state{-1, {0, 0}, 0, 0, 0, 0});  // calibrate afresh
        Timeline run = run_with_events(c.period, phase, order);
        if (HasFatalFailure()) return;

        // Scans over the measured window, against the ticks that fit in it.
        const int64_t from = run.events[kSettlingEvents];
        const int64_t to = run.events.back();
        auto scans = std::count_if(run.scans.begin(), run.scans.end(),
                                   [&](int64_t t) { return t > from && t <= to; });
        const double ticks = static_cast<double>(to - from) / static_cast<double>(expected.tick);
        EXPECT_NEAR(static_cast<double>(scans), ticks, 1.0);

        // Each event against the start of the scan in which it falls, to the nearest tick
        // boundary: within the clock's millisecond, and the whole milliseconds of the timer's
        // period over the ticks of one event period.
        const int64_t wanted = phase * expected.reference / 100;
        const int64_t tolerance = kMs + std::max<int64_t>(c.period / kTick - 1, 0) * kMs;
        int64_t worst = 0;
        for (size_t i = kSettlingEvents; i < run.events.size(); ++i) {
            const int64_t event = run.events[i];
            auto after = std::upper_bound(run.scans.begin(), run.scans.end(), event);
            ASSERT_NE(after, run.scans.begin());
            const int64_t modulus = expected.same_phase;
            int64_t error = (event - *std::prev(after) - wanted) % modulus;
            if (error > modulus / 2) error -= modulus;
            if (error < -modulus / 2) error += modulus;
            worst = std::max(worst, std::abs(error));
        }
        EXPECT_LE(worst, tolerance) << "ns off the wanted point of the tick";
    }
}

std::string name_of(const testing::TestParamInfo<std::tuple<Case, Order>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Order::scan_first ? "ScanFirst" : "EventFirst");
}

INSTANTIATE_TEST_SUITE_P(
    EventPeriods, AlignmentPhases,
    ::testing::Combine(::testing::Values(Case{"HalfATick", 10 * kMs}, Case{"OneTick", 20 * kMs},
                                         Case{"ATwentiethAboveATick", 21 * kMs},
                                         Case{"ThreeTicks", 60 * kMs}),
                       ::testing::Values(Order::scan_first, Order::event_first)),
    name_of);

}  // namespace
