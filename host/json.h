// JSON as plc-run writes it: objects keep their keys in the order they were given, and texts are
// bytes, not necessarily UTF-8 (log messages, Python replies, paths), so every byte is carried as
// the character of the same code point. A line is therefore valid JSON whatever the bytes, and a
// reader gets the bytes back as the code points 0 to 255.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

using Json = nlohmann::ordered_json;

// `bytes` as a JSON string value, one character per byte.
Json json_text(std::string_view bytes);

// The compact form of `value` on one line: no blanks, everything outside printable ASCII escaped.
std::string json_line(const Json& value);

// `bytes` as a JSON string literal, quotes included (json_line of json_text).
std::string json_string(std::string_view bytes);

}  // namespace host
