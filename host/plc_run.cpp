// plc-run: loads a PLC module, starts it, and runs it until a given time has passed, SIGINT or
// SIGTERM arrives, or the console's quit; then stops it cleanly (the final scan runs and
// retained values are saved). See `plc-run --help`.
//
// Threads of this host, all started after startPLC and ended around stopPLC:
//   - the watcher (debugger thread): samples, registration and forcing (host/watcher.h);
//   - the log printer (host/log_printer.h);
//   - the Python worker (host/python_worker.h);
//   - the synchronisation source, with --sync-period-ms (host/sync_source.h);
//   - the console, with --console or a terminal on standard input (host/console.h).
// The main thread starts and stops the module and waits, on a signalfd, for SIGINT or SIGTERM
// (blocked in every thread, the module's PLC thread included) or the console's quit.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/events.h"
#include "host/iec_literal.h"
#include "host/log_printer.h"
#include "host/module.h"
#include "host/options.h"
#include "host/output.h"
#include "host/python_worker.h"
#include "host/sync_source.h"
#include "host/value.h"
#include "host/variable_list.h"
#include "host/watcher.h"

namespace {

using namespace host;

constexpr int kLogPollMs = 20;

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "plc-run: %s\n", message.c_str());
    return code;
}

struct Resolved {
    std::vector<const Variable*> watch;
    std::vector<std::pair<const Variable*, Value>> force;
};

// Every name and value of the command line, before anything starts.
bool resolve(const Options& options, const std::vector<Variable>& variables, Resolved& out,
             std::string& error) {
    for (const std::string& name : options.watch) {
        if (name == "all") {
            for (const Variable& variable : variables) {
                if (is_registrable(variable.type_code)) out.watch.push_back(&variable);
            }
            continue;
        }
        const Variable* variable = find_variable(variables, name, error);
        if (variable == nullptr) {
            error = "--watch: " + error;
            return false;
        }
        if (!is_registrable(variable->type_code)) {
            error = "--watch: " + variable->path + " cannot be watched (type code " +
                    std::to_string(variable->type_code) + ")";
            return false;
        }
        out.watch.push_back(variable);
    }
    for (const auto& [name, text] : options.force) {
        const Variable* variable = find_variable(variables, name, error);
        if (variable == nullptr) {
            error = "--force: " + error;
            return false;
        }
        std::optional<Value> value = parse_value(variable->type_code, text, error);
        if (!value) {
            error = "--force " + variable->path + ": " + error;
            return false;
        }
        out.force.emplace_back(variable, *value);
    }
    return true;
}

// The wake-up of the main thread: SIGINT and SIGTERM through a signalfd, the console's quit
// through a pipe.
class StopSignal {
  public:
    bool open() {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Blocked before any thread exists, so that every thread inherits the mask.
        if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
        signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
        return signal_fd_ >= 0 && pipe(quit_pipe_) == 0;
    }
    void quit() {
        char byte = 0;
        ssize_t written = write(quit_pipe_[1], &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    }
    // Waits until the deadline (none: for ever); the reason for the stop.
    std::string wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return "time";
                timeout = static_cast<int>(std::min<int64_t>(left.count(), 60000));
            }
            pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {quit_pipe_[0], POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0) continue;
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (read(signal_fd_, &info, sizeof info) == sizeof info)
                    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
            }
            if (fds[1].revents != 0) return "quit";
        }
    }

  private:
    int signal_fd_ = -1;
    int quit_pipe_[2] = {-1, -1};
};

void raise_priority(const ModuleApi& api, int priority, Output& output) {
    sched_param parameter{};
    parameter.sched_priority = priority;
    int error = pthread_setschedparam(*api.plc_thread, SCHED_FIFO, &parameter);
    if (error == 0) {
        output.emit(event::Realtime{.ok = true, .priority = priority, .reason = ""});
        return;
    }
    std::string reason = std::strerror(error);
    std::fprintf(stderr,
                 "plc-run: --realtime: the system does not allow SCHED_FIFO priority %d for the "
                 "PLC thread (%s); it runs at normal priority\n",
                 priority, reason.c_str());
    output.emit(event::Realtime{.ok = false, .priority = priority, .reason = reason});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, QUENBAR_DEFAULT_MODULE, options, error))
        return fail(kExitUsage, error);
    if (options.help) {
        std::fputs(usage_text(QUENBAR_DEFAULT_MODULE).c_str(), stdout);
        return kExitOk;
    }

    ModuleApi api;
    if (!load_module(options.module, api, error)) return fail(kExitRuntime, error);

    // The variables: the list next to the module, checked against the module's own table.
    std::basic_string<int32_t> codes = module_type_codes(api);
    std::vector<Variable> variables;
    std::string list_path = options.variable_list.empty()
                                ? default_variable_list_path(options.module)
                                : options.variable_list;
    if (!read_variable_list(list_path, variables, error)) {
        if (!options.variable_list.empty()) return fail(kExitUsage, error);
        std::fprintf(stderr, "plc-run: no variable list at %s: variables are named by number\n",
                     list_path.c_str());
        variables = numbered_variables(codes);
    } else if (!list_matches_table(variables, codes)) {
        return fail(kExitRuntime, "the variable list " + list_path +
                                      " does not describe the variable table of " + options.module);
    }

    Resolved resolved;
    if (!resolve(options, variables, resolved, error)) return fail(kExitUsage, error);

    bool console_wanted = options.console || (!options.no_console && isatty(STDIN_FILENO) == 1);
    Output output(stdout, options.json ? Format::json : Format::text);

    std::unique_ptr<PythonWorker> python;
    if (options.python) {
        python = std::make_unique<PythonWorker>(api, output);
        if (!python->initialize(error)) return fail(kExitRuntime, error);
    }

    StopSignal stop_signal;
    if (!stop_signal.open()) return fail(kExitRuntime, "cannot set up the signal handling");

    std::string plc_id = options.plc_id.value_or("");
    if (options.plc_id) *api.plc_id = plc_id.data();

    std::unique_ptr<Watcher> watcher;
    if (console_wanted || !resolved.watch.empty() || !resolved.force.empty()) {
        watcher = std::make_unique<Watcher>(api, variables, output);
        for (const auto& [variable, value] : resolved.force)
            watcher->force_before_start(*variable, value);
        for (const Variable* variable : resolved.watch)
            watcher->watch_before_start(*variable);
    }

    uint32_t first_tick = api.current_tick();
    if (api.startPLC(0, nullptr) != 0) {
        if (python) python->finalize();
        return fail(kExitRuntime, "startPLC failed: the module did not start");
    }
    output.emit(event::Start{.module = options.module,
                             .variables = variables.size(),
                             .tick_ns = *api.ticktime,
                             .tick = first_tick,
                             .plc_id = plc_id});

    if (watcher) watcher->start();
    if (options.realtime_priority) raise_priority(api, *options.realtime_priority, output);
    LogPrinter log(api, output);
    log.start(kLogPollMs);
    if (python) {
        python->start();
        output.emit(event::PythonReady{python->version()});
    }
    std::unique_ptr<SyncSource> sync;
    if (options.sync_period_ms > 0) {
        sync =
            std::make_unique<SyncSource>(api, output, options.sync_period_ms, options.sync_phase);
        sync->start();
    }

    auto print_stats = [&] {
        uint32_t tick = api.current_tick();
        output.emit(event::Stats{.tick = tick,
                                 .scans = static_cast<uint32_t>(tick - first_tick),
                                 .samples = watcher ? watcher->samples() : 0,
                                 .changes = watcher ? watcher->changes() : 0,
                                 .log_printed = log.printed(),
                                 .log_lost = log.lost(),
                                 .python_requests = python ? python->requests() : 0,
                                 .sync_events = sync ? sync->events() : 0});
    };

    std::unique_ptr<Console> console;
    if (console_wanted && watcher) {
        console =
            std::make_unique<Console>(STDIN_FILENO, api, variables, *watcher, log, output,
                                      Console::Actions{print_stats, [&] { stop_signal.quit(); }});
        console->start();
    }

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.seconds > 0) {
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(options.seconds));
    }
    std::string reason = stop_signal.wait(deadline);

    // align_tick must not overlap stopPLC; the watcher and the console stop taking requests.
    if (sync) sync->stop();
    if (watcher) watcher->stopping();
    if (console) console->stop();
    api.stopPLC();
    if (watcher) watcher->join();
    if (python) python->stop();
    log.stop();

    uint32_t last_tick = api.current_tick();
    output.emit(event::Stop{.reason = reason,
                            .tick = last_tick,
                            .scans = static_cast<uint32_t>(last_tick - first_tick)});
    if (python) python->finalize();
    return kExitOk;
}
