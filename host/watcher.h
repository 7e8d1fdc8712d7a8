// The watcher: the host's debugger thread. It takes the module's samples (GetDebugData, then
// FreeDebugData) in a loop, decodes them and prints each watched variable when its value changes.
//
// A sample holds the debug copies of every registered entry (watched, forced, or waited for by
// the console) in table order, so the thread must know the set that was registered when the
// sample was filled. It therefore changes registrations itself, and only while it holds a sample:
// the PLC thread fills no new sample until FreeDebugData, so every later sample was filled with
// the new set. Other threads hand it requests and wait until they are applied, at the latest with
// the next sample, one tick later.
//
// In a virtual run the thread that runs the scans takes each scan's sample itself, right after the
// scan (take_sample), so every sample is decoded, and requests are applied at once on the thread
// that makes them, between two scans; the scan that follows fills its sample with the new set. The
// sample is there without a wait: debugging is on, the last sample was given back and nobody holds
// the debug section, so every scan fills and announces one. The final scan's sample comes during
// stopPLC, so for the stop a thread waits for it (start_for_stop).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/module.h"
#include "host/output.h"
#include "host/value.h"
#include "host/variable_list.h"

namespace host {

// One watched variable's copy in a sample.
struct SampledValue {
    uint32_t number;
    const uint8_t* bytes;
    uint32_t size;
};

class Watcher {
  public:
    // Sees every decoded sample: its tick and the copies of the watched variables, on the thread
    // that decodes it (the watcher thread; in a virtual run the one that drives the scans), so it
    // must be quick and must not call the watcher.
    using SampleListener = std::function<void(uint32_t tick, const std::vector<SampledValue>&)>;

    // `between_scans`: a virtual run (see above).
    Watcher(const ModuleApi& api, const std::vector<Variable>& variables, Output& output,
            bool between_scans = false);
    ~Watcher();

    // Before startPLC, on the starting thread: no PLC thread exists yet.
    void force_before_start(const Variable& variable, const Value& value);
    void watch_before_start(const Variable& variable);
    // Right after startPLC: the start's initialisation rewrote every cell, so the forced values
    // are written again, with the registrations, inside suspendDebug(0)/resumeDebug; then the
    // thread starts taking samples (not in a virtual run).
    void start();
    // In a virtual run, right after a scan: decodes its sample. False when there was none (the
    // runtime stopped).
    bool take_sample();
    // In a virtual run, before stopPLC: a thread waits in GetDebugData for the final scan's sample
    // and the stop's empty one, and ends once the stop has closed the semaphores.
    void start_for_stop();
    // Before stopPLC: the thread ends with the next sample (the final scan's, or the stop's empty
    // one), and waiting requests are refused.
    void stopping();
    void join();
    // Whether stopping() was called.
    bool ending() const { return stop_.stop_requested(); }

    // A change of what is watched, forced or registered, made on the watcher thread.
    using Change = std::function<void()>;
    Change watch_change(const Variable& variable);
    // Stops printing the variable; it stays registered (the module has no single release) until
    // a release.
    Change unwatch_change(const Variable& variable);
    Change force_change(const Variable& variable, const Value& value);
    Change release_change();
    // The change that carries out a checked request (host/commands.h).
    Change change(const Command& command);
    // Applies the changes in their order, all together before the same scan; returns once they
    // have been applied, false when the run ends first.
    bool apply(std::vector<Change> changes);
    // One request; the same as apply() of its change.
    bool run(const Command& command) { return apply({change(command)}); }
    // Waits until a sample taken from now on shows `variable` at `value` (registering it for
    // sampling when it is not). False on time-out, when the run ends or `interrupt` is stopped.
    bool wait_for_value(const Variable& variable, const Value& value,
                        std::chrono::milliseconds timeout, const std::stop_token& interrupt = {});
    // In a virtual run, between scans: registers `variable` for sampling when it is not, so that
    // the samples from the next scan on show it.
    void sample(const Variable& variable);
    // Whether the latest sample showed `variable` at `value` (false when none did).
    bool shows(const Variable& variable, const Value& value);

    uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
    // Before start().
    void set_sample_listener(SampleListener listener) { sample_listener_ = std::move(listener); }

    uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }
    uint64_t undecodable() const { return undecodable_.load(std::memory_order_relaxed); }

  private:
    void run(const std::stop_token& stop);
    bool request(std::function<void()> change);
    void apply_requests();
    // `last`: the run is stopping, so an empty sample is the stop's.
    void decode(uint32_t tick, const uint8_t* bytes, uint32_t size, bool last);
    void print_force(const Variable& variable, const Value& value);
    void print_watch(const Variable& variable);
    // A value as a sample carries it, which is what a comparison sees: for a STRING its length
    // byte and characters.
    static Value as_sampled(int32_t type_code, const Value& value);
    // Whether the latest sample holds variable `number` at `wanted`. lock_ held.
    bool latest_is(uint32_t number, const Value& wanted) const;

    const ModuleApi& api_;
    const std::vector<Variable>& variables_;
    Output& output_;
    SampleListener sample_listener_;
    std::vector<SampledValue> sampled_;  // the listener's argument, reused
    const bool between_scans_;

    // The sets, indexed by variable number. Changed before the start by the starting thread and
    // afterwards only by the watcher thread (in a virtual run: by the thread that drives the scans,
    // between two of them).
    std::vector<bool> watched_;
    std::vector<bool> registered_;  // FLAG_DEBUG set by this host
    std::vector<std::optional<Value>> forced_;
    std::vector<std::optional<Value>> printed_;  // last value printed per watched variable
    // Where each registered variable's copy lies in the sample being decoded.
    struct Copy {
        uint32_t number;
        uint32_t offset;
        uint32_t size;
    };
    std::vector<Copy> copies_;  // the decoding thread's

    std::mutex lock_;
    std::condition_variable_any changed_;          // waits end also on a stop request
    std::vector<std::function<void()>> requests_;  // applied on the watcher thread
    uint64_t requested_ = 0;                       // requests handed in
    uint64_t applied_ = 0;                         // requests applied
    uint64_t sample_count_ = 0;                    // samples decoded
    std::vector<uint8_t> latest_sample_;           // the latest sample, whole
    std::vector<Copy> latest_copies_;              // and where its copies lie

    std::atomic<uint64_t> samples_{0};
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> undecodable_{0};
    std::jthread thread_;
    // The thread's stop state (taken from it at start()), shared with the threads whose requests
    // wait: stopping() ends the thread's loop and every wait. A virtual run's own.
    std::stop_source stop_;
};

}  // namespace host
