/*
 * Carries an unfinished line from one feed call to the next in partial_, while dropping_ marks a
 * refused line until its newline arrives.
 */
#include "host/line_reader.h"

#include <cstring>

namespace host {

size_t LineReader::feed(std::string_view bytes, std::vector<std::string>& lines) {
    size_t refused = 0;
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        size_t end = found != nullptr
                         ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data())
                         : bytes.size();
        if (!dropping_) {
            // The newline is not counted: with 65,000 bytes held, 536 more make exactly 65,536 and
            // stay, 537 refuse the line.
            if (partial_.size() + end > kLongestLine) {
                dropping_ = true;
                ++refused;
                partial_.clear();
                partial_.shrink_to_fit();
            } else {
                partial_.append(bytes.substr(0, end));
            }
        }
        if (found == nullptr) break;
        if (!dropping_) lines.push_back(std::move(partial_));
        // A moved-from string has an unspecified value, so it is emptied before the next line.
        partial_.clear();
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
    return refused;
}

void LineReader::finish(std::vector<std::string>& lines) {
    if (!dropping_ && !partial_.empty()) lines.push_back(std::move(partial_));
    partial_.clear();
    dropping_ = false;
}

}  // namespace host
