// One run of plc-run: a module loaded, started, served and stopped. The order of its steps is what
// keeps the host's threads and the module apart, and it is stated here once.
//
// Preparation, on the main thread; a failure ends the run with nothing started (exit status 1 for
// the module, 2 for a name or value of the command line, or a module of the wrong flavour):
//   1. SIGINT, SIGTERM and SIGHUP are blocked before any other thread exists, so that every thread
//      created later, the module's PLC thread included, inherits the mask: the signals reach the
//      signalfd only. SIGPIPE is ignored: a closed standard output is an EPIPE that stops the run.
//   2. Standard output becomes a pipe read by the capture thread, so that what the module prints
//      there turns into events and plc-run's own stream stays whole (host/module_output.h).
//   3. The module is loaded and every name plc-run uses is found (with --virtual, its virtual
//      flavour); the variable list is read and checked against the module's table; the command
//      line's names and values are resolved. With --http the live page's server listens (a busy
//      port ends the run here), and its feed sees every event from now on.
//      When the program retains variables (its config_init__ runs once here to tell), the
//      directory's retain files are locked for the process and settled (host/retain_files.h,
//      host/retain_layout.h): without --plc-id the program's identity is its retained layout's.
//   4. The Python interpreter starts on the main thread.
//   5. PLC_ID is set; the module's cycle statistics are reset and its watchdog set, where it keeps
//      them; forced variables are forced and watched ones marked, before the start.
// Start:
//   6. With --realtime, memory is locked first, so that the PLC thread's stack is locked as the
//      start maps it (host/realtime.h). startPLC; its initialisation rewrites every value.
//   7. The watcher forces and registers again and begins taking samples; the PLC thread gets its
//      real-time priority; then the log printer, the retain monitor, the fault monitor, the Python
//      worker, the synchronisation source, the console and the live page's publisher start, in this
//      order.
// The main thread then waits for the time, the scans of --scans, a signal, the console's quit, or
// a closed output.
// Stop (a signal that arrives from now on ends the process at once, host/stop_signal.h):
//   8. The synchronisation source ends first (align_tick must not overlap stopPLC); the watcher
//      refuses new requests and the console ends.
//   9. stopPLC: the final scan runs and retained values are saved; the retain monitor reads the
//      module's failures a last time, and plc-run checks that the final save is on disk (exit
//      status 1 when it is not); the fault monitor reads the run-time faults a last time.
//  10. The watcher ends with the stop's last sample; the Python worker, the bridge being closed, is
//      interrupted and waited for at most kPythonStopBound (2 s), then the interpreter ends unless
//      Python threads still run (then the process ends without its cleanup once the stop line is
//      out); the log printer ends with a final poll.
//  11. The capture of standard output ends; what the module printed last is emitted.
//  12. The stop event, always the last line; the live page gets it too, then its server stops.
//
// A virtual run (--virtual) keeps these steps, with the differences that make it the same every
// time (host/virtual_scans.h): the main thread runs the scans and, between two of them, takes the
// sample (the watcher has a thread only for the stop's), prints what the Python worker and
// standard output held back, polls the log rings, the run-time faults and the retain failures (no
// threads of their own) and sends the synchronisation events (no thread either). The console's
// reader only reads; the main thread runs its commands between two scans, and while there is a
// console the scans run only in its wait commands, until its input ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/commands.h"
#include "host/console.h"
#include "host/events.h"
#include "host/fault_monitor.h"
#include "host/io/io_host.h"
#include "host/log_printer.h"
#include "host/module.h"
#include "host/module_output.h"
#include "host/options.h"
#include "host/output.h"
#include "host/python_worker.h"
#include "host/realtime.h"
#include "host/retain_files.h"
#include "host/retain_layout.h"
#include "host/stop_signal.h"
#include "host/sync_source.h"
#include "host/value.h"
#include "host/variable_list.h"
#include "host/virtual_scans.h"
#include "host/watcher.h"
#include "host/web_feed.h"
#include "host/web_server.h"

namespace host {

class Run {
  public:
    explicit Run(const Options& options);
    ~Run();

    // The whole run, steps 1 to 12; the exit status. Errors are reported on standard error.
    int execute();

  private:
    // Steps 1 to 5; an exit status, kExitOk to go on, with the reason in `error` otherwise.
    int prepare(std::string& error);
    // The module's own variable list, the list file next to it, or both when they agree.
    int read_variables(std::string& error);
    // Step 3's module: the one of --module, or with --virtual its virtual flavour.
    int load(std::string& error);
    int resolve_command_line(std::string& error);
    // Step 3's part for --http.
    int prepare_page(std::string& error);
    // When the module retains anything: the directory's lock, this run's identity, and the files
    // found there settled for the start.
    int guard_retain_files(std::string& error);
    // After the stop: whether the primary file holds the final scan's values for this identity;
    // said when not.
    bool final_save_on_disk();
    // Steps 6 and 7; false when startPLC fails.
    bool start();
    // What the main thread does until the stop; the reason for it.
    std::string wait_real();
    std::string run_virtual();
    // Steps 8 to 12.
    void stop(const std::string& reason);

    // The worker within its bound, then the interpreter when no Python thread is left.
    void stop_python();
    void raise_priority(int priority);
    event::Stats stats() const;
    void print_stats();
    bool reset_stats(std::string& error);
    // The console's waits in a virtual run: they run the scans.
    bool wait_scans_virtual(uint64_t scans);
    Console::Wait wait_value_virtual(const Variable& variable, const Value& value);

    const Options& options_;
    StopSignal stop_signal_;
    StdoutCapture capture_;
    std::unique_ptr<Output> output_;  // on the capture's original stream; after capture_
    // A virtual run's lines of the capture and the Python worker, held until the main thread
    // prints them between two scans.
    std::unique_ptr<HeldOutput> held_captured_;
    std::unique_ptr<HeldOutput> held_python_;
    std::string module_path_;  // the module loaded
    ModuleApi api_;
    std::vector<Variable> variables_;
    std::unique_ptr<Commands> commands_;  // what users may ask of variables_
    std::vector<const Variable*> watch_;
    std::vector<std::pair<const Variable*, Value>> force_;
    std::vector<std::pair<const Variable*, Value>> set_;
    std::string plc_id_;  // what PLC_ID points to for the whole run: --plc-id, or the layout's
    bool console_wanted_ = false;
    uint32_t first_tick_ = 0;
    MemoryLock memory_;                 // with --realtime
    bool python_left_running_ = false;  // Python code still runs: the process ends without cleanup
    bool retained_ = false;             // the module retains variables
    std::string directory_;             // where its retain files are
    std::vector<uint8_t> identity_;     // this run's PLC_ID as bytes
    RetainLock retain_lock_;
    bool final_save_ok_ = true;
    // The threads' owners, after output_: they may emit events until they are destroyed.
    std::unique_ptr<PythonWorker> python_;
    std::unique_ptr<Watcher> watcher_;
    std::unique_ptr<LogPrinter> log_;
    std::unique_ptr<RetainMonitor> retain_;
    std::unique_ptr<FaultMonitor> faults_;
    std::unique_ptr<SyncSource> sync_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<VirtualScans> scans_;
    // The Modbus server and devices (--modbus, --io); stopped before stopPLC.
    std::unique_ptr<io::IoHost> io_;
    // The live page, after everything its requests and feed reach; ~Run stops it first.
    WebServer web_server_;
    std::unique_ptr<WebFeed> web_feed_;
};

}  // namespace host
