#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/events.h"
#include "host/iec_literal.h"
#include "host/line_reader.h"
#include "host/options.h"
#include "host/stoppable.h"

namespace host {

namespace {

constexpr uint64_t kMaxWaitScans = 1000000;
// What the reader takes at most before it queues a group, and the most watcher changes applied
// together: bounds on memory, not on what a script may do.
constexpr size_t kGroupBytes = 4 * 1024 * 1024;
constexpr size_t kLargestBatch = 100000;

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first word of `text` and, in `rest`, what follows it without the blanks between.
std::string split_word(const std::string& text, std::string& rest) {
    size_t end = text.find_first_of(" \t");
    if (end == std::string::npos) {
        rest.clear();
        return text;
    }
    rest = trim(text.substr(end));
    return text.substr(0, end);
}

bool is_quit(const std::string& line) {
    std::string command = trim(line);
    return command == "quit" || command == "exit";
}

}  // namespace

Console::Console(int input_fd, const ModuleApi& api, const std::vector<Variable>& variables,
                 Watcher& watcher, LogPrinter& log, Output& output, Actions actions)
    : input_fd_(input_fd),
      api_(api),
      variables_(variables),
      watcher_(watcher),
      log_(log),
      output_(output),
      actions_(std::move(actions)) {}

Console::~Console() {
    stop();
}

void Console::start() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "plc-run: console: cannot create a pipe; no console\n");
        return;
    }
    executor_ = std::jthread([this](std::stop_token stop) { run_commands(stop); });
    reader_ = std::jthread([this](std::stop_token stop) { read_input(stop); });
}

void Console::stop() {
    if (!reader_.joinable()) return;
    reader_.request_stop();
    executor_.request_stop();
    reader_.join();
    if (executor_.joinable()) executor_.join();  // none in a virtual run
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

bool Console::fail(const std::string& message) {
    std::fprintf(stderr, "plc-run: console: %s\n", message.c_str());
    std::fflush(stderr);
    return false;
}

void Console::start_reading() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "plc-run: console: cannot create a pipe; no console\n");
        std::lock_guard<std::mutex> guard(lock_);
        input_ended_ = true;
        return;
    }
    interruptible_ = false;
    reader_ = std::jthread([this](std::stop_token stop) { read_input(stop); });
}

bool Console::next_group(std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!queued_.wait_for(guard, timeout, [this] { return !lines_.empty() || input_ended_; }) ||
        lines_.empty())
        return false;
    lines.assign(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return true;
}

bool Console::ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return input_ended_ && lines_.empty();
}

void Console::read_input(const std::stop_token& stop) {
    // The wait for input is poll(), which a byte in the stop pipe ends.
    std::stop_callback wake(stop, [this] {
        char byte = 0;
        ssize_t written = write(stop_pipe_[1], &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    });
    const bool terminal = isatty(input_fd_) == 1;
    LineReader reader;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{input_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;  // EINTR
        if (fds[1].revents != 0 || stop.stop_requested()) return;
        // Everything that is there at once is one group.
        std::vector<std::string> lines;
        bool ended = false;
        for (size_t taken = 0; taken < kGroupBytes;) {
            ssize_t got = read(input_fd_, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ended = true;
                break;
            }
            size_t refused =
                reader.feed(std::string_view(chunk.data(), static_cast<size_t>(got)), lines);
            for (size_t i = 0; i < refused; ++i)
                fail("a line longer than 65536 bytes is refused (up to its end)");
            taken += static_cast<size_t>(got);
            pollfd more = {input_fd_, POLLIN, 0};
            if (poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) break;
        }
        if (ended) {
            reader.finish(lines);
            // Ctrl-D on a terminal means quit; a pipe or a file that ends leaves the run going.
            if (terminal) lines.push_back("quit");
        }
        queue(std::move(lines), ended);
        if (ended) return;
    }
}

void Console::queue(std::vector<std::string> lines, bool at_end) {
    std::lock_guard<std::mutex> guard(lock_);
    if (interruptible_ && waiting_ && std::any_of(lines.begin(), lines.end(), is_quit)) {
        // A quit that arrives while a wait runs ends that wait and every wait queued before it;
        // the other commands before it still run, then the quit.
        quit_arrived_ = true;
        interrupt_.request_stop();
    }
    for (std::string& line : lines)
        lines_.push_back(std::move(line));
    input_ended_ = input_ended_ || at_end;
    queued_.notify_all();
}

void Console::run_commands(const std::stop_token& stop) {
    for (;;) {
        std::vector<std::string> lines;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (!queued_.wait(guard, stop, [this] { return !lines_.empty() || input_ended_; }))
                return;
            if (quit_ || lines_.empty()) return;  // quit, or the input ended and all has run
            lines.assign(std::make_move_iterator(lines_.begin()),
                         std::make_move_iterator(lines_.end()));
            lines_.clear();
        }
        run_group(lines, stop);
    }
}

void Console::run_group(const std::vector<std::string>& lines, const std::stop_token& stop) {
    std::vector<Watcher::Change> batch;
    for (const std::string& line : lines) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (quit_) return;
        }
        if (stop.stop_requested()) return;
        bool handled = false;
        if (parse_change(line, batch, handled) || handled) {
            if (batch.size() >= kLargestBatch) apply(batch);
            continue;
        }
        apply(batch);  // what came before runs first
        execute(line, stop);
    }
    apply(batch);
}

bool Console::apply(std::vector<Watcher::Change>& batch) {
    if (batch.empty()) return true;
    size_t count = batch.size();
    bool applied = watcher_.apply(std::move(batch));
    batch.clear();
    if (applied) return true;
    return fail(std::to_string(count) + (count == 1 ? " change" : " changes") +
                " not applied: the run is ending");
}

bool Console::wait_scans(uint64_t scans, const std::stop_token& stop) {
    uint32_t from = api_.current_tick();
    while (static_cast<uint32_t>(api_.current_tick() - from) < scans) {
        if (!sleep_for(stop, std::chrono::milliseconds(2))) return false;
    }
    return true;
}

bool Console::parse_change(const std::string& raw_line, std::vector<Watcher::Change>& batch,
                           bool& handled) {
    std::string line = trim(raw_line);
    std::string rest;
    std::string command = split_word(line, rest);
    std::string error;
    handled = true;
    if (command == "release" && rest.empty()) {
        batch.push_back(watcher_.release_change());
        return true;
    }
    if (command == "watch" && !rest.empty()) {
        if (rest == "all") {
            for (const Variable& variable : variables_) {
                if (is_registrable(variable.type_code))
                    batch.push_back(watcher_.watch_change(variable));
            }
            return true;
        }
        const Variable* variable = find_variable(variables_, rest, error);
        if (variable == nullptr) return fail(error);
        if (!is_registrable(variable->type_code))
            return fail(variable->path + " cannot be watched (type code " +
                        std::to_string(variable->type_code) + ")");
        batch.push_back(watcher_.watch_change(*variable));
        return true;
    }
    if (command == "unwatch" && !rest.empty()) {
        const Variable* variable = find_variable(variables_, rest, error);
        if (variable == nullptr) return fail(error);
        batch.push_back(watcher_.unwatch_change(*variable));
        return true;
    }
    if (command == "force" && !rest.empty()) {
        std::string value_text;
        std::string name = split_word(rest, value_text);
        const Variable* variable = find_variable(variables_, name, error);
        if (variable == nullptr) return fail(error);
        std::optional<Value> value = parse_value(variable->type_code, value_text, error);
        if (!value) return fail(variable->path + ": " + error);
        batch.push_back(watcher_.force_change(*variable, *value));
        return true;
    }
    handled = false;
    return false;
}

bool Console::execute(const std::string& raw_line, const std::stop_token& stop) {
    std::string line = trim(raw_line);
    if (line.empty() || line[0] == '#') return true;
    std::string rest;
    std::string command = split_word(line, rest);
    std::string error;

    if (command == "quit" || command == "exit") {
        {
            std::lock_guard<std::mutex> guard(lock_);
            quit_ = true;
        }
        actions_.quit();
        return true;
    }
    if (command == "help") {
        std::string text = usage_text("");
        std::string console = text.substr(text.find("Console"));
        output_.emit(event::Help{console});
        return true;
    }
    if (command == "stats" && rest.empty()) {
        actions_.stats();
        return true;
    }
    if (command == "stats" && rest == "reset") {
        if (!actions_.reset_stats || !actions_.reset_stats(error)) return fail(error);
        return true;
    }
    if (command == "log") {
        if (rest.empty()) {
            log_.print_held();
            return true;
        }
        std::string text;
        std::string level = split_word(rest, text);
        if (level.size() != 1 || level[0] < '0' || level[0] > '3')
            return fail("log takes a level from 0 to 3 and a text, not '" + rest + "'");
        if (api_.LogMessage(static_cast<uint8_t>(level[0] - '0'), text.data(),
                            static_cast<uint32_t>(text.size())) == 0)
            return fail("the log refused the message (more than 16363 bytes)");
        return true;
    }
    if (command == "wait" && !rest.empty()) {
        std::string value_text;
        std::string first = split_word(rest, value_text);
        const Variable* variable = nullptr;
        std::optional<Value> value;
        uint64_t scans = 0;
        if (value_text.empty()) {
            char* end = nullptr;
            scans = std::strtoull(first.c_str(), &end, 10);
            if (!std::isdigit(static_cast<unsigned char>(first[0])) || *end != '\0' ||
                scans > kMaxWaitScans)
                return fail("wait takes a number of scans from 0 to 1000000, or NAME VALUE");
        } else {
            variable = find_variable(variables_, first, error);
            if (variable == nullptr) return fail(error);
            value = parse_value(variable->type_code, value_text, error);
            if (!value) return fail(variable->path + ": " + error);
        }
        // A quit that arrives meanwhile ends the wait (see queue()).
        std::stop_token interrupt;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (quit_arrived_) return true;  // one is on its way
            interrupt_ = std::stop_source();
            interrupt = interrupt_.get_token();
            waiting_ = true;
        }
        EitherStop ended(stop, interrupt);
        Wait outcome = Wait::reached;
        if (variable == nullptr) {
            bool ran = actions_.wait_scans ? actions_.wait_scans(scans, ended.token())
                                           : wait_scans(scans, ended.token());
            outcome = ran ? Wait::reached : Wait::ended;
        } else if (actions_.wait_value) {
            outcome = actions_.wait_value(*variable, *value, ended.token());
        } else if (!watcher_.wait_for_value(*variable, *value, actions_.value_wait_limit,
                                            ended.token())) {
            outcome =
                ended.token().stop_requested() || watcher_.ending() ? Wait::ended : Wait::limit;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_ = false;
        }
        if (outcome == Wait::reached) return true;
        if (outcome == Wait::ended) return false;
        std::string limit = actions_.wait_limit;
        if (limit.empty()) {
            std::ostringstream seconds;
            seconds << static_cast<double>(actions_.value_wait_limit.count()) / 1000 << " s";
            limit = seconds.str();
        }
        return fail("wait: " + variable->path + " did not reach " + value_text + " within " +
                    limit);
    }
    return fail("unknown command '" + line + "' (try help)");
}

}  // namespace host
