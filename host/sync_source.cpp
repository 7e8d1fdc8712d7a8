/*
 * Sends align_tick events in a series whose counter decides what each one means: the first ten
 * carry -1, later ones the phase. Either the thread of start() or an outside caller drives send(),
 * but not both together, because the counter is loaded and stored in separate steps.
 */
#include "host/sync_source.h"

#include <chrono>

#include "host/events.h"
#include "host/stoppable.h"

namespace host {

SyncSource::SyncSource(const ModuleApi& api, Output& output, int period_ms, int phase_percent)
    : api_(api), output_(output), period_ms_(period_ms), phase_percent_(phase_percent) {}

void SyncSource::start() {
    announce();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void SyncSource::announce() {
    output_.emit(event::Sync{.period_ms = period_ms_,
                             .phase = phase_percent_,
                             .calibration_events = kCalibrationEvents});
}

void SyncSource::send() {
    uint64_t sent = events_.load(std::memory_order_relaxed);
    bool calibrating = sent < static_cast<uint64_t>(kCalibrationEvents);
    api_.align_tick(calibrating ? -1 : phase_percent_);
    events_.store(sent + 1, std::memory_order_relaxed);
    // True once, for the eleventh event (sent is 10), the first that carried the phase.
    if (sent == static_cast<uint64_t>(kCalibrationEvents))
        output_.emit(event::SyncAligned{.period_ms = period_ms_, .phase = phase_percent_});
}

void SyncSource::stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void SyncSource::run(const std::stop_token& stop) {
    // An absolute schedule (first + k * period): late wake-ups do not shift later events.
    auto next = std::chrono::steady_clock::now();
    while (sleep_until(stop, next)) {
        send();
        next += std::chrono::milliseconds(period_ms_);
    }
}

}  // namespace host
