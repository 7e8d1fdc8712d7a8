// What plc-run prints on standard output: one line per event, human-readable or (with --json) one
// JSON object per line. Every thread prints through one Output, which keeps lines whole and
// flushes each at once, so a reader on a pipe sees events as they happen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace host {

// `text` as a JSON string literal, quotes included. Bytes that are not printable ASCII are
// escaped (\n, \t, \uXXXX; bytes from 0x80 on as the code point of the same value), so the line
// is valid JSON whatever the bytes.
std::string json_string(const std::string& text);

// The fields of one event, in order; values are JSON texts (json_string for strings).
class Event {
  public:
    explicit Event(const char* name) { add("event", json_string(name)); }
    Event& text(const char* key, const std::string& value) { return add(key, json_string(value)); }
    Event& number(const char* key, int64_t value) { return add(key, std::to_string(value)); }
    Event& unsigned_number(const char* key, uint64_t value) {
        return add(key, std::to_string(value));
    }
    Event& boolean(const char* key, bool value) { return add(key, value ? "true" : "false"); }
    Event& json(const char* key, const std::string& value) { return add(key, value); }
    std::string line() const;

  private:
    Event& add(const char* key, std::string value) {
        fields_.emplace_back(key, std::move(value));
        return *this;
    }
    std::vector<std::pair<std::string, std::string>> fields_;
};

class Output {
  public:
    Output(std::FILE* stream, bool json) : stream_(stream), json_(json) {}

    bool json() const { return json_; }
    // Prints the event: its JSON line, or `human` as it is.
    void emit(const Event& event, const std::string& human);

  private:
    std::mutex lock_;
    std::FILE* stream_;
    bool json_;
};

}  // namespace host
