// The console's input split into lines, within a bound: a line longer than kLongestLine bytes is
// refused as soon as it grows beyond it, and its bytes are dropped up to its newline, so that
// input without newlines costs neither memory nor time beyond the bound. Each byte is looked at
// once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class LineReader {
  public:
    static constexpr size_t kLongestLine = 64 * 1024;

    // Takes the next bytes of the input: every line they complete (without its newline) is
    // appended to `lines`. The result is the number of lines refused within these bytes.
    size_t feed(std::string_view bytes, std::vector<std::string>& lines);
    // The end of the input: a last line without its newline is appended too.
    void finish(std::vector<std::string>& lines);

  private:
    std::string partial_;    // the line being read
    bool dropping_ = false;  // the line being read was refused
};

}  // namespace host
