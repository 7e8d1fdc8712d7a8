#include "host/sync_source.h"

#include <chrono>
#include <string>

namespace host {

SyncSource::SyncSource(const ModuleApi& api, Output& output, int period_ms, int phase_percent)
    : api_(api), output_(output), period_ms_(period_ms), phase_percent_(phase_percent) {}

SyncSource::~SyncSource() {
    stop();
}

void SyncSource::start() {
    output_.emit(Event("sync")
                     .number("period_ms", period_ms_)
                     .number("phase", phase_percent_)
                     .number("calibration_events", kCalibrationEvents),
                 "sync: " + std::to_string(kCalibrationEvents) + " calibration events every " +
                     std::to_string(period_ms_) + " ms, then alignment at " +
                     std::to_string(phase_percent_) + " % of the tick");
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
            output_.emit(Event("sync_aligned").number("phase", phase_percent_),
                         "sync: calibrated; aligning every " + std::to_string(period_ms_) + " ms");
        }
        guard.lock();
        next += std::chrono::milliseconds(period_ms_);
    }
}

}  // namespace host
