#include "host/web_feed.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

#include "debugger/plc_debugger.h"
#include "host/iec_literal.h"
#include "host/json.h"
#include "host/value_format.h"

namespace host {

namespace {

constexpr auto kPublishPeriod = std::chrono::milliseconds(50);
constexpr auto kStatsPeriod = std::chrono::seconds(1);
constexpr size_t kLogKept = 500;
// The publisher takes the inbox every 50 ms; this many items is seconds of a busy run.
constexpr size_t kInboxLimit = 20000;
constexpr uint64_t kExactInJavaScript = uint64_t{1} << 53;

const char* const kForwarded[] = {"force", "watch", "unwatch",   "release",
                                  "log",   "lost",  "log_reset", "fault"};

std::string result(const nlohmann::json& id, const std::string& error) {
    nlohmann::json out = {{"event", "result"}, {"id", id}, {"ok", error.empty()}};
    if (!error.empty()) out["error"] = error;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
        forcible_[variable.number] = can_force(variable.type_code);
}

WebFeed::~WebFeed() = default;  // the publisher is asked to stop and joined

void WebFeed::on_sample(uint32_t tick, const std::vector<SampledValue>& values) {
    Pending item;
    item.is_sample = true;
    item.tick = tick;
    size_t bytes = 0;
    for (const SampledValue& value : values)
        bytes += value.size;
    item.bytes.reserve(bytes);
    item.entries.reserve(values.size());
    for (const SampledValue& value : values) {
        item.bytes.insert(item.bytes.end(), value.bytes, value.bytes + value.size);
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

namespace {
// The event's name: the start of its JSON line.
std::string event_name(const std::string& json) {
    const std::string head = "{\"event\":\"";
    if (json.compare(0, head.size(), head) != 0) return "";
    size_t end = json.find('"', head.size());
    return end == std::string::npos ? "" : json.substr(head.size(), end - head.size());
}
}  // namespace

void WebFeed::on_event(const std::string& json) {
    std::string name = event_name(json);
    bool forwarded = false;
    for (const char* wanted : kForwarded)
        forwarded = forwarded || name == wanted;
    if (!forwarded) return;
    Pending item;
    item.event = json;
    std::lock_guard<std::mutex> guard(inbox_lock_);
    if (inbox_.size() >= kInboxLimit && name != "force" && name != "watch" && name != "unwatch" &&
        name != "release") {
        ++inbox_overflows_;
        return;
    }
    inbox_.push_back(std::move(item));
}

void WebFeed::resync_wanted() {
    {
        std::lock_guard<std::mutex> guard(inbox_lock_);
        resync_ = true;
    }
    wake_stop_.notify_all();
}

void WebFeed::start() {
    stats_ = sources_.stats();
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void WebFeed::stop(const std::string& stop_event) {
    if (stopped_) return;
    stopped_ = true;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    std::vector<Pending> rest;
    {
        std::lock_guard<std::mutex> guard(inbox_lock_);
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
            wake_stop_.wait_for(guard, stop, kPublishPeriod, [this] { return resync_; });
            if (stop.stop_requested()) return;
            resync_ = false;
            items.clear();
            items.swap(inbox_);
        }
        publish(items);
        if (std::chrono::steady_clock::now() >= next_stats) {
            next_stats += kStatsPeriod;
            stats_ = sources_.stats();
            server_.push_all(std::make_shared<const std::string>(stats_));
        }
        for (const WebServer::Resync& resync : server_.take_resyncs())
            server_.send_snapshot(resync, std::make_shared<const std::string>(snapshot(resync)));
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
        uint64_t magnitude =
            is_signed && static_cast<int64_t>(raw) < 0 ? ~raw + 1 : raw;  // |value|
        if (magnitude > kExactInJavaScript) text = "\"" + text + "\"";
    }
    return text;
}

void WebFeed::apply_event(const std::string& name, const std::string& json) {
    if (name == "log" || name == "lost" || name == "log_reset") {
        log_.push_back(json);
        if (log_.size() > kLogKept) log_.pop_front();
        return;
    }
    if (name == "release") {
        for (std::string& forced : forced_)
            forced.clear();
        return;
    }
    nlohmann::json event = nlohmann::json::parse(json, nullptr, false);
    if (event.is_discarded() || !event.contains("number") || !event["number"].is_number_unsigned())
        return;
    size_t number = event["number"];
    if (number >= watched_.size()) return;
    if (name == "watch") {
        watched_[number] = true;
    } else if (name == "unwatch") {
        watched_[number] = false;
        latest_[number].reset();
    } else if (name == "force") {
        forced_[number] = event.contains("value") ? event["value"].dump() : "null";
    }
}

void WebFeed::publish(std::vector<Pending>& items) {
    std::string samples;  // the open samples message
    auto flush = [&] {
        if (samples.empty()) return;
        samples += "]}";
        server_.push_all(std::make_shared<const std::string>(std::move(samples)));
        samples.clear();
    };
    for (Pending& item : items) {
        if (!item.is_sample) {
            flush();
            apply_event(event_name(item.event), item.event);
            server_.push_all(std::make_shared<const std::string>(item.event));
            continue;
        }
        samples += samples.empty() ? "{\"event\":\"samples\",\"samples\":[" : ",";
        samples += "[" + std::to_string(item.tick);
        latest_tick_ = item.tick;
        size_t offset = 0;
        for (const auto& [number, size] : item.entries) {
            const uint8_t* bytes = item.bytes.data() + offset;
            offset += size;
            if (number >= latest_.size() || !watched_[number]) continue;
            std::optional<Value>& latest = latest_[number];
            if (latest && latest->size() == size && std::memcmp(latest->data(), bytes, size) == 0)
                continue;
            latest = Value(bytes, bytes + size);
            samples += "," + std::to_string(number) + "," + value_json(number, bytes, size);
        }
        samples += "]";
    }
    flush();
}

std::string WebFeed::snapshot(const WebServer::Resync& resync) const {
    std::string out = "{\"event\":\"snapshot\",\"protocol\":1,\"run\":" + json_string(run_id_) +
                      ",\"module\":" + json_string(sources_.module) +
                      ",\"tick_ns\":" + std::to_string(sources_.tick_ns) +
                      ",\"control\":" + (resync.control ? "true" : "false") +
                      ",\"reason\":" + (resync.first ? "\"connect\"" : "\"resync\"") +
                      ",\"dropped\":" + std::to_string(resync.dropped) +
                      ",\"tick\":" + std::to_string(latest_tick_) + ",\"variables\":[";
    bool first = true;
    for (const Variable& variable : *sources_.variables) {
        uint32_t n = variable.number;
        out += first ? "{" : ",{";
        first = false;
        out += "\"number\":" + std::to_string(n) + ",\"name\":" + json_string(variable.path) +
               ",\"type\":" + json_string(type_name(variable.type_code)) +
               ",\"forcible\":" + (forcible_[n] ? "true" : "false") +
               ",\"watched\":" + (watched_[n] ? "true" : "false") +
               ",\"forced\":" + (forced_[n].empty() ? "null" : forced_[n]) + ",\"value\":" +
               (latest_[n]
                    ? value_json(n, latest_[n]->data(), static_cast<uint32_t>(latest_[n]->size()))
                    : "null") +
               "}";
    }
    out += "],\"log\":[";
    first = true;
    for (const std::string& line : log_) {
        out += first ? line : "," + line;
        first = false;
    }
    out += "],\"stats\":" + stats_ + "}";
    return out;
}

std::string WebFeed::handle_request(const std::string& text, bool control) {
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return result(nullptr, "not a request: a JSON object with op and id is expected");
    nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json(nullptr);
    if (!id.is_null() && !id.is_number() && !id.is_string()) id = nullptr;
    if (!request.contains("op") || !request["op"].is_string())
        return result(id, "not a request: op is missing");
    std::string op = request["op"];
    bool known =
        op == "watch" || op == "unwatch" || op == "force" || op == "release" || op == "reset_stats";
    if (!known) return result(id, "unknown request '" + op + "'");
    if (!control)
        return result(id,
                      "this page may not change the run: open the address with the token that "
                      "plc-run printed");
    Watcher& watcher = *sources_.watcher;
    const char* ending = "not applied: the run is ending";
    if (op == "release") return result(id, watcher.release() ? "" : ending);
    if (op == "reset_stats") {
        std::string error;
        return result(id, sources_.reset_stats && sources_.reset_stats(error)
                              ? ""
                              : (error.empty() ? "the module keeps no cycle statistics" : error));
    }
    if (!request.contains("name") || !request["name"].is_string())
        return result(id, op + " needs the name of a variable");
    std::string error;
    const Variable* variable = find_variable(*sources_.variables, request["name"], error);
    if (variable == nullptr) return result(id, error);
    if (op == "watch" || op == "unwatch") {
        if (!is_registrable(variable->type_code))
            return result(id, variable->path + " cannot be watched (type code " +
                                  std::to_string(variable->type_code) + ")");
        bool done = op == "watch" ? watcher.watch(*variable) : watcher.unwatch(*variable);
        return result(id, done ? "" : ending);
    }
    // force
    std::string value_text;
    if (request.contains("value") && request["value"].is_string()) {
        value_text = request["value"];
    } else if (request.contains("value") && !request["value"].is_null() &&
               !request["value"].is_object() && !request["value"].is_array()) {
        value_text = request["value"].dump();  // true, 12
    } else {
        return result(id, "force needs a value");
    }
    std::optional<Value> value = parse_value(variable->type_code, value_text, error);
    if (!value) return result(id, variable->path + ": " + error);
    return result(id, watcher.force(*variable, *value) ? "" : ending);
}

}  // namespace host
