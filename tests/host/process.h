// plc-run as a child process: its arguments, working directory, standard input and additions to its
// environment chosen by the test, its standard output and error collected while it runs.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_directory.h"

extern char** environ;

namespace host_test {

using namespace std::chrono_literals;

// Generous: sanitizers and a loaded machine slow everything down.
constexpr auto kProcessTimeout = 90s;

struct Result {
    int exit_code = -1;   // -1: killed by a signal or timed out
    int term_signal = 0;  // the signal that ended the process, if one did
    std::string out;
    std::string err;
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);)
            all.push_back(line);
        return all;
    }
};

class Process {
  public:
    // Starts PLC_RUN with `args` in `directory` (empty: the test's). With `piped_input`, the
    // child's standard input is a pipe that write_input() feeds; otherwise it is /dev/null. The
    // child's environment is the test's with `environment` ("NAME=VALUE") added, in place of the
    // test's own values of those names. With
    // `output_lines`, the reader of the child's standard output closes it after that many lines,
    // as `| head -N` does. With `terminal_input`, standard input is a terminal (the slave of a
    // pseudo-terminal) instead of a pipe, and write_input() types into it. With `unprivileged`,
    // a test that runs as root runs the child as the user nobody, so that file permissions hold.
    // `child_setup` runs in the child just before the exec (system calls only; it may _exit).
    // `program` is the plc-run to start.
    Process(const std::vector<std::string>& args, const std::filesystem::path& directory = {},
            bool piped_input = false, const std::vector<std::string>& environment = {},
            size_t output_lines = 0, bool terminal_input = false, bool unprivileged = false,
            void (*child_setup)() = nullptr, const std::string& plc_run = PLC_RUN)
        : output_lines_(output_lines) {
        int in[2] = {-1, -1};
        int out[2];
        int err[2];
        ::signal(SIGPIPE, SIG_IGN);  // a child that ends early closes its input
        if (terminal_input) {
            in[1] = ::posix_openpt(O_RDWR | O_NOCTTY);
            ::grantpt(in[1]);
            ::unlockpt(in[1]);
            in[0] = ::open(::ptsname(in[1]), O_RDWR | O_NOCTTY);
            piped_input = true;
        } else if (piped_input) {
            ::pipe(in);
        }
        ::pipe(out);
        ::pipe(err);
        // Everything the child needs is ready before the fork: after it, only system calls.
        std::string program = plc_run;
        std::vector<std::string> copies = args;
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> added = environment;
        std::vector<char*> envp;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            std::string inherited = *variable;
            std::string name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(added.begin(), added.end(), [&](const std::string& replacement) {
                    return replacement.rfind(name, 0) == 0;
                }))
                envp.push_back(*variable);
        }
        for (std::string& variable : added)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string where = directory.string();
        bool drop = unprivileged && ::geteuid() == 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (drop &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(125);
            if (!where.empty() && ::chdir(where.c_str()) != 0) ::_exit(126);
            int input = piped_input ? in[0] : ::open("/dev/null", O_RDONLY);
            ::dup2(input, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
            if (child_setup != nullptr) child_setup();
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (piped_input) {
            ::close(in[0]);
            input_ = in[1];
        }
        ::close(out[1]);
        ::close(err[1]);
        reader_ = std::thread([this, o = out[0], e = err[0]] { read(o, e); });
    }

    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
        if (reader_.joinable()) reader_.join();
    }

    void write_input(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(input_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Waits until a line of standard output matches `pattern`.
    bool wait_for_line(const std::string& pattern,
                       std::chrono::milliseconds timeout = kProcessTimeout) {
        std::regex wanted(pattern);
        std::unique_lock<std::mutex> guard(lock_);
        auto seen = [&] {
            std::istringstream stream(out_);
            for (std::string line; std::getline(stream, line);) {
                if (std::regex_search(line, wanted)) return true;
            }
            return false;
        };
        grown_.wait_for(guard, timeout, [&] { return seen() || closed_; });
        return seen();
    }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // Waits for the exit (killing the child after kProcessTimeout) and returns what it printed.
    Result finish() {
        close_input();
        Result result;
        auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
        int status = 0;
        for (;;) {
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        reaped_ = true;
        if (reader_.joinable()) reader_.join();
        result.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.term_signal = status != -1 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::lock_guard<std::mutex> guard(lock_);
        result.out = out_;
        result.err = err_;
        return result;
    }

  private:
    void read(int out, int err) {
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = 2;
        char chunk[4096];
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard<std::mutex> guard(lock_);
                (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(n));
                if (i == 0 && output_lines_ > 0 &&
                    static_cast<size_t>(std::count(out_.begin(), out_.end(), '\n')) >=
                        output_lines_) {
                    ::close(fds[0].fd);
                    fds[0].fd = -1;
                    --open;
                }
            }
            grown_.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        grown_.notify_all();
    }

    size_t output_lines_ = 0;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int input_ = -1;
    std::mutex lock_;
    std::condition_variable grown_;
    std::string out_;
    std::string err_;
    bool closed_ = false;
    std::thread reader_;
};

// Runs plc-run to its end.
inline Result run(const std::vector<std::string>& args,
                  const std::filesystem::path& directory = {}) {
    return Process(args, directory).finish();
}

// The lines of `result` that match `pattern`, in order.
inline std::vector<std::string> matching(const Result& result, const std::string& pattern) {
    std::regex wanted(pattern);
    std::vector<std::string> found;
    for (const std::string& line : result.lines()) {
        if (std::regex_search(line, wanted)) found.push_back(line);
    }
    return found;
}

// The ticks at which `name` was printed with `value`, from text lines "tick N: NAME = VALUE"
// (both are regular expressions).
inline std::vector<uint64_t> ticks_of(const Result& result, const std::string& name,
                                      const std::string& value) {
    std::vector<uint64_t> ticks;
    std::regex line("^tick ([0-9]+): " + name + " = " + value + "$");
    std::smatch match;
    for (const std::string& text : result.lines()) {
        if (std::regex_search(text, match, line)) ticks.push_back(std::stoull(match[1]));
    }
    return ticks;
}

}  // namespace host_test
