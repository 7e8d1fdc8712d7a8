// Tick alignment: locks the base tick to an external periodic event that a host thread reports.
//
// A series of calls with a negative argument measures the event's period (calibration); every
// later call with a non-negative argument re-arms the tick timer so that the event falls at that
// percentage of the tick. Two modes follow from the measured period Tsync: at least one base tick
// (Nticks > 0), the remainder and the phase error are spread over the Nticks ticks of one event
// period; shorter, each tick is stretched to a whole number of event periods and only the first
// event after each new tick aligns.
//
// The phase error is taken to the nearest point of the wanted phase: an event at the boundary of
// two ticks is as near to the one as to the other, and whether the stamp read for it is that of the
// tick before or of the tick just due depends on which of the two threads ran first. Taken from the
// tick before, a phase of 0 would count the event a whole tick late and push the tick that is due
// a whole period on, at every event, so that hardly a scan ran (a phase of 100 would add a tick
// instead). Reduced to at most half a period either way, it never moves a tick by a whole period.
//
// align_tick runs on the caller's thread, one call at a time; its state below is touched by that
// thread only. __tick and __CURRENT_TIME come from plc::read_scan_stamp, which gives both of one
// scan without the PLC thread ever waiting.
//
// The arithmetic keeps the signedness of each step as the behaviour requires (some divisions are
// signed, some unsigned); every conversion between the two is written out. Sums and products are
// taken modulo 2^64 where the operands are unsigned, so nothing overflows into undefined
// behaviour.
#include "runtime/align.h"

#include "platform/platform.h"
#include "runtime/internal/align.h"
#include "runtime/internal/lifecycle.h"
#include "runtime/lifecycle.h"

namespace {

constexpr int32_t kNotCalibrated = -1;
constexpr int32_t kCalibrated = -2;
constexpr int64_t kNsPerSecond = 1000000000;
// since_tick is a signed 32-bit count: an event this far or farther from the start of the current
// tick (the runtime not scanning, a stale stamp, the wall clock moved) gives no phase at all.
constexpr int64_t kSinceTickLimit = 2147483647;

int32_t calibration_count = kNotCalibrated;
plc::timespec cal_begin = {0, 0};
int64_t Tsync = 0;
int32_t Nticks = 0;
int64_t FreqCorr = 0;
uint32_t last_tick = 0;

int64_t ns_between(const plc::timespec& from, const plc::timespec& to) {
    return (int64_t{to.tv_sec} - int64_t{from.tv_sec}) * kNsPerSecond +
           (int64_t{to.tv_nsec} - int64_t{from.tv_nsec});
}

// A start replaces a base tick of 0 the same way; align_tick may run before any start.
uint64_t base_tick() {
    return common_ticktime__ != 0 ? common_ticktime__ : plc::kZeroTicktimeReplacement;
}

void calibration_event() {
    if (calibration_count == kCalibrated) calibration_count = kNotCalibrated;
    if (calibration_count == kNotCalibrated) PLC_GetTime(&cal_begin);
    calibration_count += 1;
}

// Ends the calibration at this call's first clock reading. False when the measured period is zero
// or negative (every event within one clock step, or the wall clock set back): that measurement
// is discarded and the module is not calibrated.
bool end_calibration(uint64_t ticktime) {
    plc::timespec end;
    PLC_GetTime(&end);
    const int64_t elapsed = ns_between(cal_begin, end);
    const int64_t periods = int64_t{calibration_count} + 1;
    const int64_t measured = elapsed / periods;  // signed, toward zero
    if (measured <= 0) {
        calibration_count = kNotCalibrated;
        return false;
    }
    Tsync = measured;
    const uint64_t period = static_cast<uint64_t>(Tsync);
    // The low 32 bits of the unsigned quotient, read as signed.
    Nticks = static_cast<int32_t>(static_cast<uint32_t>(period / ticktime));
    if (Nticks > 0) {
        FreqCorr = static_cast<int64_t>(period % ticktime);
    } else {
        // ticktime + FreqCorr is the smallest whole multiple of Tsync from ticktime on: a base tick
        // that is already a whole number of event periods keeps its length.
        FreqCorr = (Tsync - static_cast<int64_t>(ticktime % period)) % Tsync;
    }
    calibration_count = kCalibrated;
    return true;
}

// `error` reduced by whole periods to the range (half - period, half], half being period / 2: at
// most half a period either way, and an error of exactly half a period kept as it is.
int64_t nearest(int64_t error, int64_t period) {
    const int64_t half = period / 2;
    int64_t reduced = error % period;  // toward zero: within (-period, period)
    if (reduced > half) reduced -= period;
    if (reduced <= half - period) reduced += period;
    return reduced;
}

void align(int32_t phase_percent, uint64_t ticktime) {
    plc::timespec now;
    PLC_GetTime(&now);
    uint32_t tick = 0;
    plc::timespec current = {0, 0};
    plc::read_scan_stamp(&tick, &current);

    const int64_t since = ns_between(current, now);
    if (since >= kSinceTickLimit || since <= -kSinceTickLimit) return;
    const int64_t since_tick = static_cast<int32_t>(since);

    uint64_t next_tick = 0;
    uint64_t timer_period = 0;
    if (Nticks > 0) {
        const int64_t ticks = int64_t{Nticks};
        const uint64_t corrected_tick = ticktime + static_cast<uint64_t>(FreqCorr / ticks);
        // The wanted position: product in 64 bits, divided as unsigned.
        const uint64_t wanted = static_cast<uint64_t>(phase_percent) * corrected_tick / 100;
        const int64_t phase_error =
            nearest(static_cast<int64_t>(static_cast<uint64_t>(since_tick) - wanted),
                    static_cast<int64_t>(corrected_tick));
        next_tick = ticktime + static_cast<uint64_t>((phase_error + FreqCorr) / ticks);
        // A single tick per event period takes the frequency correction only.
        timer_period = Nticks == 1 ? corrected_tick : next_tick;
    } else {
        if (tick <= last_tick) return;  // no new tick since the last alignment
        last_tick = tick;
        const int64_t product = static_cast<int64_t>(static_cast<uint64_t>(phase_percent) *
                                                     static_cast<uint64_t>(Tsync));
        const int64_t phase_error = nearest(since_tick + product / int64_t{-100}, Tsync);
        next_tick = ticktime + static_cast<uint64_t>(phase_error) + static_cast<uint64_t>(FreqCorr);
        timer_period = next_tick;
    }
    // The next tick starts next_tick after the start of the current one.
    PLC_SetTimer(next_tick - static_cast<uint64_t>(since_tick), timer_period);
}

}  // namespace

extern "C" {

void align_tick(int32_t phase_percent) {
    if (phase_percent < 0) {
        calibration_event();
        return;
    }
    if (calibration_count == kNotCalibrated) return;
    const uint64_t ticktime = base_tick();
    if (calibration_count >= 0 && !end_calibration(ticktime)) return;
    align(phase_percent, ticktime);
}

}  // extern "C"

namespace plc {

align_state get_align_state() {
    return align_state{calibration_count, cal_begin, Tsync, Nticks, FreqCorr, last_tick};
}

void set_align_state(const align_state& state) {
    calibration_count = state.calibration_count;
    cal_begin = state.cal_begin;
    Tsync = state.Tsync;
    Nticks = state.Nticks;
    FreqCorr = state.FreqCorr;
    last_tick = state.last_tick;
}

}  // namespace plc
