// Values as a user writes them, on the command line or the console: IEC literals parsed by the
// type of the variable they are meant for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/value.h"

namespace host {

// Parses a value for a variable of `type_code`: BOOL (TRUE, FALSE, 1, 0), the integer types
// (decimal, or 2#, 8#, 16# with optional '_' between digits, within the type's range), REAL and
// LREAL (decimal with an optional exponent, finite, within the type's range), TIME (T#1s500ms),
// DATE (D#2024-01-15), TOD (TOD#12:30:05.25) and DT (DT#2024-01-15-12:30:05), their prefixes
// optional and their seconds within the time record's 32 bits, and STRING (the text as written,
// or a quoted IEC literal '...' with $ escapes; at most 126 characters).
// The result has the type's size. Empty with a message in `error` when the text does not parse for
// the type, or the type cannot be forced.
std::optional<Value> parse_value(int32_t type_code, const std::string& text, std::string& error);

// Whether parse_value takes values for a variable of `type_code` at all.
bool can_force(int32_t type_code);

}  // namespace host
