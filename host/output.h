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

#include "host/events.h"

namespace host {

class Output {
  public:
    Output(std::FILE* stream, Format format) : stream_(stream), format_(format) {}
    virtual ~Output() = default;

    Format format() const { return format_; }
    // The stream printed to (the console's line editor shows what is typed there too).
    std::FILE* stream() const { return stream_; }

    // Called once, on the thread whose write found the stream closed, with the output's lock held.
    void on_closed(std::function<void()> closed) { on_closed_ = std::move(closed); }

    // Where an event goes: printed and to the listener; only printed (what plc-run's own user
    // asked, which changes nothing for the pages); only to the listener (what a page asked, which
    // plc-run does not print).
    enum class Route { all, print, forward };

    // Prints one event (host/events.h) in this output's format, then hands it to the listener when
    // it is one of the events forwarded.
    template <class Event>
    void emit(const Event& event, Route route = Route::all) {
        if (route != Route::forward) print(event.render(format_));
        if constexpr (event::kForwarded<Event>) {
            if (listener_ && route != Route::print) listener_(event::Forwarded(std::cref(event)));
        }
    }

    // Sees the forwarded events, typed, on the thread that emits them; set before any thread
    // emits.
    using Listener = std::function<void(const event::Forwarded& event)>;
    void set_listener(Listener listener) { listener_ = std::move(listener); }

  protected:
    virtual void print(const std::string& line);

  private:
    friend class HeldOutput;  // hands its lines on to its target
    Listener listener_;
    std::mutex lock_;
    std::FILE* stream_;
    Format format_;
    bool closed_ = false;
    std::function<void()> on_closed_;
};

// The lines of one of the host's threads in a virtual run, held back until the run prints them
// (release) at a point that is the same in every run: between two scans, after the thread has dealt
// with the last one. Threads that run at the same time print into outputs of their own, released in
// a fixed order, so their lines never interleave by chance. Their events reach no listener: they
// are the Python worker's and the module's output, which no live page follows (nor is there one in
// a virtual run).
class HeldOutput : public Output {
  public:
    explicit HeldOutput(Output& target) : Output(nullptr, target.format()), target_(target) {}

    // Prints the lines held so far, in the order they came, to the target.
    void release();
    // Whether lines are held.
    bool holds();

  protected:
    void print(const std::string& line) override;

  private:
    Output& target_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace host
