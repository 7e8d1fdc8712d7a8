// The values of enumeration-typed variables by their names, as the variable list describes their
// types (Variable::details.enumeration): shown as the name (STEP = FILLING), and a name taken
// wherever a value is (force STEP FILLING, wait STEP FILLING, the page). A value without a name
// (one the program computed or a force set) is shown as its number; numbers are taken as ever.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/value.h"
#include "host/variable_list.h"

namespace host {

// The integer a value of an integer or bit-string type holds; none for another type or too few
// bytes.
std::optional<int64_t> integer_value(int32_t type_code, const uint8_t* bytes, uint32_t size);

// The name of the value in `bytes` (a sample's copy), when the variable is enumeration-typed and
// the value has one; otherwise null.
const std::string* enumeration_name(const Variable& variable, const uint8_t* bytes, uint32_t size);

// The value for people: the enumeration's name, else format_value's text.
std::string format_variable_value(const Variable& variable, const uint8_t* bytes, uint32_t size);

// The value in a JSON event: the enumeration's name as a string, else json_value's. `integer`
// gets the number of an enumeration-typed variable's value (with or without a name), none for
// another variable.
nlohmann::ordered_json json_variable_value(const Variable& variable, const uint8_t* bytes,
                                           uint32_t size, std::optional<int64_t>* integer);

// A value as a user writes it for the variable: for an enumeration-typed one a name of its type
// (ignoring case; also TYPE#NAME and TYPE.NAME), else what parse_value takes. Empty with a message
// in `error`.
std::optional<Value> parse_variable_value(const Variable& variable, const std::string& text,
                                          std::string& error);

}  // namespace host
