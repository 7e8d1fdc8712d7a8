// Tick alignment on the real module, loaded with dlopen: a host thread reports an external event,
// first ten calibration events, then an alignment per event, while the PLC runs at its 20 ms base
// tick. Every 100 ms at 50 percent, and every 21 ms at 0 and at 100 percent, where the event falls
// on the boundary of two ticks and the scan of the tick that is due and the alignment meet. Once
// converged, the scans keep step with the event and the event falls where it is wanted.
//
// The phase is measured on the host's monotonic clock: a watcher thread polls __tick and stamps
// every change (the start of a scan, seen up to one poll interval late), and each event is stamped
// just before align_tick. The test prints the phase error it measured; it asserts only loose
// bounds, since the machine may be busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCalibrationEvents = 10;
constexpr int kAlignmentEvents = 50;
constexpr int kConvergenceEvents = 10;  // alignments not measured
constexpr auto kPollInterval = 100us;

struct TickStart {
    uint32_t tick;
    Clock::time_point at;
};

// Stamps every change of __tick on its own thread.
class TickWatcher {
  public:
    explicit TickWatcher(uint32_t* tick) : tick_(tick), thread_([this] { run(); }) {}
    ~TickWatcher() { stop(); }

    void stop() {
        done_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }
    size_t seen() const { return seen_.load(std::memory_order_acquire); }
    Clock::time_point last_start() const {
        return Clock::time_point(Clock::duration(last_ns_.load(std::memory_order_acquire)));
    }
    const std::vector<TickStart>& starts() const { return starts_; }  // once stopped

  private:
    uint32_t current() const {
        return std::atomic_ref<uint32_t>(*tick_).load(std::memory_order_relaxed);
    }
    void run() {
        starts_.reserve(4096);
        uint32_t last = current();
        while (!done_.load(std::memory_order_relaxed)) {
            uint32_t now = current();
            if (now != last) {
                Clock::time_point at = Clock::now();
                starts_.push_back(TickStart{now, at});
                last = now;
                last_ns_.store(at.time_since_epoch().count(), std::memory_order_release);
                seen_.store(starts_.size(), std::memory_order_release);
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    uint32_t* tick_;
    std::vector<TickStart> starts_;
    std::atomic<bool> done_{false};
    std::atomic<size_t> seen_{0};
    std::atomic<Clock::rep> last_ns_{0};
    std::thread thread_;  // last: starts once everything above exists
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first event: one second after a seen tick start, 2 ms into a tick, and 0.2 ms past a
// millisecond of the wall clock, whose readings the calibration takes: ten periods then read as
// exactly ten times the period unless an event is more than 0.8 ms late.
Clock::time_point first_event_after(Clock::time_point tick_start) {
    Clock::time_point first = tick_start + 1000ms + 2ms;
    auto wall_offset =
        std::chrono::system_clock::now().time_since_epoch() - Clock::now().time_since_epoch();
    int64_t within_ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch() + wall_offset)
            .count() %
        1000000;
    return first + std::chrono::nanoseconds((1200000 - within_ms) % 1000000);
}

struct Case {
    const char* name;
    Clock::duration period;
    int32_t phase;
    std::vector<long> ticks_per_event;  // what the measured period may give
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class AlignModule : public ::testing::TestWithParam<Case> {};

TEST_P(AlignModule, ScansKeepStepWithAnExternalEvent) {
    const Clock::duration kEventPeriod = GetParam().period;
    const int32_t kPhasePercent = GetParam().phase;
#if defined(_WIN32)
    // Under Wine on a loaded machine the event thread and the PLC thread wake up to a whole tick
    // late, and on the tick boundary such a delay cannot be told from the phase: the simulated
    // platform shows those phases exactly, and the Linux module in real time.
    if (kPhasePercent == 0 || kPhasePercent == 100)
        GTEST_SKIP() << "the tick boundary in real time under Wine";
#endif
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto startPLC = module.get<int32_t(int32_t, char**)>("startPLC");
    auto stopPLC = module.get<int32_t()>("stopPLC");
    auto align_tick = module.get<void(int32_t)>("align_tick");
    auto tick = module.get<uint32_t>("__tick");
    ASSERT_TRUE(startPLC && stopPLC && align_tick && tick);

    TickWatcher watcher(tick);
    ASSERT_EQ(startPLC(0, nullptr), 0);
    Clock::time_point waited_from = Clock::now();
    while (watcher.seen() < 3 && Clock::now() - waited_from < 5s)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(watcher.seen(), 3u) << "the PLC does not scan";

    Clock::time_point first = first_event_after(watcher.last_start());
    std::vector<Clock::time_point> events;
    std::vector<double> lateness_ms;
    for (int k = 0; k < kCalibrationEvents + kAlignmentEvents; ++k) {
        Clock::time_point due = first + k * kEventPeriod;
        std::this_thread::sleep_until(due);
        Clock::time_point at = Clock::now();
        align_tick(k < kCalibrationEvents ? -1 : kPhasePercent);
        events.push_back(at);
        lateness_ms.push_back(ms(at - due));
    }
    watcher.stop();
    EXPECT_NE(stopPLC(), 0);

    const std::vector<TickStart>& starts = watcher.starts();
    auto start_before = [&](Clock::time_point t) {  // the scan in which t falls
        auto after =
            std::upper_bound(starts.begin(), starts.end(), t,
                             [](Clock::time_point v, const TickStart& s) { return v < s.at; });
        return after == starts.begin() ? Clock::time_point{} : std::prev(after)->at;
    };
    // By the ticks seen, not the changes: two scans within one poll count two.
    auto tick_at = [&](Clock::time_point t) {
        auto after =
            std::upper_bound(starts.begin(), starts.end(), t,
                             [](Clock::time_point v, const TickStart& s) { return v < s.at; });
        return after == starts.begin() ? starts.front().tick - 1 : std::prev(after)->tick;
    };
    auto scans_between = [&](Clock::time_point from, Clock::time_point to) {
        return static_cast<long>(tick_at(to) - tick_at(from));
    };

    // Measured window: the events after convergence.
    const int begin = kCalibrationEvents + kConvergenceEvents;
    const int end = kCalibrationEvents + kAlignmentEvents;
    std::vector<long> counts;
    for (int j = begin; j < end; ++j)
        counts.push_back(scans_between(events[j - 1], events[j]));
    std::vector<long> sorted_counts = counts;
    std::sort(sorted_counts.begin(), sorted_counts.end());
    const long ticks_per_event = sorted_counts[sorted_counts.size() / 2];
    const long in_step = std::count(counts.begin(), counts.end(), ticks_per_event);
    long jumps = 0;  // polls that saw the tick move by more than one
    for (size_t i = 1; i < starts.size(); ++i)
        jumps += starts[i].tick - starts[i - 1].tick > 1 ? 1 : 0;

    // The wanted position: 50 percent of the corrected tick, one event period over the scans in
    // it.
    const Clock::duration event_period =
        (events[end - 1] - events[kCalibrationEvents]) / (end - 1 - kCalibrationEvents);
    const double wanted_ms =
        ms(event_period) / static_cast<double>(ticks_per_event) * kPhasePercent / 100.0;
    // To the nearest tick boundary: at 0 and 100 percent an event that the scan of the tick due
    // just then follows is at the end of the tick before.
    const double tick_ms = ms(event_period) / static_cast<double>(ticks_per_event);
    auto phase_error_ms = [&](int j) {
        double error = std::fmod(ms(events[j] - start_before(events[j])) - wanted_ms, tick_ms);
        if (error > tick_ms / 2) error -= tick_ms;
        if (error < -tick_ms / 2) error += tick_ms;
        return error;
    };

    std::vector<double> errors;
    std::vector<double> abs_errors;
    for (int j = begin; j < end; ++j) {
        errors.push_back(phase_error_ms(j));
        abs_errors.push_back(std::abs(errors.back()));
    }
    const double median_abs = median(abs_errors);
    const double max_abs = *std::max_element(abs_errors.begin(), abs_errors.end());
    std::printf(
        "[  phase   ] %s: %d events after %d aligning ones: phase error median %.3f ms (signed "
        "%.3f ms), max %.3f ms; first alignment %.3f ms; %ld scans per event period in %ld of %zu "
        "periods (tick %.3f ms); event wake-up lateness median %.3f ms, max %.3f ms; "
        "tick starts polled every %lld us, %ld of them saw more than one scan\n",
        GetParam().name, end - begin, kConvergenceEvents, median_abs, median(errors), max_abs,
        phase_error_ms(kCalibrationEvents), ticks_per_event, in_step, counts.size(), tick_ms,
        median(lateness_ms), *std::max_element(lateness_ms.begin(), lateness_ms.end()),
        static_cast<long long>(kPollInterval.count()), jumps);

    // Loose: the periods keep the count of ticks per event that the measured period gives (for
    // 100 ms four or five, 99.9 ms or 100.0 ms as the wall clock's milliseconds fall). Millisecond
    // readings leave a steady error of up to about 4 ms, so the bound is a quarter of a tick at the
    // median; the first event sits a few milliseconds off, and so would every event if nothing
    // aligned.
    const std::vector<long>& allowed = GetParam().ticks_per_event;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), ticks_per_event), allowed.end())
        << ticks_per_event;
    // On the tick boundary (0 and 100 percent) a scan starts about when its event comes, on
    // either side of it, so single periods count 0 or 2 as well: the whole window counts one
    // scan per tick there, within a quarter, where a lost or an added tick at every event would
    // be all or twice. (When the scan of the tick just due takes its expiry between the
    // alignment's reading and its re-arm, the re-arm's expiry at once adds a scan: a few in 40
    // under ThreadSanitizer, about one in ten under Wine.)
    const long scans = scans_between(events[begin - 1], events[end - 1]);
    const long periods = static_cast<long>(counts.size());
    const long expected_scans = periods * ticks_per_event;
    EXPECT_LE(std::abs(scans - expected_scans), std::max(2L, expected_scans / 4))
        << scans << " in " << periods;
    if (kPhasePercent != 0 && kPhasePercent != 100) {
        EXPECT_GE(in_step * 4, static_cast<long>(counts.size()) * 3);
    }
    EXPECT_LT(median_abs, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Events, AlignModule,
                         ::testing::Values(Case{"Every100msAtTheMiddle", 100ms, 50, {4, 5}},
                                           Case{"Every21msAtTheStart", 21ms, 0, {1}},
                                           Case{"Every21msAtTheEnd", 21ms, 100, {1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
