// The synchronisation source: calls align_tick from a thread of its own on a steady schedule, as
// a host that observes an external periodic event would: ten calibration events, then one
// alignment event per period at the chosen phase. In a virtual run the run itself sends the events
// at their instants of virtual time (send), between the scans.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/module.h"
#include "host/output.h"

namespace host {

class SyncSource {
  public:
    static constexpr int kCalibrationEvents = 10;

    SyncSource(const ModuleApi& api, Output& output, int period_ms, int phase_percent);

    // After startPLC. align_tick must not overlap startPLC or stopPLC, so stop() comes first.
    void start();
    // Says what the source will do (start() does that too).
    void announce();
    // One event, the next in the series: a calibration event or an alignment.
    void send();
    // Ends the thread; also when the object goes.
    void stop();

    uint64_t events() const { return events_.load(std::memory_order_relaxed); }

  private:
    void run(const std::stop_token& stop);

    const ModuleApi& api_;
    Output& output_;
    int period_ms_;
    int phase_percent_;
    std::atomic<uint64_t> events_{0};  // written by one thread at a time: the one that sends
    std::jthread thread_;
};

}  // namespace host
