#include "host/output.h"

namespace host {

void Output::write_line(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

}  // namespace host
