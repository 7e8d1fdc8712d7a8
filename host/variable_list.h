// The module's variables as the host names them: the module's own list (the extension
// quenbar_variable_list, with quenbar_variable_details) where it has one, the variable list that
// the build writes next to each module (number, IEC path, type code, type name, and the details:
// address, enumeration, comment; variables/variable_list_format.h), their checks against each
// other and against the module's table, and the lookup of a variable by the name a user gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "variables/plc_variables.h"
#include "variables/variable_list_format.h"

namespace host {

struct Variable {
    uint32_t number;   // position in the module's variable table
    std::string path;  // IEC path, e.g. RES0.INSTANCE0.LATCH
    int32_t type_code;
    // What the list says beyond: a located variable's address (%IX0.0), the comment after its
    // declaration, an enumeration-typed variable's enumeration; empty where it says nothing.
    plc::VariableDetails details = {};
};

// The list of a module: its path with the extension replaced by ".vars"
// (build/libquenbar.so -> build/libquenbar.vars).
std::string default_variable_list_path(const std::string& module_path);

// Reads a variable list. False with a message in `error` when the file cannot be read, a line is
// malformed, or the entries are not a usable list (see check_variable_list).
bool read_variable_list(const std::string& path, std::vector<Variable>& out, std::string& error);

// The list that the module carries (quenbar_variable_list): false with a message in `error` when
// its entries are not a usable list.
bool module_variable_list(const quenbar_variable* entries, uint32_t count,
                          std::vector<Variable>& out, std::string& error);

// The details that the module carries (quenbar_variable_details: `count` records `record_size`
// bytes apart), given to the entries of `list` they name. False with a message in `error` when a
// record names no entry or comes out of order, has an address that does not parse, or an
// enumeration without its names; `list` is then left as it was.
bool module_variable_details(const quenbar_variable_detail* records, uint32_t count,
                             uint32_t record_size, std::vector<Variable>& list, std::string& error);

// Whether the entries make a usable list: each path a non-empty run of printable characters
// without blanks ("-" for an entry of code 60), no path twice (ignoring case, as names are looked
// up), each address one that io/address.h parses. False with the first fault in `error`.
bool check_variable_list(const std::vector<Variable>& list, std::string& error);

// Whether two lists name the same entries, in the same order with the same type codes. False with
// the first difference in `error`, `first_name` and `second_name` naming the two lists.
bool same_variable_lists(const std::vector<Variable>& first, const std::string& first_name,
                         const std::vector<Variable>& second, const std::string& second_name,
                         std::string& error);

// A list without names for a module that has none: entry i is named "i".
std::vector<Variable> numbered_variables(const std::basic_string<int32_t>& type_codes);

// Whether the list describes the module's table: the walk visits every entry except those of code
// 60, so the list's other entries must have the walk's type codes, in order.
bool list_matches_table(const std::vector<Variable>& list,
                        const std::basic_string<int32_t>& walked_codes);

// What a name denotes: one variable, or a group: every variable of an array, a structure or a
// block instance, those whose paths go on after the group's path with `.` or `[`
// (RES0.INSTANCE0.T1 of RES0.INSTANCE0.T1.IN, RES0.INSTANCE0.ARR of RES0.INSTANCE0.ARR[1]).
struct Found {
    std::string path;                        // the variable's or the group's, as the list has it
    std::vector<const Variable*> variables;  // the variable, or the group's in table order
    bool group = false;
};

// Finds what a name denotes: a variable or a group by its full path, by a unique end of it that
// follows a dot (LATCH, INSTANCE0.LATCH, T1, PTS[0]), a variable by its number, or a located
// variable by its direct address (%IX0.0, %I0.0, %qw1: any form io/address.h reads, for the
// variable at exactly that view); case does not matter, as in IEC names. A whole path wins over
// the ends of others. Nullopt with a message in `error` when nothing has that name, or when
// several do: then the message lists them ("ambiguous name START: RES0.INSTANCE0.START,
// RES0.INSTANCE0.T1.START"; an address of several variables lists those).
std::optional<Found> find_variables(const std::vector<Variable>& list, const std::string& name,
                                    std::string& error);

// find_variables for one variable: a group is refused with a message that lists its first members.
const Variable* find_variable(const std::vector<Variable>& list, const std::string& name,
                              std::string& error);

// Which variables hold text that the Python bridge runs as code, by number: of every block of the
// bridge (PYTHON_EVAL, PYTHON_POLL, PYTHON_GEAR and the PYTHON_EVAL within a gear, known by their
// members SUBMIT, SCRIPT, DONE and REPLY in a row, with those types) its SCRIPT and the copies of
// it that the bridge evaluates, PENDING and EXCHANGE.
std::vector<bool> python_code_inputs(const std::vector<Variable>& list);

}  // namespace host
