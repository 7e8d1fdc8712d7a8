// What plc-run prints on standard output: one line per event, for people or (with --json) one JSON
// object per line. Every thread prints through one Output, which keeps lines whole and flushes each
// at once, so a reader on a pipe sees events as they happen.
//
// When the stream's reader has gone (EPIPE: `plc-run ... | head -3`), the output says so once
// through on_closed and drops every later line: the run then stops as for SIGTERM.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace host {

enum class Format { text, json };

class Output {
  public:
    Output(std::FILE* stream, Format format) : stream_(stream), format_(format) {}

    Format format() const { return format_; }

    // Called once, on the thread whose write found the stream closed, with the output's lock held.
    void on_closed(std::function<void()> closed) { on_closed_ = std::move(closed); }

    // Prints one event (host/events.h) in this output's format, then hands its JSON line to the
    // listener.
    template <class Event>
    void emit(const Event& event) {
        std::string line = event.render(format_);
        write_line(line);
        if (listener_) listener_(format_ == Format::json ? line : event.render(Format::json));
    }

    // Sees every event, on the thread that emits it; set before any thread emits.
    void set_listener(std::function<void(const std::string& json_line)> listener) {
        listener_ = std::move(listener);
    }

  private:
    void write_line(const std::string& line);

    std::function<void(const std::string&)> listener_;
    std::mutex lock_;
    std::FILE* stream_;
    Format format_;
    bool closed_ = false;
    std::function<void()> on_closed_;
};

}  // namespace host
