// Values as plc-run shows them: a variable's bytes as a sample or a force carries them, for people
// or as a JSON value.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// A value as a sample carries it (for a STRING: its length byte and that many characters) shown for
// people: TRUE/FALSE, decimal numbers, 16#... for bit strings, TIME and the dates, 'text' with $
// escapes for strings; "?" when the bytes are too few for the type.
std::string format_value(int32_t type_code, const uint8_t* bytes, uint32_t size);
// The same as a JSON value: true/false, a number, or a JSON string.
std::string format_json_value(int32_t type_code, const uint8_t* bytes, uint32_t size);

}  // namespace host
