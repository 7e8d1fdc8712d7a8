#include "host/variable_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "host/value.h"
#include "io/address.h"

namespace host {

namespace {

std::string upper(std::string text) {
    // toupper is undefined for negative values, which a plain char above 0x7F can be.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string default_variable_list_path(const std::string& module_path) {
    size_t slash = module_path.rfind('/');
    size_t dot = module_path.rfind('.');
    // A dot before the last slash belongs to a directory: "build.d/module" becomes
    // "build.d/module.vars".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return module_path + ".vars";
    return module_path.substr(0, dot) + ".vars";
}

bool read_variable_list(const std::string& path, std::vector<Variable>& out, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the variable list " + path;
        return false;
    }
    out.clear();
    // Entries of one enumeration type share its description.
    std::map<std::string, std::shared_ptr<const plc::Enumeration>> enumerations;
    std::string line;
    int line_number = 0;
    while (std::getline(file, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        plc::ListLine entry;
        std::string fault;
        if (!plc::parse_list_line(line, entry, fault) || entry.number != out.size()) {
            error = path + ":" + std::to_string(line_number) + ": " +
                    (fault.empty() ? "not an entry of a variable list" : fault);
            return false;
        }
        if (entry.details.enumeration) {
            auto [it, added] = enumerations.emplace(
                plc::format_enumeration(*entry.details.enumeration), entry.details.enumeration);
            entry.details.enumeration = it->second;
        }
        out.push_back(Variable{entry.number, std::move(entry.path), entry.type_code,
                               std::move(entry.details)});
    }
    if (!check_variable_list(out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool module_variable_list(const quenbar_variable* entries, uint32_t count,
                          std::vector<Variable>& out, std::string& error) {
    out.clear();
    // A null table with a count of 0 passes as an empty list.
    if (entries == nullptr && count > 0) {
        error = "the module's own variable list has no entries";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Tested before the path becomes a std::string, which must not be built from null.
        if (entries[i].path == nullptr) {
            error = "the module's own variable list: entry " + std::to_string(i) + " has no path";
            return false;
        }
        out.push_back(Variable{i, entries[i].path, entries[i].type_code});
    }
    if (!check_variable_list(out, error)) {
        error = "the module's own variable list: " + error;
        return false;
    }
    return true;
}

bool module_variable_details(const quenbar_variable_detail* records, uint32_t count,
                             uint32_t record_size, std::vector<Variable>& list,
                             std::string& error) {
    if (count == 0) return true;
    if (records == nullptr || record_size < sizeof(quenbar_variable_detail)) {
        error = "the module's variable details have no records of their size";
        return false;
    }
    std::vector<Variable> detailed = list;
    std::map<const quenbar_enumeration*, std::shared_ptr<const plc::Enumeration>> enumerations;
    const auto* bytes = reinterpret_cast<const unsigned char*>(records);
    int64_t previous = -1;
    for (uint32_t i = 0; i < count; ++i) {
        quenbar_variable_detail record;
        std::memcpy(&record, bytes + static_cast<size_t>(i) * record_size, sizeof record);
        std::string which = "the module's variable details: record " + std::to_string(i);
        if (record.entry >= detailed.size() || static_cast<int64_t>(record.entry) <= previous) {
            error = which + " names entry " + std::to_string(record.entry) +
                    (record.entry >= detailed.size() ? ", which the list does not have"
                                                     : ", out of order");
            return false;
        }
        previous = record.entry;
        plc::VariableDetails& details = detailed[record.entry].details;
        details = {};
        if (record.address != nullptr) details.address = record.address;
        if (record.comment != nullptr) details.comment = plc::clean_comment(record.comment);
        if (record.enumeration != nullptr) {
            auto& shared = enumerations[record.enumeration];
            if (!shared) {
                const quenbar_enumeration& type = *record.enumeration;
                auto enumeration = std::make_shared<plc::Enumeration>();
                enumeration->name = type.name != nullptr ? type.name : "";
                bool usable =
                    !enumeration->name.empty() && (type.values != nullptr || type.count == 0);
                for (uint32_t k = 0; usable && k < type.count; ++k) {
                    usable = type.values[k].name != nullptr && type.values[k].name[0] != '\0';
                    if (usable)
                        enumeration->values.emplace_back(type.values[k].name, type.values[k].value);
                }
                if (!usable) {
                    error = which + " has an enumeration without its names";
                    return false;
                }
                shared = std::move(enumeration);
            }
            details.enumeration = shared;
        }
    }
    if (!check_variable_list(detailed, error)) {
        error = "the module's variable details: " + error;
        return false;
    }
    list = std::move(detailed);
    return true;
}

bool check_variable_list(const std::vector<Variable>& list, std::string& error) {
    std::set<std::string> seen;
    for (const Variable& variable : list) {
        std::string entry = "entry " + std::to_string(variable.number);
        const std::string& address = variable.details.address;
        if (!address.empty() && !plc::io::parse_address(address).address) {
            error = entry + " has the address " + address + ", which is not a direct address";
            return false;
        }
        if (variable.type_code == kTypeCodeSkip && variable.path == "-") continue;
        bool printable = !variable.path.empty() &&
                         std::all_of(variable.path.begin(), variable.path.end(), [](char c) {
                             auto byte = static_cast<unsigned char>(c);
                             return byte > 0x20 && byte != 0x7F;
                         });
        if (!printable || variable.path == "-") {
            error = entry + " has no usable path";
            return false;
        }
        if (!seen.insert(upper(variable.path)).second) {
            error = entry + " names " + variable.path + " a second time";
            return false;
        }
    }
    return true;
}

bool same_variable_lists(const std::vector<Variable>& first, const std::string& first_name,
                         const std::vector<Variable>& second, const std::string& second_name,
                         std::string& error) {
    auto describe = [](const Variable& variable) {
        return variable.path + " (type code " + std::to_string(variable.type_code) + ")";
    };
    // Runs to the end of the longer list, so an extra entry is reported as "missing" from the
    // other.
    for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size() && i < second.size() && first[i].path == second[i].path &&
            first[i].type_code == second[i].type_code)
            continue;
        std::string in_first = i < first.size() ? describe(first[i]) : "missing";
        std::string in_second = i < second.size() ? describe(second[i]) : "missing";
        error = "entry " + std::to_string(i) + " is " + in_first + " in " + first_name + " but " +
                in_second + " in " + second_name;
        return false;
    }
    return true;
}

std::vector<Variable> numbered_variables(const std::basic_string<int32_t>& type_codes) {
    std::vector<Variable> out;
    for (int32_t code : type_codes) {
        auto number = static_cast<uint32_t>(out.size());
        out.push_back(Variable{number, std::to_string(number), code});
    }
    return out;
}

bool list_matches_table(const std::vector<Variable>& list,
                        const std::basic_string<int32_t>& walked_codes) {
    size_t walked = 0;
    for (const Variable& variable : list) {
        if (variable.type_code == kTypeCodeSkip) continue;
        // The end of the walk is tested first, which keeps the index in range. List codes 3, skip,
        // 5 match a walk of 3, 5.
        if (walked == walked_codes.size() || walked_codes[walked] != variable.type_code)
            return false;
        ++walked;
    }
    // Codes left over in the walk mean that the list is too short.
    return walked == walked_codes.size();
}

namespace {

// The candidates of an ambiguous name, at most this many listed.
constexpr size_t kCandidatesListed = 8;
// A group refused where one variable is wanted: its first members listed.
constexpr size_t kMembersListed = 3;

std::string group_text(const Found& found) {
    size_t count = found.variables.size();
    return found.path + " (" + std::to_string(count) + (count == 1 ? " variable)" : " variables)");
}

// The variable located at exactly the view `name` gives (never a group: an address names one
// view, and the variables at it are listed when there are several).
std::optional<Found> find_located(const std::vector<Variable>& list, const std::string& name,
                                  std::string& error) {
    plc::io::Parsed wanted = plc::io::parse_address(name);
    if (!wanted.address) {
        error = "unknown variable " + name + " (not a direct address: " + wanted.error + ")";
        return std::nullopt;
    }
    std::vector<const Variable*> found;
    for (const Variable& variable : list) {
        if (variable.details.address.empty()) continue;
        plc::io::Parsed at = plc::io::parse_address(variable.details.address);
        if (at.address && *at.address == *wanted.address) found.push_back(&variable);
    }
    if (found.size() == 1) return Found{found[0]->path, {found[0]}, false};
    std::string address = plc::io::format_address(*wanted.address);
    if (found.empty()) {
        error = "unknown variable " + name + " (no variable is located at " + address + ")";
        return std::nullopt;
    }
    error = "ambiguous name " + name + ": " + address + " is the address of";
    for (size_t i = 0; i < found.size() && i < kCandidatesListed; ++i)
        error += (i == 0 ? " " : ", ") + found[i]->path;
    if (found.size() > kCandidatesListed)
        error += " and " + std::to_string(found.size() - kCandidatesListed) + " more";
    error += " (give its path)";
    return std::nullopt;
}

}  // namespace

std::optional<Found> find_variables(const std::vector<Variable>& list, const std::string& name,
                                    std::string& error) {
    if (!name.empty() && name[0] == '%') return find_located(list, name, error);
    std::string wanted = upper(name);
    bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    if (numeric && name.size() < 10) {
        auto number = static_cast<uint32_t>(std::stoul(name));
        if (number < list.size()) return Found{list[number].path, {&list[number]}, false};
    }
    // Every node that the name fits: variables by their paths, groups by a start of a path up to
    // a `.` or `[` (with the group's members in table order), the whole path apart.
    Found exact_group;
    std::vector<Found> ends;
    std::map<std::string, size_t> groups;  // a group's path in upper case -> its entry in `ends`
    for (const Variable& variable : list) {
        if (wanted.empty()) break;
        std::string path = upper(variable.path);
        if (path == wanted) return Found{variable.path, {&variable}, false};
        auto is_end = [&](size_t length) {
            return length > wanted.size() &&
                   path.compare(length - wanted.size(), wanted.size(), wanted) == 0 &&
                   path[length - wanted.size() - 1] == '.';
        };
        if (is_end(path.size())) ends.push_back(Found{variable.path, {&variable}, false});
        for (size_t at = wanted.size(); at < path.size(); ++at) {
            if (path[at] != '.' && path[at] != '[') continue;
            if (at == wanted.size() && path.compare(0, at, wanted) == 0) {
                exact_group.path = variable.path.substr(0, at);
                exact_group.variables.push_back(&variable);
                exact_group.group = true;
            } else if (is_end(at)) {
                auto [entry, added] = groups.emplace(path.substr(0, at), ends.size());
                if (added) ends.push_back(Found{variable.path.substr(0, at), {}, true});
                ends[entry->second].variables.push_back(&variable);
            }
        }
    }
    if (exact_group.group) return exact_group;
    if (ends.size() == 1) return std::move(ends.front());
    if (ends.empty()) {
        error = "unknown variable " + name;
        return std::nullopt;
    }
    error = "ambiguous name " + name + ":";
    for (size_t i = 0; i < ends.size() && i < kCandidatesListed; ++i)
        error += (i == 0 ? " " : ", ") + (ends[i].group ? group_text(ends[i]) : ends[i].path);
    if (ends.size() > kCandidatesListed)
        error += " and " + std::to_string(ends.size() - kCandidatesListed) + " more";
    error += " (give more of the path)";
    return std::nullopt;
}

const Variable* find_variable(const std::vector<Variable>& list, const std::string& name,
                              std::string& error) {
    std::optional<Found> found = find_variables(list, name, error);
    if (!found) return nullptr;
    if (!found->group) return found->variables.front();
    error = name + " is " + group_text(*found) + ", not one variable: name one of them (";
    for (size_t i = 0; i < found->variables.size() && i < kMembersListed; ++i)
        error += (i == 0 ? "" : ", ") + found->variables[i]->path;
    error += found->variables.size() > kMembersListed ? ", ...)" : ")";
    return nullptr;
}

std::vector<bool> python_code_inputs(const std::vector<Variable>& list) {
    std::vector<bool> code(list.size(), false);
    auto is = [&](size_t i, const std::string& path, uint32_t base) {
        return i < list.size() && list[i].path == path && base_of(list[i].type_code) == base;
    };
    std::map<std::string, size_t> by_path;
    for (size_t i = 0; i < list.size(); ++i)
        by_path.emplace(list[i].path, i);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& path = list[i].path;
        const std::string member = ".SUBMIT";
        if (!path.ends_with(member) || base_of(list[i].type_code) != kBaseBOOL) continue;
        std::string block = path.substr(0, path.size() - member.size());
        // The run of members that every block of the bridge has, PYTHON_GEAR's too.
        if (!is(i + 1, block + ".SCRIPT", kBaseSTRING) || !is(i + 2, block + ".DONE", kBaseBOOL) ||
            !is(i + 3, block + ".REPLY", kBaseSTRING))
            continue;
        code[i + 1] = true;
        // What the bridge copies SCRIPT to before it hands the request over.
        for (const char* copy : {".PENDING", ".EXCHANGE"}) {
            auto found = by_path.find(block + copy);
            if (found != by_path.end() && base_of(list[found->second].type_code) == kBaseSTRING)
                code[found->second] = true;
        }
    }
    return code;
}

}  // namespace host
