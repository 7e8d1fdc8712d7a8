// The module's variables as the host names them: the variable list that the build writes next to
// each module (number, IEC path, type code, type name), its check against the module's own table,
// and the lookup of a variable by the name a user gives.
#pragma once

#include <cstdint>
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

}  // namespace host
