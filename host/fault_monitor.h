// Follows the run-time faults of the module's program (runtime/faults.h) through its extension,
// where it has it: reports each place's first fault of the run as an event, and gives the counts
// of the places that have faulted for stats. Polled on a thread of its own, or by a virtual run
// between two scans, and once more after the stop. A module without the extension has no faults
// to report; stats then says so.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/events.h"
#include "host/module.h"
#include "host/output.h"

namespace host {

class FaultMonitor {
  public:
    // Reads the module's places (constant for its life); after startPLC, whose start sets the
    // counts to 0.
    FaultMonitor(const ModuleApi& api, Output& output);
    ~FaultMonitor();

    // Polls every 50 ms on a thread of its own until stop().
    void start();
    // Ends the thread, then polls once more.
    void stop();
    // Reports the places that faulted since the last poll, in their order (file, line, column).
    void poll();

    // The places and the counts of those that have faulted, asked for now; none without the
    // extension. Any thread.
    std::optional<event::Stats::Faults> stats() const;

  private:
    // The counts of every place, in the module's order.
    std::vector<quenbar_fault_count> counts() const;
    event::FaultAt at(uint32_t place, const quenbar_fault_count& count) const;

    const ModuleApi& api_;
    Output& output_;
    std::vector<quenbar_fault_place> places_;
    std::vector<uint32_t> order_;  // the places by file, line and column
    std::mutex lock_;              // poll() of the thread and of the stop
    uint32_t faulted_ = 0;         // places reported
    std::vector<bool> reported_;
    std::jthread thread_;
};

}  // namespace host
