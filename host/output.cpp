/*
 * Writes each line whole to a stream under a lock, or queues lines in memory until release()
 * passes them to the target's print().
 */
#include "host/output.h"

#include <cerrno>

namespace host {

void Output::print(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!closed_) {
            // An EPIPE left by an earlier call must not be taken for this write's.
            errno = 0;
            std::fwrite(line.data(), 1, line.size(), stream_);
            std::fputc('\n', stream_);
            if (std::fflush(stream_) != 0) {
                if (errno == EPIPE) {
                    closed_ = true;
                    // lock_ is not recursive, so a callback that prints here would deadlock.
                    if (on_closed_) on_closed_();
                } else {
                    // Another failure (a full disk): later lines may get through.
                    std::clearerr(stream_);
                }
            }
        }
    }
}

void HeldOutput::print(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
}

bool HeldOutput::holds() {
    std::lock_guard<std::mutex> guard(lock_);
    return !lines_.empty();
}

void HeldOutput::release() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Printing then needs no lock_; a line added meanwhile waits for the next release.
        lines.swap(lines_);
    }
    for (const std::string& line : lines)
        target_.print(line);
}

}  // namespace host
