#include "host/module_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/events.h"

namespace host {

namespace {

// A longer line is emitted in pieces of this size, so that a module printing without newlines
// cannot make the host hold an unbounded text.
constexpr size_t kLongestLine = 64 * 1024;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

StdoutCapture::~StdoutCapture() {
    finish();
    if (original_ != nullptr) std::fclose(original_);
}

bool StdoutCapture::redirect(std::string& error) {
    std::fflush(stdout);
    int pipe_fds[2] = {-1, -1};
    if (pipe2(pipe_fds, O_CLOEXEC) != 0 || pipe2(wake_pipe_, O_CLOEXEC) != 0 ||
        (saved_fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) < 0 ||
        (original_ = fdopen(saved_fd_, "w")) == nullptr || dup2(pipe_fds[1], STDOUT_FILENO) < 0) {
        error = std::string("cannot capture the module's standard output: ") + std::strerror(errno);
        close_fd(pipe_fds[0]);
        close_fd(pipe_fds[1]);
        close_fd(wake_pipe_[0]);
        close_fd(wake_pipe_[1]);
        if (original_ != nullptr) {
            std::fclose(original_);  // closes saved_fd_
            original_ = nullptr;
            saved_fd_ = -1;
        }
        close_fd(saved_fd_);
        return false;
    }
    close(pipe_fds[1]);
    read_fd_ = pipe_fds[0];
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

void StdoutCapture::start(Output& output) {
    if (read_fd_ < 0) return;
    thread_ = std::jthread([this, &output](std::stop_token stop) { run(output, stop); });
}

void StdoutCapture::start_draining(Output& output) {
    if (read_fd_ < 0) return;
    fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
    draining_ = &output;
}

void StdoutCapture::drain() {
    if (read_fd_ < 0 || draining_ == nullptr) return;
    std::fflush(stdout);
    read_available();
}

void StdoutCapture::read_available() {
    char chunk[4096];
    for (;;) {
        ssize_t got = read(read_fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // nothing more now
        pending_.append(chunk, static_cast<size_t>(got));
        emit_lines(pending_, *draining_);
    }
}

void StdoutCapture::emit_lines(std::string& pending, Output& output) {
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
        output.emit(event::ModuleOutput{.stream = "stdout", .text = pending.substr(0, newline)});
        pending.erase(0, newline + 1);
    }
    if (pending.size() >= kLongestLine) {
        output.emit(event::ModuleOutput{.stream = "stdout", .text = std::move(pending)});
        pending.clear();
    }
}

void StdoutCapture::finish() {
    if (read_fd_ < 0) return;
    std::fflush(stdout);
    // The pipe's last writer goes: what is in it is all there is. A thread that outlives the run
    // (Python code, a child process) writes to /dev/null from now on, never into plc-run's stream.
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(sink >= 0 ? sink : saved_fd_, STDOUT_FILENO);
    if (sink >= 0) close(sink);
    if (draining_ != nullptr) {
        read_available();
        if (!pending_.empty())
            draining_->emit(event::ModuleOutput{.stream = "stdout", .text = std::move(pending_)});
        pending_.clear();
        draining_ = nullptr;
    }
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    close_fd(read_fd_);
    close_fd(wake_pipe_[0]);
    close_fd(wake_pipe_[1]);
}

void StdoutCapture::run(Output& output, const std::stop_token& stop) {
    std::stop_callback wake(stop, [this] {
        char byte = 0;
        ssize_t written = write(wake_pipe_[1], &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    });
    std::string pending;
    char chunk[4096];
    bool draining = false;
    for (;;) {
        if (!draining) {
            pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;  // EINTR
            if (fds[1].revents != 0) {
                // Read what is there, without waiting: a child process that inherited the pipe
                // may hold it open for longer than the run.
                draining = true;
                fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
            } else if (fds[0].revents == 0) {
                continue;
            }
        }
        ssize_t got = read(read_fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end of the pipe, or nothing more while draining
        pending.append(chunk, static_cast<size_t>(got));
        emit_lines(pending, output);
    }
    if (!pending.empty())
        output.emit(event::ModuleOutput{.stream = "stdout", .text = std::move(pending)});
}

}  // namespace host
