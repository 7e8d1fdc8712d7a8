/*
 * Takes one run of a PLC module from loading to the exit status. The steps numbered 1 to 12 go
 * through prepare, start and stop, and later ones lean on earlier ones: variables_ has to be final
 * before options become pointers into it, and the retain files are settled before the module
 * starts. In real time the helpers are started beside the module's own scanning; in virtual time
 * they are handed to VirtualScans, which the main thread drives. The stop reason is a plain string
 * that goes from the wait to the Stop event, while final_save_ok_ and python_left_running_, set
 * during the stop, decide how the process ends.
 */
#include "host/run.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "host/events.h"
#include "host/http_token.h"
#include "host/iec_literal.h"

namespace host {

namespace {

constexpr auto kLogPollPeriod = std::chrono::milliseconds(20);
// How long the stop waits for the Python worker once the module has stopped.
constexpr auto kPythonStopBound = std::chrono::seconds(2);
// How often a real run with --scans looks at the tick: well within one base tick.
constexpr auto kScanLookPeriod = std::chrono::milliseconds(1);
// How long the main thread of a virtual run waits for a console line before it looks for a stop.
constexpr auto kConsoleLookPeriod = std::chrono::milliseconds(20);
// The most scans a virtual run's `wait NAME VALUE` runs (as many as `wait N` may).
constexpr uint64_t kValueWaitScans = 1000000;

// Hands the status back so that a caller can report and return in one statement. It writes to
// standard error, which stays apart from the standard output that capture_ redirects.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "plc-run: %s\n", message.c_str());
    return status;
}

}  // namespace

Run::Run(const Options& options) : options_(options) {}

Run::~Run() {
    // The page's server calls into the watcher: it ends before anything else goes.
    if (web_feed_) web_feed_->stop("");
    // Whatever path the run took, standard output is put back before the stream goes.
    capture_.finish();
}

// A failure in prepare returns before anything of the module was started, so stop is not called
// and the destructor does the cleaning up. Once start has succeeded, the path leads through stop,
// whatever the reason of the wait was.
int Run::execute() {
    std::string error;
    if (int status = prepare(error); status != kExitOk) return fail(status, error);
    if (!start()) {
        // The worker was initialised in prepare, and stop, which would finalize it otherwise, is
        // not reached on this path.
        if (python_) python_->finalize();
        capture_.finish();  // the module's own account of the failure comes out first
        return fail(kExitRuntime, "startPLC failed: the module did not start");
    }
    std::string reason = options_.virtual_time ? run_virtual() : wait_real();
    if (reason == "EPIPE")
        std::fprintf(stderr, "plc-run: standard output is closed (EPIPE): stopping the module\n");
    stop(reason);
    // Read after stop, which sets the flag: a run whose retained values did not reach the disk
    // exits with kExitRuntime even though the scans themselves went well.
    int status = final_save_ok_ ? kExitOk : kExitRuntime;
    if (python_left_running_) {
        // Threads that still run Python code must not see the process's cleanup.
        std::fflush(nullptr);
        // _exit runs neither destructors nor exit handlers and does not flush the C streams, hence
        // the fflush before it. An ordinary return would destroy objects that the remaining Python
        // threads may still use.
        _exit(status);
    }
    return status;
}

// Blocks the main thread until something ends a real-time run and returns the reason. Without
// --scans a single wait is enough; with it the wait is cut into short looks, because the signal
// object knows nothing of the tick.
std::string Run::wait_real() {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options_.seconds > 0) {
        // The option may hold a fraction, so it is first a duration of double seconds and then
        // cast to the clock's own unit: 0.5 becomes half a second instead of being cut to 0.
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(options_.seconds));
    }
    if (options_.scans == 0) return stop_signal_.wait(deadline);
    // The stop comes as soon as the scans have run, before the next tick: the timer keeps
    // scanning meanwhile, so the host looks often.
    for (;;) {
        auto look = std::chrono::steady_clock::now() + kScanLookPeriod;
        // The earlier of the two times wins, so a deadline that falls inside a look period is not
        // overrun by the rest of that period.
        std::string reason = stop_signal_.wait(deadline ? std::min(*deadline, look) : look);
        // "time" is ambiguous here: it may mean the end of one look or the run's deadline. It is
        // therefore not returned at once, and the clock is asked again below. Another reason ends
        // the run immediately.
        if (reason != "time") return reason;
        // The difference is taken in 32 bits without sign, so it stays right when the tick counter
        // wraps: from first tick 4294967290 to current tick 4 it gives 10 scans. This test comes
        // before the deadline's, so "scans" is the reason when both are met in the same look.
        if (static_cast<uint32_t>(api_.current_tick() - first_tick_) >= options_.scans)
            return "scans";
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return "time";
    }
}

// Runs the scans on the calling thread. With a console, time stands still between commands and
// moves on through their waits; after the console's input has ended, or without a console, the
// scans run on until something stops them. A false from begin has to come with a stop reason,
// since it is dereferenced unchecked.
std::string Run::run_virtual() {
    if (!scans_->begin()) return *scans_->stop_reason();
    if (console_) {
        // The console's commands, between scans; its waits run them.
        for (;;) {
            // Both sources are asked before more input is taken: a command just run may have used
            // up the scan limit, and a signal may have come while the console was idle. Otherwise
            // the next group would still be carried out after the end of the run.
            if (scans_->stop_reason()) return *scans_->stop_reason();
            if (std::optional<std::string> reason = stop_signal_.poll()) return *reason;
            std::vector<std::string> lines;
            if (console_->next_group(lines, kConsoleLookPeriod)) {
                console_->run_group(lines);
                // Lets out what was held back while the group ran, before the next group is read.
                scans_->release();
                continue;
            }
            // Reached when no group came within the look period, so lines that are already waiting
            // are carried out before the end of the input is acted on.
            if (console_->ended()) break;
        }
    }
    // No count is given, so the scans are bounded by the limits that VirtualScans got in start, or
    // by a stop. Piped commands can thus set a run up and then leave it to go on.
    scans_->run(std::nullopt);
    return scans_->stop_reason().value_or("quit");
}

bool Run::wait_scans_virtual(uint64_t scans) {
    return scans_->run(scans);
}

// Scans until the watcher shows the value, asking through the predicate given to run. A false from
// run means that the whole run ended, which is told apart from the wait using up its scans. The
// variable is sampled first because the predicate reads the watcher's view and not the module.
Console::Wait Run::wait_value_virtual(const Variable& variable, const Value& value) {
    watcher_->sample(variable);
    bool seen = false;
    if (!scans_->run(kValueWaitScans, [&] { return seen = watcher_->shows(variable, value); }))
        return Console::Wait::ended;
    return seen ? Console::Wait::reached : Console::Wait::limit;
}

// Does what can fail because of the user's input or surroundings before the module is started. The
// first step that fails leaves its reason in `error` and its status as the result; steps already
// done are not undone here but left to the destructor.
int Run::prepare(std::string& error) {
    // 1.
    if (!stop_signal_.open()) {
        error = "cannot set up the signal handling";
        return kExitRuntime;
    }
    // 2.
    std::FILE* stream = stdout;
    if (capture_.redirect(error)) {
        stream = capture_.original();
    } else {
        std::fprintf(stderr, "plc-run: %s; it goes to standard output as it is\n", error.c_str());
    }
    output_ = std::make_unique<Output>(stream, options_.json ? Format::json : Format::text);
    // The callback only raises the stop signal, so a reader that goes away ends the run through
    // the normal stop, with its final save, and not in the middle of a write.
    output_->on_closed([this] { stop_signal_.output_closed(); });
    // In virtual time the module's and Python's text goes into holding buffers, which VirtualScans
    // later receives to let out between scans. In real time it goes straight to the output.
    if (options_.virtual_time) {
        held_captured_ = std::make_unique<HeldOutput>(*output_);
        held_python_ = std::make_unique<HeldOutput>(*output_);
        capture_.start_draining(*held_captured_);
    } else {
        capture_.start(*output_);
    }
    // 3.
    if (int status = load(error); status != kExitOk) return status;
    // The order of these calls is fixed: the variable list is checked against the loaded module,
    // the options are resolved to pointers into that list, and the retained layout takes its names
    // from it.
    if (int status = read_variables(error); status != kExitOk) return status;
    if (int status = resolve_command_line(error); status != kExitOk) return status;
    if (int status = guard_retain_files(error); status != kExitOk) return status;
    if (options_.http) {
        watcher_ = std::make_unique<Watcher>(api_, variables_, *output_);
        if (int status = prepare_page(error); status != kExitOk) return status;
    }
    if (options_.io.any()) {
        io_ = std::make_unique<io::IoHost>(api_, *output_);
        if (int status = io_->prepare(options_.io, error); status != kExitOk) return status;
    }
    // Without an option either way, the console is on when standard input is a terminal. Piped
    // commands need --console.
    console_wanted_ = options_.console || (!options_.no_console && isatty(STDIN_FILENO) == 1);
    // 4.
    if (options_.python) {
        python_ =
            std::make_unique<PythonWorker>(api_, options_.virtual_time ? *held_python_ : *output_);
        if (!python_->initialize(error)) return kExitRuntime;
    }
    // 5.
    if (options_.plc_id) plc_id_ = *options_.plc_id;
    // The module gets a pointer into plc_id_, not a copy made here, so the string must not change
    // or move from now on. An explicit empty --plc-id is passed on as well; with neither the
    // option nor a retained layout the module's own pointer is left alone.
    if (options_.plc_id || !plc_id_.empty()) *api_.plc_id = plc_id_.data();  // or the layout's
    if (api_.cycle_stats != nullptr) {
        api_.cycle_stats_reset();  // the figures of this run only
        // Milliseconds become nanoseconds, widened before the multiplication: 5000 ms is
        // 5000000000 ns, more than 32 bits can hold.
        api_.cycle_watchdog(static_cast<uint64_t>(options_.watchdog_ms) * 1000000);
    } else if (options_.watchdog_ms > 0) {
        std::fprintf(stderr,
                     "plc-run: --watchdog-ms: the module keeps no cycle statistics; no watchdog\n");
    }
    // With --http the watcher already exists, because the page needs it earlier. Otherwise it is
    // made when the console or one of the three options has a use for it, so that a plain run does
    // without.
    if (!watcher_ && (console_wanted_ || !watch_.empty() || !force_.empty() || !set_.empty()))
        watcher_ = std::make_unique<Watcher>(api_, variables_, *output_, options_.virtual_time);
    if (watcher_) {
        // These are given to the watcher before its start and the module's, so they are in place
        // when start calls watcher_->start().
        for (const auto& [variable, value] : force_)
            watcher_->force_before_start(*variable, value);
        for (const auto& [variable, value] : set_)
            watcher_->set_before_start(*variable, value);
        for (const Variable* variable : watch_)
            watcher_->watch_before_start(*variable);
    }
    return kExitOk;
}

// Builds the feed first and the server second, because the server's handlers call web_feed_ as
// soon as a client is there. The sources hold raw pointers to variables_, commands_ and watcher_,
// which therefore have to outlive the feed.
int Run::prepare_page(std::string& error) {
    WebFeed::Sources sources;
    sources.module = options_.module;
    sources.files = options_.sources;
    sources.clock_at = [this](uint32_t tick) { return api_.clock_at(tick); };
    sources.tick_ns = *api_.ticktime;
    sources.variables = &variables_;
    sources.commands = commands_.get();
    sources.watcher = watcher_.get();
    sources.stats = [this](size_t fault_bytes) { return stats().json(fault_bytes); };
    sources.reset_stats = [this](std::string& message) { return reset_stats(message); };
    web_feed_ = std::make_unique<WebFeed>(std::move(sources), web_server_);
    WebServerOptions server;
    server.address = options_.http_address;
    server.port = options_.http_port;
    server.token = options_.http_token;
    if (server.token.empty()) {
        // The token is looked up by working directory, with "." in its place when the directory
        // cannot be told. A note from the lookup is printed but does not stop the run.
        char where[4096];
        std::string note;
        server.token = stored_token(getcwd(where, sizeof where) != nullptr ? where : ".", note);
        if (!note.empty()) std::fprintf(stderr, "plc-run: %s\n", note.c_str());
    }
    server.queue_bytes = static_cast<size_t>(options_.http_queue_kb) * 1024;
    WebServer::Handlers handlers;
    handlers.resync_wanted = [this] { web_feed_->resync_wanted(); };
    handlers.request = [this](const std::string& text, bool control) {
        return web_feed_->handle_request(text, control);
    };
    if (!web_server_.start(server, handlers, error)) {
        web_feed_.reset();
        return kExitRuntime;
    }
    // The listeners are hooked up only after the server has started. On the failure path above the
    // feed is destroyed, and a listener set earlier would call into it.
    output_->set_listener([this](const event::Forwarded& event) { web_feed_->on_event(event); });
    watcher_->set_sample_listener([this](uint32_t tick, const std::vector<SampledValue>& values) {
        web_feed_->on_sample(tick, values);
    });
    return kExitOk;
}

// Settles variables_ from the best source there is: the module's own list, else a list file, else
// plain numbers. A list is accepted only if it agrees with the module's table of type codes, since
// a wrong one would attach names to other variables' values.
int Run::read_variables(std::string& error) {
    std::basic_string<int32_t> codes = module_type_codes(api_);
    // The module's own list, where it carries one, is what names its variables.
    std::optional<std::vector<Variable>> own;
    if (api_.variable_list != nullptr) {
        uint32_t count = 0;
        const quenbar_variable* entries = api_.variable_list(&count);
        own.emplace();
        if (!module_variable_list(entries, count, *own, error)) {
            error = module_path_ + ": " + error;
            return kExitRuntime;
        }
        if (!list_matches_table(*own, codes)) {
            error = "the variable list of " + module_path_ +
                    " does not describe its own variable table";
            return kExitRuntime;
        }
        if (api_.variable_details != nullptr) {
            uint32_t records = 0;
            uint32_t record_size = 0;
            const quenbar_variable_detail* details = api_.variable_details(&records, &record_size);
            if (!module_variable_details(details, records, record_size, *own, error)) {
                error = module_path_ + ": " + error;
                return kExitRuntime;
            }
        }
    }
    std::string list_path = options_.variable_list.empty()
                                ? default_variable_list_path(module_path_)
                                : options_.variable_list;
    std::vector<Variable> listed;
    bool have_file = std::filesystem::exists(list_path);
    // A list named by the user is read even when it does not exist, so that the reader reports the
    // failure, as a usage error. The default path is optional: its absence is accepted, but a file
    // that is there and cannot be read is a runtime error.
    if (have_file || !options_.variable_list.empty()) {
        if (!read_variable_list(list_path, listed, error))
            return options_.variable_list.empty() ? kExitRuntime : kExitUsage;
    }
    if (own) {
        // Both: they must name the same variables, by name and type.
        if (have_file &&
            !same_variable_lists(listed, list_path, *own, "the module " + module_path_, error)) {
            error = "the variable list " + list_path + " does not match the module's own: " + error;
            return kExitRuntime;
        }
        // A module of an earlier build names its variables without the details: the file's.
        if (have_file && api_.variable_details == nullptr) {
            // Pairing by index leans on same_variable_lists having accepted both lists just
            // before. Without that check the details of one variable could land on another.
            for (size_t i = 0; i < own->size(); ++i)
                (*own)[i].details = listed[i].details;
        }
        variables_ = std::move(*own);
        return kExitOk;
    }
    if (!have_file) {
        std::fprintf(stderr, "plc-run: no variable list at %s: variables are named by number\n",
                     list_path.c_str());
        variables_ = numbered_variables(codes);
        return kExitOk;
    }
    if (!list_matches_table(listed, codes)) {
        error = "the variable list " + list_path + " does not describe the variable table of " +
                module_path_;
        return kExitRuntime;
    }
    variables_ = std::move(listed);
    return kExitOk;
}

// With --virtual the flavour beside the module is preferred when it exists; otherwise the given
// module is loaded, as it may be a virtual one itself. module_path_ keeps the choice, so later
// messages and the default list path refer to what was really loaded.
int Run::load(std::string& error) {
    module_path_ = options_.module;
    std::string flavour = virtual_flavour_path(options_.module);
    if (options_.virtual_time && std::filesystem::exists(flavour)) module_path_ = flavour;
    if (!load_module(module_path_, api_, error)) return kExitRuntime;
    if (options_.virtual_time && !api_.is_virtual()) {
        error = module_path_ == flavour
                    ? "--virtual: " + flavour +
                          " is not a virtual flavour (it lacks the names of "
                          "the virtual-time extension)"
                    : "--virtual: " + options_.module + " has no virtual flavour (no " + flavour +
                          " beside it, and it is not one itself)";
        return kExitUsage;
    }
    if (!options_.virtual_time && api_.is_virtual()) {
        error = module_path_ + " is a virtual flavour: it runs on virtual time, with --virtual";
        return kExitUsage;
    }
    return kExitOk;
}

// Turns the names and texts of --watch, --force and --set into variables and typed values, so that
// a mistake ends the run before the module starts. The results point into variables_, which must
// not be changed afterwards.
int Run::resolve_command_line(std::string& error) {
    commands_ = std::make_unique<Commands>(
        variables_,
        Commands::Policy{.page_may_force_python_code = options_.http_allow_python_code});
    for (const std::string& name : options_.watch) {
        if (name == "all") {
            for (const Command& watch : commands_->watch_all())
                watch_.push_back(watch.variable);
            continue;
        }
        // One name may stand for several variables, so the search gives a group and each command
        // made from it adds one entry. --force and --set below use find, which yields a single
        // variable.
        std::optional<Found> found = commands_->find_all(name, error);
        std::optional<std::vector<Command>> watches;
        if (found) watches = commands_->watch(*found, Asker::command_line, error);
        if (!watches) {
            error = "--watch: " + error;
            return kExitUsage;
        }
        for (const Command& watch : *watches)
            watch_.push_back(watch.variable);
    }
    for (const auto& [name, text] : options_.force) {
        const Variable* variable = commands_->find(name, error);
        if (variable == nullptr) {
            error = "--force: " + error;
            return kExitUsage;
        }
        std::optional<Command> force =
            commands_->force(*variable, text, Asker::command_line, error);
        if (!force) {
            error = "--force " + error;
            return kExitUsage;
        }
        force_.emplace_back(variable, force->value);
    }
    for (const auto& [name, text] : options_.set) {
        const Variable* variable = commands_->find(name, error);
        if (variable == nullptr) {
            error = "--set: " + error;
            return kExitUsage;
        }
        std::optional<Command> set = commands_->set(*variable, text, Asker::command_line, error);
        if (!set) {
            error = "--set " + error;
            return kExitUsage;
        }
        // Which would win depends on nothing the user wrote.
        for (const auto& forced : force_) {
            if (forced.first == variable) {
                error = "--set and --force both name " + variable->path + ": give one of them";
                return kExitUsage;
            }
        }
        set_.emplace_back(variable, set->value);
    }
    return kExitOk;
}

// Leaves the directory locked and its retain files fit for this program, and sets the identity
// under which the module saves. It has to run before prepare passes plc_id_ to the module, because
// without --plc-id that text is made here.
int Run::guard_retain_files(std::string& error) {
    // The start initialises the application again: this only sets the initial values and the
    // retain flags early, so that the retained size is known before anything starts.
    api_.config_init();
    retained_ = api_.GetRetainSize() > 0;
    // identity_ stays empty on this path, and so does a plc_id_ that is not given by option. The
    // stop does not miss them, as final_save_on_disk also returns early when nothing is retained.
    if (!retained_) return kExitOk;  // the module reads and writes no file
    char where[4096];
    if (getcwd(where, sizeof where) == nullptr) {
        error = std::string("cannot tell the current directory: ") + std::strerror(errno);
        return kExitRuntime;
    }
    directory_ = where;
    switch (retain_lock_.take(directory_, error)) {
        case RetainLock::Outcome::taken:
            break;
        case RetainLock::Outcome::held:
            return kExitRuntime;
        case RetainLock::Outcome::unavailable:
            // Nor can the module save there, most likely: the run goes on and says so at the end.
            std::fprintf(stderr, "plc-run: %s: the run goes on without the lock\n", error.c_str());
            // take has used `error` for its message, which has been printed. It is emptied because
            // the run goes on and a later step fills it with its own reason.
            error.clear();
            break;
    }
    // Without --plc-id the program is named by its retained layout, so that the module refuses
    // the files of another layout by itself.
    RetainStart settle{.directory = directory_,
                       .layout = module_retained_layout(api_, variables_),
                       .identity = {},
                       .named = options_.plc_id && !options_.plc_id->empty(),
                       .derived = !options_.plc_id,
                       .initial = module_retained_values(api_),
                       .discard = options_.discard_retain};
    if (options_.plc_id) {
        // Two hex digits make one byte: "4C31" gives 0x4C and 0x31. The bound i + 1 < size takes
        // complete pairs only, and an empty text gives an empty identity without size() - 1
        // wrapping round.
        for (size_t i = 0; i + 1 < options_.plc_id->size(); i += 2)
            identity_.push_back(
                static_cast<uint8_t>(std::stoul(options_.plc_id->substr(i, 2), nullptr, 16)));
    } else {
        identity_ = layout_identity(settle.layout);
        plc_id_ = identity_text(identity_);
    }
    settle.identity = identity_;
    return settle_retain_files(settle, error);
}

// Compares the file on disk with the retained values in memory. It must run after stopPLC, when no
// scan changes those values any more. An empty `reason` stands for success.
bool Run::final_save_on_disk() {
    if (!retained_) return true;
    std::string path = directory_ + "/retain_buffer_file";
    RetainFileState state = read_retain_file(path);
    std::string reason;
    switch (state.kind) {
        case RetainFileState::Kind::missing:
            reason = "there is no such file";
            break;
        case RetainFileState::Kind::unusable:
        case RetainFileState::Kind::damaged:
            reason = state.reason;
            break;
        case RetainFileState::Kind::valid:
            // The identity is compared before the data: values saved under another one would be
            // the wrong thing to compare, and the message can then name the real cause. Equal
            // identity with different data means that an older save is still in place.
            if (state.identity != identity_) {
                reason = "it holds PLC_ID " + identity_text(state.identity) + ", not this run's " +
                         identity_text(identity_);
            } else if (state.data != module_retained_values(api_)) {
                reason = "it holds other values than the final scan's (an earlier save)";
            }
            break;
    }
    if (reason.empty()) return true;
    retain_->report(SaveFailure{.kind = "final", .error = 0, .reason = reason, .path = path});
    std::fprintf(stderr, "plc-run: the final save is not on disk: %s: %s\n", path.c_str(),
                 reason.c_str());
    return false;
}

// Starts the module and then the helpers around it. log_, retain_ and faults_ are created whatever
// the options, because stop calls them without a test; the others may be null and are tested
// there.
bool Run::start() {
    // 6.
    if (options_.realtime_priority) memory_ = lock_before_start();
    // Taken before startPLC, as the module may scan from that call on. Read later, it would leave
    // the first scans out of the count for --scans and the statistics.
    first_tick_ = api_.current_tick();
    if (api_.startPLC(0, nullptr) != 0) return false;
    if (options_.realtime_priority) lock_after_start(memory_);
    const bool virtual_time = options_.virtual_time;
    int64_t clock = 0;
    if (virtual_time) api_.virtual_time.clock(&clock, nullptr);
    // Emitted before the watcher, the log printer and the monitors are started, so that the events
    // they produce come after it.
    output_->emit(event::Start{.module = module_path_,
                               .sources = options_.sources,
                               .variables = variables_.size(),
                               .tick_ns = *api_.ticktime,
                               .tick = first_tick_,
                               .plc_id = plc_id_,
                               .virtual_time = virtual_time,
                               .time_ns = clock});
    // 7.
    if (watcher_) watcher_->start();
    if (options_.realtime_priority) raise_priority(*options_.realtime_priority);
    log_ = std::make_unique<LogPrinter>(api_, *output_);
    // In virtual time the printer and the monitors are created but not started: VirtualScans gets
    // pointers to them below instead.
    if (!virtual_time) log_->start(kLogPollPeriod);
    retain_ = std::make_unique<RetainMonitor>(api_, *output_);
    if (retained_ && !virtual_time) retain_->start();
    faults_ = std::make_unique<FaultMonitor>(api_, *output_);
    if (!virtual_time) faults_->start();
    if (python_) {
        python_->start();
        output_->emit(event::PythonReady{python_->version()});
    }
    if (options_.sync_period_ms > 0) {
        sync_ = std::make_unique<SyncSource>(api_, *output_, options_.sync_period_ms,
                                             options_.sync_phase);
        if (virtual_time) {
            sync_->announce();
        } else {
            sync_->start();
        }
    }
    if (console_wanted_ && watcher_) {
        // The two wait actions stay empty in real time. In virtual time they must run the scans
        // themselves, because no timer moves the clock while the console waits; the stop token is
        // not used there, as the wait is bounded by its scans.
        Console::Actions actions{
            .stats = [this] { print_stats(); },
            .reset_stats = [this](std::string& error) { return reset_stats(error); },
            .quit = [this] { stop_signal_.quit(); },
            .wait_scans = {},
            .wait_value = {}};
        if (virtual_time) {
            actions.wait_scans = [this](uint64_t scans, const std::stop_token&) {
                return wait_scans_virtual(scans);
            };
            actions.wait_value = [this](const Variable& variable, const Value& value,
                                        const std::stop_token&) {
                return wait_value_virtual(variable, value);
            };
            actions.wait_limit = std::to_string(kValueWaitScans) + " scans";
        }
        console_ = std::make_unique<Console>(STDIN_FILENO, api_, *commands_, *watcher_, *log_,
                                             *output_, std::move(actions));
        if (virtual_time) {
            console_->start_reading();
        } else {
            console_->start();
        }
    }
    if (virtual_time) {
        // 0 seconds means no limit, and an empty optional says so; passed on as a number, 0 could
        // be taken for a limit already reached.
        std::optional<double> seconds;
        if (options_.seconds > 0) seconds = options_.seconds;
        scans_ = std::make_unique<VirtualScans>(
            VirtualScans::Parts{.api = api_,
                                .stop_signal = stop_signal_,
                                .waiters = python_ ? 1u : 0u,  // the worker, in PythonIterator
                                .watcher = watcher_.get(),
                                .capture = &capture_,
                                .captured = held_captured_.get(),
                                .python = held_python_.get(),
                                .log = log_.get(),
                                .faults = faults_.get(),
                                .retain = retained_ ? retain_.get() : nullptr,
                                .sync = sync_.get(),
                                .sync_period_ms = options_.sync_period_ms,
                                .max_scans = options_.scans,
                                .seconds = seconds});
    }
    // Comes after the monitors, the Python worker and the sync source, whose counters stats()
    // reads when a page asks for them.
    if (web_feed_) {
        web_feed_->start();
        output_->emit(event::Http{web_server_.url()});
    }
    if (io_) io_->start();
    return true;
}

// Takes the run down in an order that lets the final scan see its last input and lets its output
// out. The sources that act on the module end before stopPLC, the checks and printers after it,
// and the Stop event comes once the captured output is finished.
void Run::stop(const std::string& reason) {
    stop_signal_.guard_stop();
    // 8.
    if (sync_) sync_->stop();
    if (io_) io_->stop();  // the final scan takes what they wrote
    if (watcher_) watcher_->stopping();
    if (console_) console_->stop();
    if (scans_) scans_->prepare_stop();
    // 9.
    api_.stopPLC();
    // The monitor ends first, so the report of a failed final save below does not run beside its
    // own watching. The file is checked after stopPLC, since before it the final scan's values do
    // not exist yet.
    retain_->stop();
    final_save_ok_ = final_save_on_disk();
    faults_->stop();
    // 10. (A virtual run's stop waited until the final scan had settled: what it handed out has
    // been dealt with.)
    if (watcher_) watcher_->join();
    if (scans_) scans_->release();
    if (python_) stop_python();
    // Ended after the module and Python, so that what they logged while stopping can still be
    // printed.
    log_->stop();
    // 11.
    capture_.finish();
    // finish may have drained a last piece of the module's output into the holding buffer; it is
    // let out here, ahead of the Stop event.
    if (held_captured_) held_captured_->release();
    // 12.
    uint32_t last_tick = api_.current_tick();
    // No PLC thread runs now: the clock is the final scan's.
    int64_t clock = int64_t{api_.current_time->tv_sec} * 1000000000 + api_.current_time->tv_nsec;
    if (scans_) clock = scans_->now();
    event::Stop stop{.reason = reason,
                     .tick = last_tick,
                     .scans = static_cast<uint32_t>(last_tick - first_tick_),
                     .virtual_time = scans_ != nullptr,
                     .time_ns = clock};
    output_->emit(stop);
    // The page gets the same event as the output, rendered as JSON whatever --json says, as the
    // last thing before its feed ends.
    if (web_feed_) web_feed_->stop(stop.render(Format::json));
    stop_signal_.stop_done();
}

// Sets python_left_running_ when Python code may still be running, which makes execute leave
// through _exit. After a timeout finalize is left out, because the worker has not come back from
// its request.
void Run::stop_python() {
    if (!python_->stop(kPythonStopBound)) {
        std::fprintf(stderr,
                     "plc-run: the Python worker did not return within %lld s of the module's stop "
                     "(a request still runs): plc-run ends without waiting for it\n",
                     static_cast<long long>(kPythonStopBound.count()));
        python_left_running_ = true;
        return;
    }
    if (int threads = python_->finalize(); threads > 0) {
        std::fprintf(stderr,
                     "plc-run: %d Python %s started by the program's requests still %s: plc-run "
                     "ends without waiting for %s\n",
                     threads, threads == 1 ? "thread" : "threads", threads == 1 ? "runs" : "run",
                     threads == 1 ? "it" : "them");
        python_left_running_ = true;
    }
}

// Asks for real-time scheduling of the PLC thread after startPLC, since that thread has to exist.
// A refusal of the memory lock or of the priority is reported but does not end the run, and the
// event carries both outcomes.
void Run::raise_priority(int priority) {
    if (memory_.scope == MemoryLock::none) {
        std::fprintf(stderr,
                     "plc-run: --realtime: cannot lock memory (%s); page faults may delay scans\n",
                     memory_.reason.c_str());
    }
    event::Realtime realtime{.ok = true,
                             .priority = priority,
                             .reason = "",
                             .memory_lock = scope_name(memory_.scope),
                             .locked_kb = memory_.locked_kb,
                             .memory_reason = memory_.reason};
    sched_param parameter{};
    parameter.sched_priority = priority;
    // The call returns the error number instead of setting errno, so strerror gets the result
    // itself. A process without the needed privilege is commonly refused here.
    int error = pthread_setschedparam(*api_.plc_thread, SCHED_FIFO, &parameter);
    if (error != 0) {
        realtime.ok = false;
        realtime.reason = std::strerror(error);
        std::fprintf(stderr,
                     "plc-run: --realtime: the system does not allow SCHED_FIFO priority %d for "
                     "the PLC thread (%s); it runs at normal priority\n",
                     priority, realtime.reason.c_str());
    }
    output_->emit(realtime);
}

// Gathers the counters of whatever parts this run has. A missing part counts as 0 or leaves its
// optional field empty, so a reader can tell "no I/O" from I/O that has done nothing yet.
event::Stats Run::stats() const {
    uint32_t tick = api_.current_tick();
    event::Stats stats{.tick = tick,
                       .scans = static_cast<uint32_t>(tick - first_tick_),
                       .samples = watcher_ ? watcher_->samples() : 0,
                       .changes = watcher_ ? watcher_->changes() : 0,
                       .log_printed = log_ ? log_->printed() : 0,
                       .log_lost = log_ ? log_->lost() : 0,
                       .python_requests = python_ ? python_->requests() : 0,
                       .sync_events = sync_ ? sync_->events() : 0,
                       .cycle = std::nullopt,
                       .pages = std::nullopt,
                       .retain_failures = retain_ ? retain_->failures() : 0,
                       .io = std::nullopt,
                       .faults = std::nullopt};
    if (web_feed_) {
        stats.pages = event::Stats::Pages{.connected = web_server_.clients(),
                                          .dropped = web_server_.dropped(),
                                          .refused = web_server_.refused(),
                                          .closed = web_server_.closed()};
    }
    if (io_) stats.io = io_->stats();
    if (faults_) stats.faults = faults_->stats();
    quenbar_cycle_stats_t cycle{};
    // The size of the structure goes with the call, and the figures are used only when it answers
    // 1. Otherwise `cycle` stays empty and the zeroed structure is not shown as a measurement.
    if (api_.cycle_stats != nullptr && api_.cycle_stats(&cycle, sizeof cycle) == 1)
        stats.cycle = cycle;
    return stats;
}

void Run::print_stats() {
    output_->emit(stats());
}

// Resets the module's cycle figures alone; the counts of samples, log lines and requests go on.
// The console and the page both use it, so a refusal is returned as text for the asker and not
// printed here.
bool Run::reset_stats(std::string& error) {
    if (api_.cycle_stats_reset == nullptr) {
        error = "the module keeps no cycle statistics";
        return false;
    }
    api_.cycle_stats_reset();
    return true;
}

}  // namespace host
