// What plc-run prints on standard output: one line per event, for people or (with --json) one JSON
// object per line. Every thread prints through one Output, which keeps lines whole and flushes each
// at once, so a reader on a pipe sees events as they happen.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace host {

enum class Format { text, json };

class Output {
  public:
    Output(std::FILE* stream, Format format) : stream_(stream), format_(format) {}

    Format format() const { return format_; }

    // Prints one event (host/events.h) in this output's format.
    template <class Event>
    void emit(const Event& event) {
        write_line(event.render(format_));
    }

  private:
    void write_line(const std::string& line);

    std::mutex lock_;
    std::FILE* stream_;
    Format format_;
};

}  // namespace host
