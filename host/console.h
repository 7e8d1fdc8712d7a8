// The console: line-oriented commands read from standard input (a terminal or a pipe, so it can be
// scripted). Its commands are one table (console.cpp): each row a name, its forms (the arguments
// and a summary each) and its handler; dispatch, `help`, the --help footer and the tests all come
// from it, so a new command is one row. A line must match one of its command's forms: missing or
// extra arguments are an error. What a command asks of the variables is checked by the command
// layer (host/commands.h), as for the live page and the command line. What goes wrong is said on
// standard error, or with --json as an `error` event on standard output (host/events.h).
//
// Two threads: the reader takes what arrives, in lines of at most 64 KiB (host/line_reader.h), and
// queues every line that is there at once as one group; the executor runs the queued commands in
// their order. Changes for the watcher (watch, unwatch, force, release) that follow one another in
// what is queued are applied together, before the same scan, so a script of thousands of forces
// costs one scan, not one scan each. A quit (or the end of input on a terminal) that arrives while
// a wait runs ends that wait and every wait queued before it, and the run ends as soon as the
// commands before the quit have run; a quit queued behind a wait comes after it. The end of input
// from a pipe or file ends the console, not the run.
//
// In a virtual run there is only the reader: the thread that drives the scans takes the queued
// lines (next_group) and runs them (run_group) between two scans, with the same batches, so a
// command applies at the same scan in every run; its waits run the scans. A quit ends no wait
// there (it comes after the waits before it, as they are bounded in scans), so that what a script
// does never depends on when its lines arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/log_printer.h"
#include "host/module.h"
#include "host/output.h"
#include "host/variable_list.h"
#include "host/watcher.h"

namespace host {

// One form of a console command, as help lists it: `watch NAME|all` and what it does.
struct ConsoleForm {
    std::string usage;
    std::string summary;
};
// Every form of every command, in the table's order.
std::vector<ConsoleForm> console_forms();
// What `help` prints, and the end of --help: the commands with their forms.
std::string console_help();

class Console {
  public:
    // How a wait ends: the value was seen, the limit passed first, or the run ends.
    enum class Wait { reached, limit, ended };

    struct Actions {
        std::function<void()> stats;  // prints the counters
        // Starts the cycle statistics afresh; false with a message when the module cannot.
        std::function<bool(std::string& error)> reset_stats;
        std::function<void()> quit;  // asks the run to end
        // `wait N`: until N more scans have run; false when the run ends first. Empty: the
        // console watches the tick.
        std::function<bool(uint64_t scans, const std::stop_token& stop)> wait_scans;
        // `wait NAME VALUE`: until a sample shows the variable at the value. Empty: the watcher
        // waits, value_wait_limit at most.
        std::function<Wait(const Variable& variable, const Value& value,
                           const std::stop_token& stop)>
            wait_value;
        std::chrono::milliseconds value_wait_limit = std::chrono::seconds(30);
        // What the limit of wait_value is, for its message; empty: value_wait_limit in seconds.
        std::string wait_limit = {};
    };

    Console(int input_fd, const ModuleApi& api, const Commands& commands, Watcher& watcher,
            LogPrinter& log, Output& output, Actions actions);
    ~Console();

    void start();
    // For a virtual run, instead of start(): only the reader, whose lines next_group() takes.
    void start_reading();
    // Ends both threads, also while the reader waits for input or a command waits.
    void stop();

    // A virtual run's: every line queued, waiting for one at most `timeout`; false when there is
    // none yet, or none will come (ended()).
    bool next_group(std::vector<std::string>& lines, std::chrono::milliseconds timeout);
    // Whether the input has ended and every line of it has been taken.
    bool ended();
    // Runs the lines in order, the watcher's changes among them in batches.
    void run_group(const std::vector<std::string>& lines, const std::stop_token& stop = {});

    // A row of the table, and a line matched against it (console.cpp).
    struct Entry;
    struct Arguments;
    static const std::vector<Entry>& table();

  private:
    // The row of a line and its arguments; null with the reason in `error` when it has none
    // (unknown, or arguments that fit none of its forms).
    static const Entry* match(const std::string& line, Arguments& arguments, std::string& error);
    static bool is_quit(const std::string& line);

    void read_input(const std::stop_token& stop);
    void queue(std::vector<std::string> lines, bool at_end);
    void run_commands(const std::stop_token& stop);
    bool apply(std::vector<Watcher::Change>& batch);
    // The variable a name denotes, the request made of it, and its change added to `batch`;
    // false with the error said.
    bool ask(
        const std::string& name, std::vector<Watcher::Change>& batch,
        const std::function<std::optional<host::Command>(const Variable&, std::string&)>& request);
    // The same for what a name denotes, a variable or a group, and the requests made of it.
    bool ask_all(
        const std::string& name, std::vector<Watcher::Change>& batch,
        const std::function<std::optional<std::vector<host::Command>>(const Found&, std::string&)>&
            request);
    bool wait(const Arguments& arguments, const std::stop_token& stop);
    bool wait_scans(uint64_t scans, const std::stop_token& stop);
    bool quit();
    bool log(const Arguments& arguments);
    bool fail(const std::string& message);

    int input_fd_;
    const ModuleApi& api_;
    const Commands& commands_;
    Watcher& watcher_;
    LogPrinter& log_;
    Output& output_;
    Actions actions_;
    int stop_pipe_[2] = {-1, -1};  // a stop request writes a byte: it wakes the wait for input

    std::mutex lock_;
    std::condition_variable_any queued_;
    std::deque<std::string> lines_;  // read, not yet run
    bool input_ended_ = false;
    bool interruptible_ = true;   // a quit may end a wait: not in a virtual run
    bool waiting_ = false;        // the executor runs a wait
    std::stop_source interrupt_;  // ends the wait that runs
    bool quit_arrived_ = false;   // a quit came while a wait ran: no wait before it lasts
    bool quit_ = false;           // the executor's own: run no further (its thread only)
    std::jthread reader_;
    std::jthread executor_;
};

}  // namespace host
