// What ends a run: SIGINT, SIGTERM or SIGHUP, read through a signalfd; the console's quit; or
// standard output found closed (a reader such as `head` that has gone), both through a pipe. The
// thread that waits for them (plc-run's main thread) sleeps in poll().
//
// SIGPIPE is ignored, so that a write to a closed standard output fails with EPIPE instead of
// killing the process before the module is stopped. During the stop a thread of its own watches
// the signals again: one that arrives then ends the process at once, after saying so on standard
// error, as that signal would have ended it (the stop in progress is abandoned).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace host {

class StopSignal {
  public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal();

    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so it must run before any other
    // thread exists: every thread created afterwards inherits the mask (the module's PLC thread
    // too), and the signals reach only the signalfd. Ignores SIGPIPE. False when it cannot.
    bool open();
    // The console's quit; callable from any thread.
    void quit();
    // Standard output cannot be written any more (EPIPE); callable from any thread.
    void output_closed();
    // Waits until a signal, a quit, a closed output, or the deadline (none: for ever); the reason
    // for the stop: "SIGINT", "SIGTERM", "SIGHUP", "quit", "EPIPE" or "time".
    std::string wait(std::optional<std::chrono::steady_clock::time_point> deadline);
    // The reason for a stop that has come, without waiting; none when none has.
    std::optional<std::string> poll();

    // From the beginning of the stop to its end: a signal in between ends the process at once.
    void guard_stop();
    void stop_done();

  private:
    void wake(char why);
    // What has come within `timeout_ms` (-1: no limit; it may also end early with nothing).
    std::optional<std::string> check(int timeout_ms);

    int signal_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};  // 'q': quit, 'p': standard output closed, 'd': the stop is done
    std::jthread guard_;
};

}  // namespace host
