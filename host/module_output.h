// What the module prints on the process's standard output. The module reports its start failures
// there, one line each, and Python code run for the program may print too; plc-run's events go to
// the same stream, which with --json must hold JSON objects only. So for the length of a run file
// descriptor 1 is a pipe, read by a thread of its own that turns every line into a module_output
// event (for people: the line as it was printed), while plc-run writes its events to a copy of the
// original standard output. The module's standard error is left as it is: it is not part of the
// event stream, and plc-run's own diagnostics share it.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

#include "host/output.h"

namespace host {

class StdoutCapture {
  public:
    StdoutCapture() = default;
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture();

    // Points file descriptor 1 at the pipe and makes the C library's stdout line-buffered, so that
    // each line the module prints with printf goes out at its newline. Before any thread prints.
    // False with the reason in `error` when it cannot; nothing has changed then.
    bool redirect(std::string& error);
    // The original standard output, for plc-run's own events; valid after redirect().
    std::FILE* original() const { return original_; }
    // Starts the thread that emits what arrives on the pipe. A thread created now inherits the
    // calling thread's signal mask.
    void start(Output& output);
    // For a virtual run, instead of start(): no thread; what arrives is emitted to `output` by
    // drain(), called between two scans, when whatever wrote it has done so.
    void start_draining(Output& output);
    // Emits every whole line that is in the pipe now (start_draining).
    void drain();
    // Ends the capture: emits what is still in the pipe (a last line without its newline too) and
    // ends the thread. Afterwards file descriptor 1 is /dev/null, so that a late write (Python code
    // or a child process that outlives the run) cannot mix into plc-run's stream.
    void finish();

  private:
    void run(Output& output, const std::stop_token& stop);
    // Emits the whole lines at the front of `pending`, and a piece of the longest size.
    static void emit_lines(std::string& pending, Output& output);
    // Reads what is in the pipe without waiting, into pending_, and emits its lines.
    void read_available();

    int read_fd_ = -1;
    int saved_fd_ = -1;            // the original standard output
    int wake_pipe_[2] = {-1, -1};  // finish() wakes the thread to drain the pipe and end
    std::FILE* original_ = nullptr;
    std::jthread thread_;
    Output* draining_ = nullptr;  // start_draining's output
    std::string pending_;         // drain()'s part of a line
};

}  // namespace host
