/*
 * Turns signals and in-process requests into descriptors that one thread can poll: signals come
 * from a signalfd, requests as single bytes through a pipe. open() has to succeed first; wait()
 * and poll() then both go through check(), which looks at the two descriptors. Once the stop
 * begins, guard_stop() gives the same descriptors to a thread, until stop_done() writes 'd' and
 * joins it. A wait() or poll() running beside that thread would compete with it for the same
 * signals and bytes.
 */
#include "host/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : kStopSignals)
        sigaddset(&signals, number);
    return signals;
}

const char* signal_name(uint32_t number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "SIGHUP";
    }
}

// Ends the process as the signal would have ended it, had plc-run not caught it: the parent (a
// shell) sees the signal in the exit status.
[[noreturn]] void end_by(int number) {
    // Death by a signal, like _exit, skips the flushing that exit() does, so buffered output has
    // to go out here.
    std::fflush(nullptr);
    // A signal inherited as ignored, as nohup does with SIGHUP, would not end the process.
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    raise(number);  // pending while blocked: delivered by the unblock below, on this thread
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + number);  // not reached
}

}  // namespace

StopSignal::~StopSignal() {
    // The guard thread polls these descriptors, so it must be joined before they are closed.
    stop_done();
    for (int fd : {signal_fd_, wake_pipe_[0], wake_pipe_[1]}) {
        if (fd >= 0) close(fd);
    }
}

bool StopSignal::open() {
    sigset_t signals = stop_signals();
    // Blocked before the signalfd exists: a signal that arrives in between stays pending and is
    // read from it later.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    signal(SIGPIPE, SIG_IGN);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    return signal_fd_ >= 0 && pipe2(wake_pipe_, O_CLOEXEC) == 0;
}

void StopSignal::wake(char why) {
    ssize_t written = write(wake_pipe_[1], &why, 1);
    (void)written;  // a full pipe already holds a wake-up
}

void StopSignal::quit() {
    wake('q');
}

void StopSignal::output_closed() {
    wake('p');
}

std::string StopSignal::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            // Rounded up: with 0.4 ms left the timeout is 1, where 0 would make the loop spin
            // until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "time";
            // The cap keeps the value within an int. With 90 s left, poll() sleeps up to 60 s and
            // the loop works out the rest anew.
            timeout = static_cast<int>(std::min<int64_t>(left.count(), 60000));
        }
        if (std::optional<std::string> reason = check(timeout)) return *reason;
    }
}

std::optional<std::string> StopSignal::poll() {
    return check(0);
}

std::optional<std::string> StopSignal::check(int timeout_ms) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return std::nullopt;  // none, or EINTR
    // A signal goes before a request; a byte in the pipe stays there for the next call.
    if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        if (read(signal_fd_, &info, sizeof info) == sizeof info) return signal_name(info.ssi_signo);
    }
    if (fds[1].revents != 0) {
        char why = 0;
        if (read(wake_pipe_[0], &why, 1) == 1) return why == 'p' ? "EPIPE" : "quit";
    }
    return std::nullopt;
}

void StopSignal::guard_stop() {
    if (signal_fd_ < 0 || guard_.joinable()) return;
    guard_ = std::jthread([this] {
        for (;;) {
            pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents != 0) {
                signalfd_siginfo info{};
                if (read(signal_fd_, &info, sizeof info) != sizeof info) continue;
                const char* name = signal_name(info.ssi_signo);
                std::fprintf(stderr,
                             "plc-run: %s during the stop: ending at once, without waiting for the "
                             "stop to complete\n",
                             name);
                end_by(static_cast<int>(info.ssi_signo));
            }
            if (fds[1].revents != 0) {
                char why = 0;
                // Bytes other than 'd' are read and dropped: a quit or closed output adds nothing
                // to a stop already under way.
                if (read(wake_pipe_[0], &why, 1) == 1 && why == 'd') return;
            }
        }
    });
}

void StopSignal::stop_done() {
    // Makes a second call harmless, such as the destructor's after an explicit one.
    if (!guard_.joinable()) return;
    wake('d');
    guard_.join();
}

}  // namespace host
