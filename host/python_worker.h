// The Python worker: an embedded CPython interpreter that serves the program's evaluation
// requests on a thread of its own, calling PythonIterator in a loop.
//
// Every request is evaluated in one namespace kept for the whole run (that of __main__): an
// expression replies with str() of its value, statements are executed and reply with the empty
// text, and an exception replies with "TypeName: message" (the type's name alone when the message
// is empty). The worker holds the interpreter's lock only while it evaluates, never while it waits
// in PythonIterator.
//
// Python's sys.stdin is empty (input() raises EOFError: standard input is the console's), and what
// Python code writes to sys.stdout becomes python_output events, one per line; a line not ended
// when a request returns is emitted then. (Writes to file descriptor 1 that bypass sys.stdout,
// such as os.write(1, ...) or a child process, arrive as module_output events,
// host/module_output.h.)
//
// The stop never waits on Python code for long: the worker is told to stop and, when it is
// evaluating, interrupted with KeyboardInterrupt (checked between bytecodes); if it has not
// returned within the bound given to stop(), plc-run goes on without it. The interpreter is ended
// only when no thread runs Python code any more; otherwise the process ends without that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host/module.h"
#include "host/output.h"

namespace host {

// The reply to one request text, evaluated in `globals` (a dict). The caller holds the GIL.
std::string evaluate_python(const std::string& request, void* globals);

class PythonWorker {
  public:
    PythonWorker(const ModuleApi& api, Output& output);
    ~PythonWorker();

    // Starts the interpreter on the calling thread (no signal handlers of its own: the signals
    // stay plc-run's; sys.stdin empty, sys.stdout to events), then releases its lock. False with a
    // message when it cannot.
    bool initialize(std::string& error);
    // After startPLC: the worker thread begins calling PythonIterator.
    void start();
    // After stopPLC, which closed the bridge: the worker is asked to stop and interrupted, and
    // waited for until `bound` has passed. False when it had not returned by then: it is left
    // running (detached), and finalize() must not be called.
    bool stop(std::chrono::milliseconds bound);
    // Ends the interpreter unless threads that Python code started are still running; then the
    // interpreter is left as it is and the result is their number (0 when it was ended). Without a
    // start, or after a stop() that returned true. From then on nothing Python writes reaches the
    // output.
    int finalize();

    // Whether stop() has been called.
    bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }

    const std::string& version() const { return version_; }
    uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }

    // sys.stdout's write(), with the GIL held: complete lines become events.
    void write_output(const std::string& text);

  private:
    void run();
    void flush_output();  // the GIL held

    const ModuleApi& api_;
    Output& output_;
    std::string version_;
    void* globals_ = nullptr;            // PyObject*: the namespace of the run
    void* main_thread_state_ = nullptr;  // PyThreadState* saved while the worker may run
    std::atomic<uint64_t> requests_{0};
    std::atomic<bool> stop_requested_{false};
    // Guarded by the GIL: whether the worker evaluates, its thread's id for the interrupt, and the
    // line that Python code is writing.
    bool evaluating_ = false;
    unsigned long worker_thread_id_ = 0;
    std::string pending_output_;
    std::atomic<bool> output_open_{true};
    // The end of the worker's thread, which stop() waits for with a bound.
    std::mutex done_lock_;
    std::condition_variable done_changed_;
    bool done_ = false;         // the worker's thread has returned
    bool interrupted_ = false;  // the interrupt has been handled
    int threads_left_ = 0;      // Python threads still running when the worker returned
    std::jthread thread_;
};

}  // namespace host
