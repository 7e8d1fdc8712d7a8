// The console: line-oriented commands read from standard input on a thread of its own (a
// terminal or a pipe, so it can be scripted). See usage_text() for the commands.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/log_printer.h"
#include "host/module.h"
#include "host/output.h"
#include "host/variable_list.h"
#include "host/watcher.h"

namespace host {

class Console {
  public:
    struct Actions {
        std::function<void()> stats;  // prints the counters
        // Starts the cycle statistics afresh; false with a message when the module cannot.
        std::function<bool(std::string& error)> reset_stats;
        std::function<void()> quit;  // asks the run to end
    };

    Console(int input_fd, const ModuleApi& api, const std::vector<Variable>& variables,
            Watcher& watcher, LogPrinter& log, Output& output, Actions actions);
    ~Console();

    void start();
    // Ends the thread, also while it waits for input or in a command's wait.
    void stop();

    // Runs one command line; false when it was not understood or failed (said on stderr). A stop
    // requested through `stop` ends a command's wait.
    bool execute(const std::string& line, const std::stop_token& stop = {});

  private:
    void run(const std::stop_token& stop);
    bool wait_scans(uint64_t scans, const std::stop_token& stop);
    bool fail(const std::string& message);

    int input_fd_;
    const ModuleApi& api_;
    const std::vector<Variable>& variables_;
    Watcher& watcher_;
    LogPrinter& log_;
    Output& output_;
    Actions actions_;
    int stop_pipe_[2] = {-1, -1};  // a stop request writes a byte: it wakes the wait for input
    bool quit_ = false;            // the console's own quit: read no further (its thread only)
    std::jthread thread_;
};

}  // namespace host
