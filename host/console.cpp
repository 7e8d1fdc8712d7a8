#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/events.h"
#include "host/iec_literal.h"
#include "host/options.h"
#include "host/stoppable.h"

namespace host {

namespace {

constexpr auto kValueWaitLimit = std::chrono::seconds(30);
constexpr uint64_t kMaxWaitScans = 1000000;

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
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void Console::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

bool Console::fail(const std::string& message) {
    std::fprintf(stderr, "plc-run: console: %s\n", message.c_str());
    std::fflush(stderr);
    return false;
}

void Console::run(const std::stop_token& stop) {
    // The wait for input is poll(), which a byte in the stop pipe ends.
    std::stop_callback wake(stop, [this] {
        char byte = 0;
        ssize_t written = write(stop_pipe_[1], &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    });
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{input_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;  // EINTR
        if (fds[1].revents != 0 || stop.stop_requested()) return;
        ssize_t got = read(input_fd_, chunk, sizeof chunk);
        if (got <= 0) {
            // End of input ends the console, not the run.
            if (!pending.empty()) execute(pending, stop);
            return;
        }
        pending.append(chunk, static_cast<size_t>(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            execute(line, stop);
            if (quit_ || stop.stop_requested()) return;
        }
    }
}

bool Console::wait_scans(uint64_t scans, const std::stop_token& stop) {
    uint32_t from = api_.current_tick();
    while (static_cast<uint32_t>(api_.current_tick() - from) < scans) {
        if (!sleep_for(stop, std::chrono::milliseconds(2))) return false;
    }
    return true;
}

bool Console::execute(const std::string& raw_line, const std::stop_token& stop) {
    std::string line = trim(raw_line);
    if (line.empty() || line[0] == '#') return true;
    std::string rest;
    std::string command = split_word(line, rest);
    std::string error;

    if (command == "quit" || command == "exit") {
        quit_ = true;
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
    if (command == "release" && rest.empty()) {
        return watcher_.release() || fail("release not applied: the run is ending");
    }
    if (command == "watch" && !rest.empty()) {
        if (rest == "all") {
            for (const Variable& variable : variables_) {
                if (is_registrable(variable.type_code) && !watcher_.watch(variable))
                    return fail("watch not applied: the run is ending");
            }
            return true;
        }
        const Variable* variable = find_variable(variables_, rest, error);
        if (variable == nullptr) return fail(error);
        if (!is_registrable(variable->type_code))
            return fail(variable->path + " cannot be watched (type code " +
                        std::to_string(variable->type_code) + ")");
        return watcher_.watch(*variable) || fail("watch not applied: the run is ending");
    }
    if (command == "unwatch" && !rest.empty()) {
        const Variable* variable = find_variable(variables_, rest, error);
        if (variable == nullptr) return fail(error);
        return watcher_.unwatch(*variable) || fail("unwatch not applied: the run is ending");
    }
    if (command == "force" && !rest.empty()) {
        std::string value_text;
        std::string name = split_word(rest, value_text);
        const Variable* variable = find_variable(variables_, name, error);
        if (variable == nullptr) return fail(error);
        std::optional<Value> value = parse_value(variable->type_code, value_text, error);
        if (!value) return fail(variable->path + ": " + error);
        return watcher_.force(*variable, *value) || fail("force not applied: the run is ending");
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
        if (value_text.empty()) {
            char* end = nullptr;
            unsigned long long scans = std::strtoull(first.c_str(), &end, 10);
            if (!std::isdigit(static_cast<unsigned char>(first[0])) || *end != '\0' ||
                scans > kMaxWaitScans)
                return fail("wait takes a number of scans from 0 to 1000000, or NAME VALUE");
            return wait_scans(scans, stop);
        }
        const Variable* variable = find_variable(variables_, first, error);
        if (variable == nullptr) return fail(error);
        std::optional<Value> value = parse_value(variable->type_code, value_text, error);
        if (!value) return fail(variable->path + ": " + error);
        if (watcher_.wait_for_value(*variable, *value, kValueWaitLimit)) return true;
        if (stop.stop_requested() || watcher_.ending()) return false;
        return fail("wait: " + variable->path + " did not reach " + value_text + " within 30 s");
    }
    return fail("unknown command '" + line + "' (try help)");
}

}  // namespace host
