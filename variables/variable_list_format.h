// The variable list's format: what the build writes next to each module (`libNAME.vars`) and what
// a host reads to name the module's variables. One place for it: the compiler and the shipped
// application's generator write lines with format_list_line, plc-run reads them with
// parse_list_line, and the module's own list (quenbar_variable_list with quenbar_variable_details,
// plc_variables.h) carries the same details.
//
// A line per entry of the variable table, in table order; '#' starts a comment line:
//
//   NUMBER <tab> PATH <tab> TYPE CODE <tab> TYPE [<tab> ADDRESS [<tab> ENUMERATION [<tab>
//   COMMENT]]]
//
//   0	RES0.INSTANCE0.START	15	BOOL	%IX0.0		start button, NO contact
//   1	RES0.INSTANCE0.STEP	3	INT		E_STEP(IDLE=0,FILLING=1,DRAINING=2)
//   2	RES0.INSTANCE0.COUNT	4	UDINT
//
// The first four columns are those of every list so far (a list of four columns is a list without
// details, and a reader of four columns reads a list with details); the others are optional and
// empty when the entry has none, and empty columns at a line's end are left out:
//   ADDRESS      the located variable's direct address with its size letter (%IX0.0, %QW1);
//   ENUMERATION  an enumeration-typed variable's type name and its names with their values;
//   COMMENT      the comment written after its declaration (the rest of the line: any text but
//                tabs, line breaks and other control characters, which clean_comment turns into
//                spaces).
// Header-only, as the compiler links nothing of the variable model.
#pragma once

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plc {

// An enumeration type: its name and its values' names with their values, in declaration order.
struct Enumeration {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> values;

    // The name of `value`, null when none has it (a value the program computed).
    const std::string* name_of(int64_t value) const {
        for (const auto& [name, v] : values) {
            if (v == value) return &name;
        }
        return nullptr;
    }
};

// What the list says of a variable beyond its path and type.
struct VariableDetails {
    std::string address;                             // "%IX0.0"; empty when not located
    std::string comment;                             // empty when none
    std::shared_ptr<const Enumeration> enumeration;  // null unless enumeration-typed

    bool empty() const { return address.empty() && comment.empty() && enumeration == nullptr; }
};

struct ListLine {
    uint32_t number = 0;
    std::string path;
    int32_t type_code = 0;
    std::string type;  // the type code's name, as written
    VariableDetails details;
};

inline const char* list_header() {
    return "# number\tIEC path\ttype code\ttype\taddress\tenumeration\tcomment\n";
}

// A comment's text as a list keeps it: every run of blanks, line breaks and other control
// characters one space, none at either end. Other bytes stay as they are.
inline std::string clean_comment(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// NAME(A=0,B=1)
inline std::string format_enumeration(const Enumeration& enumeration) {
    std::string text = enumeration.name + "(";
    bool first = true;
    for (const auto& [name, value] : enumeration.values) {
        if (!first) text += ',';
        first = false;
        text += name + "=" + std::to_string(value);
    }
    return text + ")";
}

inline bool list_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

inline std::shared_ptr<const Enumeration> parse_enumeration(std::string_view text) {
    auto enumeration = std::make_shared<Enumeration>();
    size_t open = text.find('(');
    if (open == 0 || open == std::string_view::npos || text.back() != ')') return nullptr;
    for (char c : text.substr(0, open)) {
        if (!list_name_char(c)) return nullptr;
    }
    enumeration->name = std::string(text.substr(0, open));
    std::string_view items = text.substr(open + 1, text.size() - open - 2);
    while (!items.empty()) {
        size_t comma = items.find(',');
        std::string_view item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        if (comma != std::string_view::npos && items.empty()) return nullptr;  // a trailing comma
        size_t equals = item.find('=');
        if (equals == 0 || equals == std::string_view::npos) return nullptr;
        for (char c : item.substr(0, equals)) {
            if (!list_name_char(c)) return nullptr;
        }
        std::string_view number = item.substr(equals + 1);
        int64_t value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec != std::errc() || end != number.data() + number.size()) return nullptr;
        enumeration->values.emplace_back(std::string(item.substr(0, equals)), value);
    }
    return enumeration;
}

// One entry's line, with its line break. `type` is the type code's name.
inline std::string format_list_line(uint32_t number, std::string_view path, int32_t type_code,
                                    std::string_view type, const VariableDetails& details) {
    std::string line = std::to_string(number) + "\t" + std::string(path) + "\t" +
                       std::to_string(type_code) + "\t" + std::string(type);
    std::string columns[] = {details.address,
                             details.enumeration ? format_enumeration(*details.enumeration) : "",
                             clean_comment(details.comment)};
    size_t used = 3;
    while (used > 0 && columns[used - 1].empty())
        --used;
    for (size_t i = 0; i < used; ++i)
        line += "\t" + columns[i];
    return line + "\n";
}

// Reads one line that is not a comment (without its line break). The first four columns are
// separated by blanks (tabs or spaces), the details by single tabs. False with what is wrong in
// `error`.
inline bool parse_list_line(std::string_view line, ListLine& out, std::string& error) {
    out = ListLine{};
    size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    auto field = [&]() {
        while (at < line.size() && blank(line[at]))
            ++at;
        size_t begin = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        return line.substr(begin, at - begin);
    };
    auto number = [](std::string_view text, auto& value) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    };
    std::string_view first = field();
    std::string_view path = field();
    std::string_view code = field();
    std::string_view type = field();
    if (!number(first, out.number) || path.empty() || !number(code, out.type_code) ||
        type.empty()) {
        error = "not an entry of a variable list";
        return false;
    }
    out.path = std::string(path);
    out.type = std::string(type);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (at >= line.size()) return true;
    if (line[at] != '\t') {
        error = "the details of an entry follow its type after a tab";
        return false;
    }
    std::string_view rest = line.substr(at + 1);
    std::string_view columns[3];
    for (size_t i = 0; i < 3; ++i) {
        size_t tab = i < 2 ? rest.find('\t') : std::string_view::npos;
        columns[i] = rest.substr(0, tab);
        if (tab == std::string_view::npos) break;
        rest = rest.substr(tab + 1);
    }
    out.details.address = std::string(columns[0]);
    if (!columns[1].empty()) {
        out.details.enumeration = parse_enumeration(columns[1]);
        if (out.details.enumeration == nullptr) {
            error = "the enumeration " + std::string(columns[1]) + " is not NAME(VALUE=NUMBER,...)";
            return false;
        }
    }
    out.details.comment = clean_comment(columns[2]);
    return true;
}

}  // namespace plc
