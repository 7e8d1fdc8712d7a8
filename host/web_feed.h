// The live page's data: turns what happens in the run into the messages of the page's protocol
// (web/README.md) and serves the pages' requests.
//
// The watcher hands it every sample, and Output every forwarded event (force, watch, log, ...,
// typed), on their own threads; both only append to an inbox under a short lock, the event as its
// JSON line for the pages and what it changes in the model. The feed's own thread, the publisher,
// takes the inbox every 50 ms, keeps the model that snapshots are made of (variables, what is
// watched and forced, the latest values, the newest log lines, the latest statistics), and hands
// the messages to the web server, which queues them per page without waiting for any browser.
// Because one thread both applies changes and makes snapshots, a page's snapshot and the changes
// after it always fit together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/events.h"
#include "host/value.h"
#include "host/variable_list.h"
#include "host/watcher.h"
#include "host/web_server.h"

namespace host {

class WebFeed {
  public:
    struct Sources {
        std::string module;
        std::vector<std::string> files;  // the program's source files, in their order
        // The PLC clock of a scan, ns since 1970, asked right after its sample; nullopt when it
        // cannot be told.
        std::function<std::optional<int64_t>(uint32_t tick)> clock_at;
        uint64_t tick_ns = 0;
        const std::vector<Variable>* variables = nullptr;
        const Commands* commands = nullptr;  // checks the pages' requests
        Watcher* watcher = nullptr;
        // The run's state and cycle statistics, as the JSON line of the stats event whose
        // faulted places take at most the bytes given (Stats::json); any thread.
        std::function<std::string(size_t fault_bytes)> stats;
        // Starts the cycle statistics afresh; false with a message when the module cannot.
        std::function<bool(std::string& error)> reset_stats;
    };

    WebFeed(Sources sources, WebServer& server);
    ~WebFeed();

    // Hooks, each on the thread that produces the thing.
    void on_sample(uint32_t tick, const std::vector<SampledValue>& values);
    // An event of the run that the pages follow (Output's listener).
    void on_event(const event::Forwarded& event);
    void resync_wanted();
    // A page's request (see the protocol); returns the result message.
    std::string handle_request(const std::string& text, bool control);

    void start();
    // Publishes what is pending and the stop event (its JSON line; none when empty), then stops
    // the server. Once; later calls do nothing.
    void stop(const std::string& stop_event);

    uint64_t inbox_overflows() const { return inbox_overflows_; }

  private:
    struct Pending {
        // fault, io: a new fault, a change of the process image's peers (io_device, modbus),
        // passed on as they are; the snapshot's stats carry their state.
        enum class Kind { sample, log, watch, unwatch, force, release, fault, io };
        Kind kind = Kind::sample;
        uint32_t tick = 0;
        std::optional<int64_t> time_ns;                      // a sample's PLC clock
        std::vector<uint8_t> bytes;                          // a sample's copies, back to back
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // number, size
        std::string event;                                   // an event's JSON line
        uint32_t number = 0;                                 // the variable of a change
        bool one = false;                                    // a release of one variable
        std::string forced;                                  // a force's value as JSON
    };

    void run(const std::stop_token& stop);
    void publish(std::vector<Pending>& items);
    // What an event changes in the model.
    void apply_event(const Pending& item);
    // The snapshots' heads and parts that are due (web/README.md).
    void send_snapshots();
    std::string stats_message() const;
    // Appends variables from `from` on to a part, within `budget` bytes (at least one variable
    // when `at_least_one`), and the part's end; the first variable of the next part, or
    // WebServer::kComplete.
    size_t add_variables(std::string& out, size_t from, size_t budget, bool at_least_one) const;
    std::string variable_json(const Variable& variable) const;
    // A request to watch or unwatch what a name denotes, a variable or a group.
    std::string watch_request(const nlohmann::json& id, const std::string& op,
                              const std::string& name);
    std::string value_json(uint32_t number, const uint8_t* bytes, uint32_t size) const;

    Sources sources_;
    WebServer& server_;
    std::string run_id_;

    std::mutex inbox_lock_;
    std::vector<Pending> inbox_;
    std::condition_variable_any wake_stop_;  // ends the publisher's wait on a stop request
    bool resync_ = false;
    uint64_t inbox_overflows_ = 0;

    // The model, the publisher's alone.
    std::vector<bool> watched_;
    std::vector<std::string> forced_;  // JSON value; "" when not forced
    std::vector<std::optional<Value>> latest_;
    std::vector<bool> forcible_;  // by a page
    uint32_t latest_tick_ = 0;
    // The PLC clock of a sampled scan: the time of every tick follows from it and the base tick.
    std::optional<std::pair<uint32_t, int64_t>> clock_;
    std::deque<std::string> log_;  // newest log, lost and log_reset messages
    size_t log_bytes_ = 0;
    std::string stats_;  // the latest stats message

    bool stopped_ = false;
    std::jthread thread_;  // the publisher
};

}  // namespace host
