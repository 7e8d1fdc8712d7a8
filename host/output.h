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
#include <utility>
#include <vector>

namespace host {

enum class Format { text, json };

class Output {
  public:
    Output(std::FILE* stream, Format format) : stream_(stream), format_(format) {}
    virtual ~Output() = default;

    Format format() const { return format_; }

    // Called once, on the thread whose write found the stream closed, with the output's lock held.
    void on_closed(std::function<void()> closed) { on_closed_ = std::move(closed); }

    // Prints one event (host/events.h) in this output's format, then hands its JSON line to the
    // listener.
    template <class Event>
    void emit(const Event& event) {
        std::string line = event.render(format_);
        std::string json;
        if (listens()) json = format_ == Format::json ? line : event.render(Format::json);
        print(line, json);
    }

    // Sees every event, on the thread that emits it; set before any thread emits.
    void set_listener(std::function<void(const std::string& json_line)> listener) {
        listener_ = std::move(listener);
    }

  protected:
    // Whether an event's JSON line is wanted (a listener is set).
    virtual bool listens() const { return static_cast<bool>(listener_); }
    // Writes the line, and hands `json` (empty when nobody listens) to the listener.
    virtual void print(const std::string& line, const std::string& json);

  private:
    friend class HeldOutput;  // hands its lines on to its target
    std::function<void(const std::string&)> listener_;
    std::mutex lock_;
    std::FILE* stream_;
    Format format_;
    bool closed_ = false;
    std::function<void()> on_closed_;
};

// The lines of one of the host's threads in a virtual run, held back until the run prints them
// (release) at a point that is the same in every run: between two scans, after the thread has dealt
// with the last one. Threads that run at the same time print into outputs of their own, released in
// a fixed order, so their lines never interleave by chance. The target's listener sees them when
// they are released, on the releasing thread.
class HeldOutput : public Output {
  public:
    explicit HeldOutput(Output& target) : Output(nullptr, target.format()), target_(target) {}

    // Prints the lines held so far, in the order they came, to the target.
    void release();
    // Whether lines are held.
    bool holds();

  protected:
    bool listens() const override { return target_.listens(); }
    void print(const std::string& line, const std::string& json) override;

  private:
    Output& target_;
    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> lines_;  // the line and its JSON form
};

}  // namespace host
