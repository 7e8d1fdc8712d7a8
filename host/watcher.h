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
//
// What is watched belongs to whoever asked: plc-run's own watches (--watch, the console) are
// printed; the pages' are only handed to the sample listener (the live page's feed), which gets
// every variable that either watches.
//
// The debugger has one operation that releases: every force and registration at once
// (ResetDebugVariables). The release of one variable's force therefore releases all and registers
// the rest again at once, the forces first, right after a sample (between two scans unless the
// host is held up for most of a tick): the other forced variables are unforced only for the
// moments between the two calls. A set (set_change) writes a value once, without a write
// operation of its own: it forces the value, holds the force until a sample shows that one whole
// scan has run with it (a scan that began after the force: the second sample after it; in a
// virtual run the next scan's), and then releases it as above, so the program sees the value for
// at least one whole scan and may assign it from the next scan on; the variable is never left
// forced. The request is answered once the set has been taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
    void set_before_start(const Variable& variable, const Value& value);
    void watch_before_start(const Variable& variable);
    // Right after startPLC: the start's initialisation rewrote every cell, so the forced and set
    // values are written again, with the registrations, inside suspendDebug(0)/resumeDebug; then
    // the thread starts taking samples (not in a virtual run).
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

    // A change of what is watched, forced or registered, made on the watcher thread; what went
    // wrong, or nothing.
    using Change = std::function<std::string()>;
    // `asker`: whose watch (host/commands.h): the pages' is not printed.
    Change watch_change(const Variable& variable, Asker asker);
    // Ends the asker's watch; the variable stays registered (the module has no single release)
    // until a release.
    Change unwatch_change(const Variable& variable, Asker asker);
    Change force_change(const Variable& variable, const Value& value);
    // Writes the value once (see above); a force of the variable ends with it.
    Change set_change(const Variable& variable, const Value& value);
    // Every force and registration.
    Change release_change();
    // The variable's force (see above); an error when it is not forced.
    Change release_change(const Variable& variable);
    // Prints every current force.
    Change forces_change();
    // The change that carries out a checked request (host/commands.h).
    Change change(const Command& command);
    // Applies the changes in their order, all together before the same scan; returns once they
    // have been applied (and the sets among them taken), with the errors of those that went wrong
    // in their order; nullopt when the run ends first.
    std::optional<std::vector<std::string>> apply(std::vector<Change> changes);
    // One request: nullopt when the run ends first, else its error or "".
    std::optional<std::string> run(const Command& command);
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
    // A set whose force is held until a whole scan has run with it.
    struct Setting {
        uint32_t number;
        Value value;
        int samples_left;     // until it is taken
        uint64_t request;     // whose answer waits for it; 0: none
        bool was_registered;  // before the set: whether it stays registered after it
    };
    struct Request {
        uint64_t id;
        std::vector<Change> changes;
    };

    void run(const std::stop_token& stop);
    std::optional<std::vector<std::string>> request(std::vector<Change> changes);
    void apply_requests();
    // The sets of which a sample has shown a whole scan: released, and their requests answered.
    void take_sets(uint32_t tick);
    // Ends a set's hold on its request.
    void unhold(uint64_t request);
    void finish(uint64_t request, std::vector<std::string> errors);
    // Ends the set of `number`, if one is held, without a report: a force or release replaced it.
    void drop_set(uint32_t number);
    // After ResetDebugVariables: registers what is still wanted, the forced and set values first.
    void register_again();
    // `last`: the run is stopping, so an empty sample is the stop's.
    void decode(uint32_t tick, const uint8_t* bytes, uint32_t size, bool last);
    void print_force(const Variable& variable, const Value& value);
    bool watched(uint32_t number) const { return printing_[number] || paging_[number]; }
    // A value as a sample carries it, which is what a comparison sees: for a STRING its length
    // byte and characters.
    static Value as_sampled(int32_t type_code, const Value& value);
    // Whether the latest sample holds variable `number` at `wanted`. lock_ held.
    bool latest_is(uint32_t number, const Value& wanted) const;
    Change register_change(const Variable& variable);

    const ModuleApi& api_;
    const std::vector<Variable>& variables_;
    Output& output_;
    SampleListener sample_listener_;
    std::vector<SampledValue> sampled_;  // the listener's argument, reused
    const bool between_scans_;

    // The sets, indexed by variable number. Changed before the start by the starting thread and
    // afterwards only by the watcher thread (in a virtual run: by the thread that drives the scans,
    // between two of them).
    std::vector<bool> printing_;    // watched by plc-run's own user: printed
    std::vector<bool> paging_;      // watched by the pages
    std::vector<bool> registered_;  // FLAG_DEBUG set by this host
    std::vector<std::optional<Value>> forced_;
    std::vector<std::optional<Value>> printed_;  // last value printed per watched variable
    std::vector<Setting> setting_;               // the sets not yet taken
    // The watcher thread's: the request whose changes run, and the sets that hold a request.
    uint64_t current_request_ = 0;
    std::map<uint64_t, size_t> holds_;
    std::map<uint64_t, std::vector<std::string>> held_errors_;
    // Where each registered variable's copy lies in the sample being decoded.
    struct Copy {
        uint32_t number;
        uint32_t offset;
        uint32_t size;
    };
    std::vector<Copy> copies_;  // the decoding thread's

    std::mutex lock_;
    std::condition_variable_any changed_;  // waits end also on a stop request
    std::vector<Request> requests_;        // applied on the watcher thread
    uint64_t requested_ = 0;               // requests handed in
    // The answers of requests whose changes have run (and whose sets were taken), by request.
    std::map<uint64_t, std::vector<std::string>> finished_;
    uint64_t sample_count_ = 0;           // samples decoded
    std::vector<uint8_t> latest_sample_;  // the latest sample, whole
    std::vector<Copy> latest_copies_;     // and where its copies lie

    std::atomic<uint64_t> samples_{0};
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> undecodable_{0};
    std::jthread thread_;
    // The thread's stop state (taken from it at start()), shared with the threads whose requests
    // wait: stopping() ends the thread's loop and every wait. A virtual run's own.
    std::stop_source stop_;
};

}  // namespace host
