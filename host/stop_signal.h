// What ends a run: SIGINT or SIGTERM, read through a signalfd, or a quit asked for by the console,
// through a pipe; the thread that waits for them (plc-run's main thread) sleeps in poll().
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace host {

class StopSignal {
  public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal();

    // Blocks SIGINT and SIGTERM in the calling thread, so it must run before any other thread
    // exists: every thread created afterwards inherits the mask (the module's PLC thread too), and
    // the signals reach only the signalfd. False when it cannot.
    bool open();
    // The console's quit; callable from any thread.
    void quit();
    // Waits until a signal, a quit, or the deadline (none: for ever); the reason for the stop:
    // "SIGINT", "SIGTERM", "quit" or "time".
    std::string wait(std::optional<std::chrono::steady_clock::time_point> deadline);

  private:
    int signal_fd_ = -1;
    int quit_pipe_[2] = {-1, -1};
};

}  // namespace host
