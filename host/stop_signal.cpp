#include "host/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace host {

StopSignal::~StopSignal() {
    for (int fd : {signal_fd_, quit_pipe_[0], quit_pipe_[1]}) {
        if (fd >= 0) close(fd);
    }
}

bool StopSignal::open() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    return signal_fd_ >= 0 && pipe2(quit_pipe_, O_CLOEXEC) == 0;
}

void StopSignal::quit() {
    char byte = 0;
    ssize_t written = write(quit_pipe_[1], &byte, 1);
    (void)written;  // a full pipe already holds a wake-up
}

std::string StopSignal::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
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

}  // namespace host
