#include "host/output.h"

#include <cerrno>

namespace host {

void Output::write_line(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    errno = 0;
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
    if (std::fflush(stream_) == 0) return;
    if (errno == EPIPE) {
        closed_ = true;
        if (on_closed_) on_closed_();
        return;
    }
    std::clearerr(stream_);  // another failure (a full disk): later lines may get through
}

}  // namespace host
