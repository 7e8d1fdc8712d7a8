// The scans of a virtual run (--virtual). plc-run's main thread runs them one by one through the
// module's extension (platform/virtual/virtual_time.h) and does between two scans, in a fixed
// order, what the threads of a real run do at their own pace, so that two runs with the same
// options print the same lines:
//   1. it takes the scan's sample and prints the watched variables that changed (host/watcher.h);
//   2. it waits until the module has settled: the Python worker has answered the request that the
//      scan handed it and waits for the next one (so a reply is published by the scan after the one
//      that sent the request);
//   3. it prints what the worker printed meanwhile, which was held back until now: first what came
//      on standard output (from Python code or the module), then the Python replies;
//   4. it polls the log rings and the run-time faults, and once a second of virtual time the
//      retain store's failures;
//   5. it sends the synchronisation events whose instants come before the next scan, each at its
//      instant of virtual time (the clock is moved there first); an event at the very instant of a
//      scan comes after that scan;
//   6. it ends the run when the scans of --scans have run, when the next scan would come after the
//      time of --seconds (virtual time), or on SIGINT, SIGTERM or the console's quit, which it
//      looks for every few milliseconds of real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/fault_monitor.h"
#include "host/log_printer.h"
#include "host/module.h"
#include "host/module_output.h"
#include "host/output.h"
#include "host/retain_files.h"
#include "host/stop_signal.h"
#include "host/sync_source.h"
#include "host/watcher.h"

namespace host {

class VirtualScans {
  public:
    struct Parts {
        const ModuleApi& api;
        StopSignal& stop_signal;
        uint32_t waiters;  // host threads that wait in the module between scans
        Watcher* watcher = nullptr;
        StdoutCapture* capture = nullptr;
        HeldOutput* captured = nullptr;  // where the capture's lines wait
        HeldOutput* python = nullptr;    // the Python worker's
        LogPrinter* log = nullptr;
        FaultMonitor* faults = nullptr;
        RetainMonitor* retain = nullptr;  // polled once a second of virtual time
        SyncSource* sync = nullptr;
        int sync_period_ms = 0;
        uint32_t max_scans = 0;         // --scans; 0: none
        std::optional<double> seconds;  // --seconds, of virtual time
    };

    explicit VirtualScans(Parts parts);

    // After startPLC, once the host's threads have started: declares how many of them wait in the
    // module between scans, waits until they do, and prints what they held. False when the run
    // ends first.
    bool begin();
    // Runs `count` scans (none: as many as the run's limits let), each with what follows it
    // (above); `until`, asked after each scan, ends them early. False when the run ends first,
    // for the reason that stop_reason() gives.
    bool run(std::optional<uint64_t> count, const std::function<bool()>& until = {});
    // Prints what the host's threads hold, in the order above, then the log's new messages.
    // Between scans (after a console command too) and after the stop.
    void release();
    // Before stopPLC: the final scan's sample needs a thread that waits for it; the stop waits for
    // it like for the other host threads (platform/virtual/virtual_time.h), once they are all back
    // in the module. When they are not within 2 s (Python code that runs on), the final scan waits
    // for none of them.
    void prepare_stop();

    const std::optional<std::string>& stop_reason() const { return stop_reason_; }
    // The virtual clock, ns since 1970.
    int64_t now() const;

  private:
    // Step 2; false when a stop came first.
    bool settle();
    // Steps 3 and 4; `drain`: read standard output's pipe first (it has nothing new unless Python
    // answered or the module printed, which it does only when an event re-armed its timer and
    // that failed).
    void release(bool drain);
    // Whether SIGINT, SIGTERM or a quit has come, looked at when a few ms of real time passed.
    bool stop_came(bool now);

    Parts parts_;
    uint64_t scans_ = 0;
    int64_t end_ns_ = -1;        // with --seconds: no scan after this instant
    int64_t next_event_ = -1;    // the next synchronisation event's instant
    bool event_sent_ = false;    // since the last release
    int64_t retain_polled_ = 0;  // when the retain failures were last polled
    std::optional<std::string> stop_reason_;
    std::chrono::steady_clock::time_point looked_;  // when stop_came last looked
};

}  // namespace host
