// The module's variables as the host names them: the variable list that the build writes next to
// the module (number, IEC path, type code), lookup by name, and values parsed and printed by type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Variable {
    uint32_t number;   // position in the module's variable table
    std::string path;  // IEC path, e.g. RES0.INSTANCE0.LATCH
    int32_t type_code;
};

// The list of a module: its path with the extension replaced by ".vars"
// (build/libquenbar.so -> build/libquenbar.vars).
std::string default_variable_list_path(const std::string& module_path);

// Reads a variable list. False with a message in `error` when the file cannot be read or a line
// is malformed.
bool read_variable_list(const std::string& path, std::vector<Variable>& out, std::string& error);

// A list without names for a module that has none: entry i is named "i".
std::vector<Variable> numbered_variables(const std::basic_string<int32_t>& type_codes);

// Whether the list describes the module's table: the walk visits every entry except those of code
// 60, so the list's other entries must have the walk's type codes, in order.
bool list_matches_table(const std::vector<Variable>& list,
                        const std::basic_string<int32_t>& walked_codes);

// Finds a variable by its full path, by a unique dotted suffix of it (LATCH, INSTANCE0.LATCH), or
// by its number, ignoring case as IEC names do. Null with a message in `error` when there is no
// such variable or the name is ambiguous.
const Variable* find_variable(const std::vector<Variable>& list, const std::string& name,
                              std::string& error);

// The IEC name of a type code's base type ("BOOL", "STRING"...), "?" for an invalid code.
const char* type_name(int32_t type_code);
// Whether a variable of this code can be registered and forced (codes 0 to 59).
bool is_registrable(int32_t type_code);

// Bytes of a value as the module stores it: type_size of the code.
using Value = std::vector<uint8_t>;

// Parses a value for a variable of `type_code`: BOOL (TRUE, FALSE, 1, 0), the integer types
// (decimal, or 2#, 8#, 16# with optional '_' between digits, within the type's range) and STRING
// (the text as written, or a quoted IEC literal '...' with $ escapes; at most 126 characters).
// Empty with a message in `error` when the text does not parse for the type.
std::optional<Value> parse_value(int32_t type_code, const std::string& text, std::string& error);

// A debug copy from a sample (for a STRING: its length byte and that many characters) shown for
// people: TRUE/FALSE, decimal numbers, 16#... for bit strings, 'text' for strings.
std::string format_value(int32_t type_code, const uint8_t* bytes, uint32_t size);
// The same as a JSON value: true/false, a number, or a JSON string.
std::string format_json_value(int32_t type_code, const uint8_t* bytes, uint32_t size);

// Size of the debug copy that starts at `bytes` in a sample (`available` bytes left): type_size,
// or for a STRING its length byte (at most 126) + 1. 0 when it does not fit.
uint32_t debug_copy_size(int32_t type_code, const uint8_t* bytes, uint32_t available);

}  // namespace host
