// JSON as plc-run writes it: objects keep their keys in the order they were given, and each line
// is valid UTF-8 whatever the bytes of the texts it carries (log messages, Python requests and
// replies, STRING values, paths, what the module prints): a text that is valid UTF-8 is a JSON
// string of exactly those characters; one that is not is an array of its byte values (0 to 255),
// so that nothing is lost or guessed and a reader tells the two apart by their type.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

using Json = nlohmann::ordered_json;

// `bytes` as a JSON value: a string when they are valid UTF-8, else the array of their values.
Json json_text(std::string_view bytes);

// The compact form of `value` on one line: no blanks, control characters escaped, other
// characters as they are (UTF-8).
std::string json_line(const Json& value);

// `bytes` as JSON text: json_line of json_text.
std::string json_string(std::string_view bytes);

// Parses a document that comes from outside (a page's request) into `out`, refusing one nested
// deeper than `max_depth` arrays and objects before anything is built of it: what is built is
// then walked, copied and destroyed without deep recursion. False with the reason in `error`.
bool parse_bounded(std::string_view text, size_t max_depth, nlohmann::json& out,
                   std::string& error);

}  // namespace host
