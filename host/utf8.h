// UTF-8 as plc-run's output needs it: the texts it shows (STRING values, log messages, Python
// requests and replies, what the module prints) are bytes, shown as they are where they form valid
// UTF-8 and escaped byte by byte where they do not, so every line plc-run writes is valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// The length of the well-formed UTF-8 sequence that starts at `text[at]` (1 to 4), or 0 when the
// byte there starts none: a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short.
size_t utf8_sequence_length(std::string_view text, size_t at);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace host
