/*
 * Takes samples and events from the threads that produce them, and turns them into JSON messages
 * that the web server pushes to the pages. Producers only append to an inbox; the publisher thread
 * swaps it out, updates its model item by item in arrival order, pushes the matching messages,
 * then the periodic stats, and last the snapshots that are due. Page requests take another path:
 * they are checked against Commands and handed to the Watcher without touching the model, which
 * changes only when the resulting event comes back through the inbox. start() has to come before
 * any snapshot is wanted, and stop() joins the publisher before it publishes the rest itself.
 */
#include "host/web_feed.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

#include "debugger/plc_debugger.h"
#include "host/enumerations.h"
#include "host/iec_literal.h"
#include "host/json.h"
#include "host/utf8.h"
#include "host/value_format.h"

namespace host {

namespace {

constexpr auto kPublishPeriod = std::chrono::milliseconds(50);
constexpr auto kStatsPeriod = std::chrono::seconds(1);
constexpr size_t kLogKept = 500;
constexpr size_t kLogKeptBytes = 1 << 20;  // and at most this much of them
// A samples message ends once it holds this much (a sample split across two messages comes with
// its tick in both), so that it fits the smallest part of a page's queue.
constexpr size_t kSamplesBytes = 4 << 10;
// How deep a request may nest: requests are flat objects.
constexpr size_t kMaxRequestDepth = 16;
// The publisher takes the inbox every 50 ms; this many items is seconds of a busy run.
constexpr size_t kInboxLimit = 20000;
// 2^53: up to this magnitude a double, the only kind of JavaScript number, holds every integer
// exactly.
constexpr uint64_t kExactInJavaScript = uint64_t{1} << 53;

// A comment as the page gets it: at most kCommentBytes, cut after a whole character and marked,
// so that a variable's entry stays far within a snapshot's part.
constexpr size_t kCommentBytes = 1000;
std::string page_comment(const std::string& comment) {
    if (comment.size() <= kCommentBytes) return comment;
    size_t end = 0;
    // Steps over whole characters and stops before the one that would cross the limit. With 998
    // ASCII bytes followed by a three-byte character, 998 + 3 exceeds 1000, so the cut is at 998;
    // the ellipsis then adds three bytes of its own.
    while (end < kCommentBytes) {
        size_t length = utf8_sequence_length(comment, end);
        if (length == 0) length = 1;  // a byte outside UTF-8 stands alone
        if (end + length > kCommentBytes) break;
        end += length;
    }
    return comment.substr(0, end) + "\xE2\x80\xA6";  // an ellipsis
}

// `id` is null, a number or a string: copying it never recurses.
std::string result(const nlohmann::json& id, const std::string& error) {
    // An empty error string is the sign of success throughout the request code, so `ok` is derived
    // from it and not passed separately.
    nlohmann::json out = {{"event", "result"}, {"id", id}, {"ok", error.empty()}};
    if (!error.empty()) out["error"] = error;
    // Error texts can quote what a page or the run supplied. With the default handler, dump throws
    // on invalid UTF-8; `replace` puts U+FFFD there instead.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The per-variable vectors are indexed by Variable::number, so the numbers must run from 0 to
// count - 1. "null" keeps stats_ valid JSON until start() fills it, since it is pasted unquoted
// into a snapshot's head.
WebFeed::WebFeed(Sources sources, WebServer& server)
    : sources_(std::move(sources)),
      server_(server),
      run_id_(generate_token().substr(0, 16)),
      stats_("null") {
    size_t count = sources_.variables->size();
    watched_.assign(count, false);
    forced_.assign(count, "");
    latest_.assign(count, std::nullopt);
    forcible_.assign(count, false);
    for (const Variable& variable : *sources_.variables)
        forcible_[variable.number] = sources_.commands->may_force(variable, Asker::page);
}

// thread_ is the last member and so is destroyed first, while the inbox and the model that its
// loop uses still exist. Items still pending are not published here; only stop() does that.
WebFeed::~WebFeed() = default;  // the publisher is asked to stop and joined

void WebFeed::on_sample(uint32_t tick, const std::vector<SampledValue>& values) {
    Pending item;
    item.kind = Pending::Kind::sample;
    item.tick = tick;
    // The clock is asked, and the values copied, before the lock is taken, so the publisher is not
    // held up by either.
    if (sources_.clock_at) item.time_ns = sources_.clock_at(tick);
    size_t bytes = 0;
    for (const SampledValue& value : values)
        bytes += value.size;
    item.bytes.reserve(bytes);
    item.entries.reserve(values.size());
    for (const SampledValue& value : values) {
        item.bytes.insert(item.bytes.end(), value.bytes, value.bytes + value.size);
        // Only number and size are kept. The publisher finds each value again by adding up the
        // sizes in the same order, so bytes and entries must be filled in step.
        item.entries.emplace_back(value.number, value.size);
    }
    std::lock_guard<std::mutex> guard(inbox_lock_);
    if (inbox_.size() >= kInboxLimit) {
        ++inbox_overflows_;
        resync_ = true;
        return;
    }
    inbox_.push_back(std::move(item));
}

void WebFeed::on_event(const event::Forwarded& forwarded) {
    Pending item;
    // Rendering happens on the producer's thread, before the lock. It also sets the kind, so an
    // event that is never rendered leaves item.event empty and is dropped below.
    auto render = [&](Pending::Kind kind, const auto& event) {
        item.kind = kind;
        item.event = event.render(Format::json);
    };
    std::visit(
        [&](const auto& wrapped) {
            // The variant holds reference wrappers, so the event is valid only during this call;
            // whatever the publisher needs later is copied into the item.
            const auto& event = wrapped.get();
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, event::Force>) {
                render(Pending::Kind::force, event);
                item.number = event.variable.number;
                // Stored as finished JSON because variable_json pastes it into the variable's
                // entry without quoting it again.
                item.forced = json_line(
                    json_variable_value(event.variable, event.value.data(),
                                        static_cast<uint32_t>(event.value.size()), nullptr));
            } else if constexpr (std::is_same_v<Event, event::Watch>) {
                render(Pending::Kind::watch, event);
                item.number = event.variable.number;
            } else if constexpr (std::is_same_v<Event, event::Unwatch>) {
                render(Pending::Kind::unwatch, event);
                item.number = event.variable.number;
            } else if constexpr (std::is_same_v<Event, event::Release>) {
                render(Pending::Kind::release, event);
                // A release without a variable means all of them; `one` tells the two apart, since
                // number 0 is a valid variable.
                item.one = event.variable != nullptr;
                if (item.one) item.number = event.variable->number;
            } else if constexpr (std::is_same_v<Event, event::Log>) {
                if (!event.held) render(Pending::Kind::log, event);  // held ones were shown
            } else if constexpr (std::is_same_v<Event, event::Fault>) {
                render(Pending::Kind::fault, event);  // a new page has it, or its count, from stats
            } else if constexpr (std::is_same_v<Event, event::IoDevice> ||
                                 std::is_same_v<Event, event::Modbus>) {
                render(Pending::Kind::io, event);
            } else {
                render(Pending::Kind::log, event);  // lost, log_reset
            }
        },
        forwarded);
    if (item.event.empty()) return;
    std::lock_guard<std::mutex> guard(inbox_lock_);
    // A change of what is watched or forced is never lost: the model must follow it. A fault and
    // the I/O's state are in the next stats too.
    if (inbox_.size() >= kInboxLimit &&
        (item.kind == Pending::Kind::log || item.kind == Pending::Kind::fault ||
         item.kind == Pending::Kind::io)) {
        ++inbox_overflows_;
        return;
    }
    inbox_.push_back(std::move(item));
}

void WebFeed::resync_wanted() {
    {
        // The flag is set under the lock that the publisher's wait uses. Otherwise the
        // notification could fall between its test of resync_ and its going to sleep, and the
        // snapshot would wait for the next period.
        std::lock_guard<std::mutex> guard(inbox_lock_);
        resync_ = true;
    }
    wake_stop_.notify_all();
}

std::string WebFeed::stats_message() const {
    // Half a snapshot part for the faulted places, so the head that carries the message fits
    // one part with the run's other fields, however many places have faulted.
    return sources_.stats(server_.part_bytes() / 2);
}

void WebFeed::start() {
    // Filled before the thread exists, so the first snapshot already carries real statistics and
    // no lock is needed for stats_.
    stats_ = stats_message();
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void WebFeed::stop(const std::string& stop_event) {
    if (stopped_) return;
    stopped_ = true;
    if (thread_.joinable()) {
        // The join must come before the publish below: afterwards no other thread uses the model,
        // and this one may take the publisher's place.
        thread_.request_stop();
        thread_.join();
    }
    std::vector<Pending> rest;
    {
        std::lock_guard<std::mutex> guard(inbox_lock_);
        // The publisher returns on a stop request without taking the inbox, so whatever arrived
        // since its last swap is still here.
        rest.swap(inbox_);
    }
    publish(rest);
    if (stop_event.empty()) {
        server_.stop(nullptr, 0);
    } else {
        server_.stop(std::make_shared<const std::string>(stop_event), 1000);
    }
}

void WebFeed::run(const std::stop_token& stop) {
    auto next_stats = std::chrono::steady_clock::now() + kStatsPeriod;
    std::vector<Pending> items;
    while (!stop.stop_requested()) {
        {
            std::unique_lock<std::mutex> guard(inbox_lock_);
            // Ends after the period, on a stop request, or at once when a resync is wanted. The
            // lock is released while waiting, so producers can append.
            wake_stop_.wait_for(guard, stop, kPublishPeriod, [this] { return resync_; });
            if (stop.stop_requested()) return;
            resync_ = false;
            items.clear();
            // Swapping keeps the lock short whatever the number of items, and hands the emptied
            // vector back to the producers with its capacity, so the two buffers take turns.
            items.swap(inbox_);
        }
        publish(items);
        if (std::chrono::steady_clock::now() >= next_stats) {
            // Advances from the planned time, not from now, so that late rounds do not add up to a
            // drift of the one-second rhythm.
            next_stats += kStatsPeriod;
            stats_ = stats_message();
            server_.push_all(std::make_shared<const std::string>(stats_));
        }
        // Comes after the items and the stats, so a snapshot describes the state that includes
        // everything pushed so far, and later messages are changes on top of it.
        send_snapshots();
    }
}

std::string WebFeed::value_json(uint32_t number, const uint8_t* bytes, uint32_t size) const {
    int32_t code = (*sources_.variables)[number].type_code;
    std::string text = json_line(json_value(code, bytes, size));
    uint32_t base = base_of(code);
    // 64-bit integers beyond what a JavaScript number holds exactly travel as digits.
    if ((base == kBaseLINT || base == kBaseULINT || base == kBaseLWORD) && size == 8) {
        uint64_t raw = 0;
        std::memcpy(&raw, bytes, 8);
        bool is_signed = base == kBaseLINT;
        // Negating in unsigned arithmetic also works for the lowest LINT: its raw value 2^63 gives
        // 2^63 again, where negating the signed value would overflow.
        uint64_t magnitude =
            is_signed && static_cast<int64_t>(raw) < 0 ? ~raw + 1 : raw;  // |value|
        // 9007199254740992 (2^53) still goes out as a number, 9007199254740993 as a quoted string.
        // A page must therefore accept both forms for these types.
        if (magnitude > kExactInJavaScript) text = "\"" + text + "\"";
    }
    return text;
}

void WebFeed::apply_event(const Pending& item) {
    switch (item.kind) {
        case Pending::Kind::log:
            log_bytes_ += item.event.size();
            log_.push_back(item.event);
            // Drops the oldest lines until both limits hold. log_bytes_ must stay the exact sum of
            // the kept sizes: the loop relies on it reaching 0 when the log is empty, which ends
            // it even after one line larger than the whole byte limit.
            while (log_.size() > kLogKept || log_bytes_ > kLogKeptBytes) {
                log_bytes_ -= log_.front().size();
                log_.pop_front();
            }
            break;
        case Pending::Kind::release:
            if (item.one) {
                forced_[item.number].clear();
                break;
            }
            for (std::string& forced : forced_)
                forced.clear();
            break;
        case Pending::Kind::watch:
            watched_[item.number] = true;
            break;
        case Pending::Kind::unwatch:
            watched_[item.number] = false;
            // Forgetting the value makes a snapshot show null for it, and makes the first sample
            // after a new watch count as a change even if the value is the same as before.
            latest_[item.number].reset();
            break;
        case Pending::Kind::force:
            forced_[item.number] = item.forced;
            break;
        case Pending::Kind::sample:
        case Pending::Kind::fault:
        case Pending::Kind::io:
            break;
    }
}

// Builds messages such as {"event":"samples","samples":[[7,3,1],[8,3,2]]}: each inner array is a
// tick followed by pairs of variable number and value. Only watched variables whose bytes differ
// from the latest ones are written, so a sample without changes is just its tick, [8].
void WebFeed::publish(std::vector<Pending>& items) {
    std::string samples;  // the open samples message
    auto flush = [&] {
        if (samples.empty()) return;
        samples += "]}";
        server_.push_all(std::make_shared<const std::string>(std::move(samples)));
        samples.clear();
    };
    for (Pending& item : items) {
        if (item.kind != Pending::Kind::sample) {
            // The open samples go out before the event, so pages see samples and events in the
            // order in which they entered the inbox.
            flush();
            apply_event(item);
            server_.push_all(std::make_shared<const std::string>(item.event));
            continue;
        }
        std::string head = "[" + std::to_string(item.tick);
        auto open_sample = [&] {
            // Leaves the sample's array open; its "]" is added after the last change or at a
            // split, and flush() closes the outer list and the object.
            samples += samples.empty() ? "{\"event\":\"samples\",\"samples\":[" : ",";
            samples += head;
        };
        if (samples.size() >= kSamplesBytes) flush();
        open_sample();
        latest_tick_ = item.tick;
        // Kept only from samples that could tell their time, so clock_ may belong to an earlier
        // tick than latest_tick_.
        if (item.time_ns) clock_.emplace(item.tick, *item.time_ns);
        size_t offset = 0;
        for (const auto& [number, size] : item.entries) {
            const uint8_t* bytes = item.bytes.data() + offset;
            // Advanced before any `continue`, or every value after a skipped one would be read
            // from the wrong place.
            offset += size;
            // A sample may still hold a variable whose unwatch has already been applied; storing
            // it would bring back the value that unwatch cleared. The range test must come first,
            // as it guards the index into watched_.
            if (number >= latest_.size() || !watched_[number]) continue;
            std::optional<Value>& latest = latest_[number];
            // The bytes are compared, not the values they stand for, so no decoding is needed for
            // unchanged variables.
            if (latest && latest->size() == size && std::memcmp(latest->data(), bytes, size) == 0)
                continue;
            latest = Value(bytes, bytes + size);
            std::string change =
                "," + std::to_string(number) + "," + value_json(number, bytes, size);
            if (samples.size() + change.size() > kSamplesBytes) {
                // The rest of this sample in the next message, under the same tick.
                samples += "]";
                flush();
                open_sample();
            }
            samples += change;
        }
        samples += "]";
    }
    flush();
}

std::string WebFeed::variable_json(const Variable& variable) const {
    uint32_t n = variable.number;
    // What the list says beyond the type, where it says it: the address, the comment, the
    // enumeration's names by their values.
    std::string details;
    const plc::VariableDetails& d = variable.details;
    // Address, comment and enumeration are left out when there is none, whereas `forced` and
    // `value` are always present and null when unset.
    if (!d.address.empty()) details += ",\"address\":" + json_string(d.address);
    if (!d.comment.empty())
        details += ",\"comment\":" + json_line(json_text(page_comment(d.comment)));
    if (d.enumeration) {
        Json values = Json::array();
        for (const auto& [name, value] : d.enumeration->values)
            values.push_back(Json::array({json_text(name), value}));
        details += ",\"enumeration\":" +
                   json_line(Json{{"name", json_text(d.enumeration->name)}, {"values", values}});
    }
    return "{\"number\":" + std::to_string(n) + ",\"name\":" + json_string(variable.path) +
           ",\"type\":" + json_string(type_name(variable.type_code)) + details +
           ",\"forcible\":" + (forcible_[n] ? "true" : "false") +
           ",\"watched\":" + (watched_[n] ? "true" : "false") +
           ",\"forced\":" + (forced_[n].empty() ? "null" : forced_[n]) + ",\"value\":" +
           (latest_[n]
                ? value_json(n, latest_[n]->data(), static_cast<uint32_t>(latest_[n]->size()))
                : "null") +
           "}";
}

// Expects `out` to end in an open "variables" array, and closes both the array and the object.
// Called with `from` at the end of the list, it adds no entry and reports completion.
size_t WebFeed::add_variables(std::string& out, size_t from, size_t budget,
                              bool at_least_one) const {
    const std::vector<Variable>& variables = *sources_.variables;
    // sizeof counts the terminating zero as well, so this is one byte more than the longer of the
    // two endings.
    constexpr size_t kTail = sizeof "],\"complete\":false}";
    size_t next = from;
    for (; next < variables.size(); ++next) {
        std::string entry = variable_json(variables[next]);
        bool empty = next == from;
        // The 1 is for a comma. `empty` refers to this part, not the whole list: with
        // at_least_one, a variable too big for the budget still goes out alone, so that the next
        // part can start after it.
        if (out.size() + entry.size() + 1 + kTail > budget && !(empty && at_least_one)) break;
        if (!empty) out += ",";
        out += entry;
    }
    bool complete = next == variables.size();
    out += std::string("],\"complete\":") + (complete ? "true" : "false") + "}";
    return complete ? WebServer::kComplete : next;
}

void WebFeed::send_snapshots() {
    for (const WebServer::Resync& resync : server_.take_resyncs()) {
        size_t budget = std::min(server_.part_bytes(), resync.room);
        std::string out;
        size_t next = 0;
        if (resync.head) {
            std::string files = "[";
            for (const std::string& file : sources_.files)
                files += (files.size() > 1 ? "," : "") + json_string(file);
            files += "]";
            // The clock at the snapshot's tick, from the latest sample that told it.
            std::string time;
            if (clock_) {
                auto [tick, ns] = *clock_;
                // The unsigned difference read as signed stays right when the tick counter wraps:
                // from 0xFFFFFFFE to 5 gives 7, which at a tick_ns of 1000000 adds 7 ms to the
                // known clock.
                int64_t since = static_cast<int32_t>(latest_tick_ - tick);
                time = ",\"time\":\"" +
                       event::time_text(ns + since * static_cast<int64_t>(sources_.tick_ns)) + "\"";
            }
            out = "{\"event\":\"snapshot\",\"protocol\":1,\"run\":" + json_string(run_id_) +
                  ",\"module\":" + json_string(sources_.module) + ",\"sources\":" + files + time +
                  ",\"tick_ns\":" + std::to_string(sources_.tick_ns) +
                  ",\"control\":" + (resync.control ? "true" : "false") +
                  ",\"reason\":" + (resync.first ? "\"connect\"" : "\"resync\"") +
                  ",\"dropped\":" + std::to_string(resync.dropped) +
                  ",\"tick\":" + std::to_string(latest_tick_) + ",\"stats\":" + stats_ +
                  ",\"log\":[";
            // The newest log lines that fit; the variables may all come in parts.
            constexpr size_t kEnd = sizeof "],\"variables\":[],\"complete\":false}";
            // Tested before subtracting, because the sizes are unsigned and a head already over
            // budget would otherwise yield a huge room instead of 0.
            size_t room = budget > out.size() + kEnd ? budget - out.size() - kEnd : 0;
            size_t taken = 0;
            // Counts from the newest line backwards and stops at the first that does not fit, so
            // the lines sent have no gap; the loop below then writes them oldest first.
            for (size_t bytes = 0; taken < log_.size(); ++taken) {
                bytes += log_[log_.size() - 1 - taken].size() + 1;
                if (bytes > room) break;
            }
            for (size_t i = log_.size() - taken; i < log_.size(); ++i) {
                if (i > log_.size() - taken) out += ",";
                out += log_[i];
            }
            out += "],\"variables\":[";
            // The head may leave the variables out entirely: it is a useful message without them,
            // and `next` is then 0 for the part that follows.
            next = add_variables(out, 0, budget, false);
        } else {
            out = "{\"event\":\"snapshot_part\",\"variables\":[";
            // At least one variable per part guarantees progress; otherwise an entry larger than
            // the budget would yield empty parts from the same start without end.
            next = add_variables(out, resync.next, budget, true);
        }
        server_.send_snapshot(resync, std::make_shared<const std::string>(std::move(out)), next);
    }
}

// Every path returns a result message, so a page can match an answer to each request by its id.
// Checks run from the general to the particular: JSON, id, op, the page's right to control, then
// the arguments.
std::string WebFeed::handle_request(const std::string& text, bool control) {
    nlohmann::json request;
    std::string error;
    if (!parse_bounded(text, kMaxRequestDepth, request, error))
        return result(nullptr, "not a request: " + error);
    if (!request.is_object())
        return result(nullptr, "not a request: a JSON object with op and id is expected");
    // Only references into the request; only its scalars are copied.
    auto field = [&](const char* name) -> const nlohmann::json* {
        auto it = request.find(name);
        return it == request.end() ? nullptr : &*it;
    };
    const nlohmann::json* given_id = field("id");
    nlohmann::json id = nullptr;
    // An id of another type, such as an array, is answered as null, which keeps result() to
    // copying scalars.
    if (given_id != nullptr && (given_id->is_number() || given_id->is_string())) id = *given_id;
    const nlohmann::json* op_field = field("op");
    if (op_field == nullptr || !op_field->is_string())
        return result(id, "not a request: op is missing");
    const std::string& op = op_field->get_ref<const std::string&>();
    bool known = op == "watch" || op == "unwatch" || op == "force" || op == "set" ||
                 op == "release" || op == "reset_stats";
    if (!known) return result(id, "unknown request '" + op + "'");
    if (!control)
        return result(id,
                      "this page may not change the run: open the address with the token that "
                      "plc-run printed");
    const Commands& commands = *sources_.commands;
    Watcher& watcher = *sources_.watcher;
    // `error` is captured by reference: the command is built as the argument, before this body
    // runs, so a refusal has already left its message there. No outcome from the watcher means the
    // run is ending, an empty one means success.
    auto run = [&](const std::optional<Command>& command) {
        if (!command) return result(id, error);
        std::optional<std::string> outcome = watcher.run(*command);
        return result(id, outcome ? *outcome : "not applied: the run is ending");
    };
    const nlohmann::json* name = field("name");
    // Only a missing name releases everything. A name of the wrong type, even null, falls through
    // to the error below, so a malformed request cannot release all variables.
    if (op == "release" && name == nullptr) return run(commands.release());
    if (op == "reset_stats") {
        // reset_stats may be unset; `error` is then still empty and the fixed text is used, as it
        // is when the module refuses without a message.
        return result(id, sources_.reset_stats && sources_.reset_stats(error)
                              ? ""
                              : (error.empty() ? "the module keeps no cycle statistics" : error));
    }
    if (name == nullptr || !name->is_string())
        return result(id, op + " needs the name of a variable");
    const std::string& named = name->get_ref<const std::string&>();
    if (op == "watch" || op == "unwatch") return watch_request(id, op, named);
    const Variable* variable = commands.find(named, error);
    if (variable == nullptr) return result(id, error);
    if (op == "release") return run(commands.release(*variable));
    // force and set: the value as the console's text, or a JSON scalar as written (true, 12)
    const nlohmann::json* value = field("value");
    if (value == nullptr || !value->is_primitive() || value->is_null())
        return result(id, op + " needs a value");
    // A string is taken without its JSON quotes and any other scalar as dumped, so "12" and 12
    // both become the text 12 and go through the same parsing.
    std::string value_text =
        value->is_string() ? value->get_ref<const std::string&>() : value->dump();
    if (op == "set") return run(commands.set(*variable, value_text, Asker::page, error));
    return run(commands.force(*variable, value_text, Asker::page, error));
}

std::string WebFeed::watch_request(const nlohmann::json& id, const std::string& op,
                                   const std::string& name) {
    const Commands& commands = *sources_.commands;
    std::string error;
    std::optional<Found> found = commands.find_all(name, error);
    if (!found) return result(id, error);
    std::optional<std::vector<Command>> requests =
        op == "watch" ? commands.watch(*found, Asker::page, error)
                      : commands.unwatch(*found, Asker::page, error);
    if (!requests) return result(id, error);
    // All commands of a group are collected and applied in one call, so they reach the watcher
    // together and not as separate requests.
    std::vector<Watcher::Change> changes;
    for (const Command& command : *requests)
        changes.push_back(sources_.watcher->change(command));
    std::optional<std::vector<std::string>> errors = sources_.watcher->apply(std::move(changes));
    if (!errors) return result(id, "not applied: the run is ending");
    // A group can fail in several places, but the page gets one result per request, so only the
    // first message is reported.
    return result(id, errors->empty() ? "" : errors->front());
}

}  // namespace host
