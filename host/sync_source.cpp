#include "host/sync_source.h"

#include <chrono>

#include "host/events.h"

namespace host {

SyncSource::SyncSource(const ModuleApi& api, Output& output, int period_ms, int phase_percent)
    : api_(api), output_(output), period_ms_(period_ms), phase_percent_(phase_percent) {}

SyncSource::~SyncSource() {
    stop();
}

void SyncSource::start() {
    output_.emit(event::Sync{.period_ms = period_ms_,
                             .phase = phase_percent_,
                             .calibration_events = kCalibrationEvents});
    thread_ = std::thread([this] { run(); });
}

void SyncSource::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyncSource::run() {
    // An absolute schedule (first + k * period): late wake-ups do not shift later events.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    for (uint64_t event = 0;; ++event) {
        if (wake_.wait_until(guard, next, [this] { return stopping_; })) return;
        guard.unlock();
        bool calibrating = event < static_cast<uint64_t>(kCalibrationEvents);
        api_.align_tick(calibrating ? -1 : phase_percent_);
        events_.fetch_add(1, std::memory_order_relaxed);
        if (event == static_cast<uint64_t>(kCalibrationEvents)) {
            output_.emit(event::SyncAligned{.period_ms = period_ms_, .phase = phase_percent_});
        }
        guard.lock();
        next += std::chrono::milliseconds(period_ms_);
    }
}

}  // namespace host
