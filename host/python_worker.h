// The Python worker: an embedded CPython interpreter that serves the program's evaluation
// requests on a thread of its own, calling PythonIterator in a loop.
//
// Every request is evaluated in one namespace kept for the whole run (that of __main__): an
// expression replies with str() of its value, statements are executed and reply with the empty
// text, and an exception replies with "TypeName: message" (the type's name alone when the message
// is empty). The worker holds the interpreter's lock only while it evaluates, never while it waits
// in PythonIterator.
#pragma once

#include <atomic>
#include <cstdint>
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

    // Starts the interpreter on the calling thread (no signal handlers of its own: SIGINT and
    // SIGTERM stay plc-run's; standard output and error unbuffered, so what a request prints goes
    // out as it happens), then releases its lock. False with a message when it cannot.
    bool initialize(std::string& error);
    // After startPLC: the worker thread begins calling PythonIterator.
    void start();
    // After stopPLC: the bridge is closed, so PythonIterator returns null and the thread ends. An
    // evaluation still running is interrupted with KeyboardInterrupt first (Python code checks for
    // it between bytecodes; a call blocked inside C returns first).
    void stop();
    // Ends the interpreter; called once, after stop().
    void finalize();

    const std::string& version() const { return version_; }
    uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }

  private:
    void run();

    const ModuleApi& api_;
    Output& output_;
    std::string version_;
    void* globals_ = nullptr;            // PyObject*: the namespace of the run
    void* main_thread_state_ = nullptr;  // PyThreadState* saved while the worker may run
    std::atomic<uint64_t> requests_{0};
    // Guarded by the GIL: whether the worker is evaluating, and its thread's id for the interrupt.
    bool evaluating_ = false;
    unsigned long worker_thread_id_ = 0;
    std::jthread thread_;
};

}  // namespace host
