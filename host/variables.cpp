/*
 * Resolves variable names to entries of the module's list, and converts values between text and
 * the bytes the module stores. Both ways of building a list keep each entry at the index equal to
 * its number, so a number serves as a subscript in find_variable and in the watcher. Parsing
 * reduces the type code to a base type, then hands the text to the integer or the string reader.
 * Printing goes the other way: debug_copy_size measures a copy inside a sample, and the two format
 * functions take that size. No state is kept between calls.
 */
#include "host/variables.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sstream>

#include "debugger/plc_debugger.h"
#include "host/output.h"

namespace host {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Codes 20 apart share a base, so 5, 25 and 45 all give 5. The cast comes before the modulo to
// keep the result within 0 to 19, but a negative code still gives a meaningless base (-1 gives
// 15), so type_name and parse_value check the code first.
uint32_t base_of(int32_t type_code) {
    return static_cast<uint32_t>(type_code) % 20;
}

// `min` is signed and `max` unsigned so that one struct can hold both the lowest LINT and the
// highest ULINT. parse_integer compares `max` with a magnitude and `min` with an already negated
// value.
struct IntegerRange {
    bool is_signed;
    int64_t min;
    uint64_t max;
};

// The range of an integer or bit-string base type; false for any other base.
bool integer_range(uint32_t base, IntegerRange& range) {
    switch (base) {
        case kBaseSINT:
            range = {true, INT8_MIN, INT8_MAX};
            return true;
        case kBaseINT:
            range = {true, INT16_MIN, INT16_MAX};
            return true;
        case kBaseDINT:
            range = {true, INT32_MIN, INT32_MAX};
            return true;
        case kBaseLINT:
            range = {true, INT64_MIN, INT64_MAX};
            return true;
        case kBaseUSINT:
        case kBaseBYTE:
            range = {false, 0, UINT8_MAX};
            return true;
        case kBaseUINT:
        case kBaseWORD:
            range = {false, 0, UINT16_MAX};
            return true;
        case kBaseUDINT:
        case kBaseDWORD:
            range = {false, 0, UINT32_MAX};
            return true;
        case kBaseULINT:
        case kBaseLWORD:
            range = {false, 0, UINT64_MAX};
            return true;
        default:
            return false;
    }
}

// Bit strings parse like unsigned integers of the same width; they are told apart here because the
// two format functions print them differently.
bool is_bit_string(uint32_t base) {
    return base == kBaseBYTE || base == kBaseWORD || base == kBaseDWORD || base == kBaseLWORD;
}

// Digits in `radix`, '_' allowed between digits; false on overflow of 64 bits or a bad digit.
bool parse_magnitude(const std::string& digits, unsigned radix, uint64_t& out) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return false;
    uint64_t value = 0;
    char previous = 0;
    for (char c : digits) {
        if (c == '_') {
            if (previous == '_') return false;
            previous = c;
            continue;
        }
        previous = c;
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        if (digit >= radix) return false;
        // Tests for overflow before multiplying, as the product itself would wrap. In decimal,
        // 1844674407370955161 followed by 5 passes and gives exactly UINT64_MAX; followed by 6 the
        // limit drops to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / radix) return false;
        value = value * radix + digit;
    }
    // Written on success only, so a failed parse leaves the caller's value as it was.
    out = value;
    return true;
}

template <class T>
Value bytes_of(T value) {
    Value out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// The sign comes before the radix prefix: "-16#80" for a SINT loses its sign, then its prefix,
// gives magnitude 128 and ends as -128, the single byte 80 hex. "16#-80" fails, because '-' is not
// a digit.
std::optional<Value> parse_integer(const IntegerRange& range, uint32_t size,
                                   const std::string& text) {
    std::string body = text;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.erase(0, 1);
    }
    unsigned radix = 10;
    if (size_t hash = body.find('#'); hash != std::string::npos) {
        std::string prefix = body.substr(0, hash);
        if (prefix == "2") {
            radix = 2;
        } else if (prefix == "8") {
            radix = 8;
        } else if (prefix == "16") {
            radix = 16;
        } else {
            return std::nullopt;
        }
        body.erase(0, hash + 1);
    }
    uint64_t magnitude = 0;
    if (!parse_magnitude(body, radix, magnitude)) return std::nullopt;
    // "-0" skips this branch and is stored as plain zero, which unsigned types accept too.
    if (negative && magnitude != 0) {
        if (!range.is_signed) return std::nullopt;
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // The magnitude 2^63 has no positive int64_t to negate, so INT64_MIN is named directly.
        int64_t value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                            ? INT64_MIN
                            : -static_cast<int64_t>(magnitude);
        if (value < range.min) return std::nullopt;
        Value out = bytes_of(value);  // little-endian: the low bytes are the narrower value
        out.resize(size);
        return out;
    }
    // The text gives a number, not a bit pattern: 16#FF is 255, which is out of range for a SINT
    // (127) although it would fit its byte.
    if (magnitude > range.max) return std::nullopt;
    Value out = bytes_of(magnitude);
    out.resize(size);
    return out;
}

// A quoted IEC string literal: '...' with $$, $', $L, $N, $P, $R, $T and $hh.
bool unquote_iec(const std::string& text, std::string& out) {
    out.clear();
    // The bounds leave out the first and last characters, the outer quotes. The caller has checked
    // that both are there and that the text has at least two characters.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') return false;  // a quote inside must be written $'
        if (c != '$') {
            out += c;
            continue;
        }
        // The escaped character must lie before the closing quote. In 'a$' (4 characters) i
        // becomes 3, and 4 > 3 refuses the text, since the $ would otherwise consume the closing
        // quote.
        if (++i + 1 > text.size() - 1) return false;
        char e = text[i];
        // Upper-casing accepts $l as well as $L. Hex digits match no case and reach the default.
        switch (std::toupper(static_cast<unsigned char>(e))) {
            case '$':
                out += '$';
                break;
            case '\'':
                out += '\'';
                break;
            case 'L':
            case 'N':
                out += '\n';
                break;
            case 'P':
                out += '\f';
                break;
            case 'R':
                out += '\r';
                break;
            case 'T':
                out += '\t';
                break;
            default: {
                uint64_t code = 0;
                // Both hex digits must lie before the closing quote. Two digits give at most 255,
                // so the cast to one char loses nothing.
                if (i + 2 > text.size() - 1 || !parse_magnitude(text.substr(i, 2), 16, code))
                    return false;
                out += static_cast<char>(code);
                // Steps onto the second digit; the loop's own increment then moves past it. $41
                // thus adds a single 'A'.
                ++i;
            }
        }
    }
    return true;
}

// Writes text that unquote_iec reads back to the same bytes. Control characters all take the hex
// form, so a newline comes out as $0A and not $N; bytes from 80 hex up pass unchanged.
std::string quote_iec(const uint8_t* chars, uint32_t length) {
    std::string out = "'";
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = chars[i];
        if (c == '\'') {
            out += "$'";
        } else if (c == '$') {
            out += "$$";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "$%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// Copies instead of casting the pointer: STRING copies vary in length, so a value after one can
// start at an unaligned address.
template <class T>
T load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

std::string hex_bytes(const uint8_t* bytes, uint32_t size) {
    // Little-endian value: most significant byte first.
    std::string out = "16#";
    // Counts from size down to 1 and subtracts inside, because an unsigned index could not go
    // below zero to end the loop. The bytes 34 12 give 16#1234.
    for (uint32_t i = size; i > 0; --i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i - 1]);
        out += digits;
    }
    return out;
}

// Integers as decimal text; nullopt for other types.
std::optional<std::string> integer_text(uint32_t base, const uint8_t* bytes) {
    switch (base) {
        case kBaseSINT:
            return std::to_string(load<int8_t>(bytes));
        case kBaseINT:
            return std::to_string(load<int16_t>(bytes));
        case kBaseDINT:
            return std::to_string(load<int32_t>(bytes));
        case kBaseLINT:
            return std::to_string(load<int64_t>(bytes));
        case kBaseUSINT:
            return std::to_string(load<uint8_t>(bytes));
        case kBaseUINT:
            return std::to_string(load<uint16_t>(bytes));
        case kBaseUDINT:
            return std::to_string(load<uint32_t>(bytes));
        case kBaseULINT:
            return std::to_string(load<uint64_t>(bytes));
        default:
            return std::nullopt;
    }
}

// 9 significant digits for a float and 17 for a double are enough to read the same value back. Any
// base other than REAL is loaded as a double, so callers must pass REAL or LREAL.
std::string real_text(uint32_t base, const uint8_t* bytes) {
    char text[40];
    if (base == kBaseREAL) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(load<float>(bytes)));
    } else {
        std::snprintf(text, sizeof text, "%.17g", load<double>(bytes));
    }
    return text;
}

}  // namespace

std::string default_variable_list_path(const std::string& module_path) {
    size_t slash = module_path.rfind('/');
    size_t dot = module_path.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/module" becomes
    // "out.d/module.vars", not "out.vars".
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
    // Cleared only once the file is open, so a missing file leaves the caller's list alone. After
    // a malformed line it holds the entries read up to there.
    out.clear();
    std::string line;
    int line_number = 0;
    while (std::getline(file, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Variable variable{};
        std::string type;
        // The type name must be present but is not kept; the code decides. Numbers must run 0, 1,
        // 2 without gaps or repeats, since the rest of the host uses them as indices.
        if (!(fields >> variable.number >> variable.path >> variable.type_code >> type) ||
            variable.number != out.size()) {
            error = path + ":" + std::to_string(line_number) + ": not an entry of a variable list";
            return false;
        }
        out.push_back(variable);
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

// Compares the two sequences in step. List codes 0, 60, 5 match a walk of 0, 5; the walks 0 and 0,
// 5, 5 both fail, the first for an entry too few, the second at the final count.
bool list_matches_table(const std::vector<Variable>& list,
                        const std::basic_string<int32_t>& walked_codes) {
    size_t walked = 0;
    for (const Variable& variable : list) {
        if (variable.type_code == kTypeCodeSkip) continue;
        if (walked == walked_codes.size() || walked_codes[walked] != variable.type_code)
            return false;
        ++walked;
    }
    return walked == walked_codes.size();
}

// The result points into `list`, so it holds only while the list is neither changed nor destroyed.
// A number is tried first, then the paths.
const Variable* find_variable(const std::vector<Variable>& list, const std::string& name,
                              std::string& error) {
    std::string wanted = upper(name);
    bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    // At most nine digits, 999999999, fit in 32 bits, so neither stoul nor the cast can overflow.
    // A longer or out-of-range number goes on to be compared with the paths.
    if (numeric && name.size() < 10) {
        auto number = static_cast<uint32_t>(std::stoul(name));
        if (number < list.size()) return &list[number];
    }
    const Variable* match = nullptr;
    int matches = 0;
    for (const Variable& variable : list) {
        std::string path = upper(variable.path);
        // A full path wins at once, even when suffix matches were already counted: with A.B.C and
        // B.C in the list, "B.C" is not ambiguous.
        if (path == wanted) return &variable;
        // The suffix must follow a dot, so LATCH finds RES0.INSTANCE0.LATCH but not RES0.UNLATCH.
        // The path must be strictly longer, or the index of that dot would wrap below zero.
        if (path.size() > wanted.size() &&
            path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0 &&
            path[path.size() - wanted.size() - 1] == '.') {
            match = &variable;
            ++matches;
        }
    }
    if (matches == 1) return match;
    error = matches == 0 ? "unknown variable " + name
                         : "ambiguous variable name " + name + " (give more of its path)";
    return nullptr;
}

const char* type_name(int32_t type_code) {
    return plc::is_valid_type_code(type_code) ? plc::kBaseTypes[base_of(type_code)].name : "?";
}

bool is_registrable(int32_t type_code) {
    return plc::is_valid_type_code(type_code);
}

std::optional<Value> parse_value(int32_t type_code, const std::string& text, std::string& error) {
    if (!is_registrable(type_code)) {
        error = "a variable of type code " + std::to_string(type_code) + " cannot be forced";
        return std::nullopt;
    }
    uint32_t base = base_of(type_code);
    uint32_t size = plc::type_size(type_code);
    const char* type = type_name(type_code);
    if (base == kBaseBOOL) {
        std::string word = upper(text);
        if (word == "TRUE" || word == "1") return Value{1};
        if (word == "FALSE" || word == "0") return Value{0};
        error = "cannot parse '" + text + "' as BOOL (TRUE, FALSE, 1 or 0)";
        return std::nullopt;
    }
    if (base == kBaseSTRING) {
        std::string chars = text;
        // Only text with a quote at both ends is read as a literal. Anything else is stored as
        // written, so a $ in it stays a $.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
            !unquote_iec(text, chars)) {
            error = "cannot parse " + text + " as a STRING literal";
            return std::nullopt;
        }
        if (chars.size() > kIecStringCapacity) {
            error = "a STRING holds at most 126 characters; '" + text + "' has " +
                    std::to_string(chars.size());
            return std::nullopt;
        }
        // The value has the full stored size whatever the text: length byte, characters, then
        // zeros. "AB" gives 2, 41, 42 hex and zeros. The capacity check above keeps the length
        // within its byte.
        Value out(size, 0);
        out[0] = static_cast<uint8_t>(chars.size());
        std::memcpy(out.data() + 1, chars.data(), chars.size());
        return out;
    }
    IntegerRange range{};
    if (integer_range(base, range)) {
        std::optional<Value> value = parse_integer(range, size, text);
        if (!value) {
            error = "cannot parse '" + text + "' as " + type + " (a whole number from " +
                    std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
        }
        return value;
    }
    // Reached by the valid codes that are neither BOOL, STRING nor integer_range's types, such as
    // REAL.
    error = std::string("forcing ") + type +
            " variables is not supported (BOOL, integers and "
            "STRING are)";
    return std::nullopt;
}

uint32_t debug_copy_size(int32_t type_code, const uint8_t* bytes, uint32_t available) {
    uint32_t size = plc::type_size(type_code);
    if (plc::is_string_type(type_code)) {
        // The length byte itself must be there before it is read.
        if (available == 0) return 0;
        size = plc::string_length(bytes[0]) + 1;
    }
    // A STRING holding "AB" needs 3 bytes: with 3 left the result is 3, with 2 left it is 0. A
    // copy is not cut short.
    return size <= available ? size : 0;
}

std::string format_value(int32_t type_code, const uint8_t* bytes, uint32_t size) {
    uint32_t base = base_of(type_code);
    // Size 0 is how debug_copy_size reports a copy that does not fit, so no byte is read. It must
    // come before the BOOL and STRING cases, which read or subtract without a further check.
    if (size == 0) return "?";
    if (base == kBaseBOOL) return bytes[0] != 0 ? "TRUE" : "FALSE";
    if (base == kBaseSTRING) return quote_iec(bytes + 1, size - 1);
    if (size < plc::type_size(type_code)) return "?";
    if (std::optional<std::string> text = integer_text(base, bytes)) return *text;
    if (base == kBaseREAL || base == kBaseLREAL) return real_text(base, bytes);
    // Bit strings, and TIME and the dates: their bytes.
    return hex_bytes(bytes, size);
}

std::string format_json_value(int32_t type_code, const uint8_t* bytes, uint32_t size) {
    uint32_t base = base_of(type_code);
    if (size == 0) return "null";
    if (base == kBaseBOOL) return bytes[0] != 0 ? "true" : "false";
    if (base == kBaseSTRING)
        return json_string(std::string(reinterpret_cast<const char*>(bytes + 1), size - 1));
    if (size < plc::type_size(type_code)) return "null";
    if (std::optional<std::string> text = integer_text(base, bytes)) return *text;
    if (base == kBaseREAL || base == kBaseLREAL) {
        std::string text = real_text(base, bytes);
        // JSON has no infinities or NaN.
        return text.find_first_of("ni") == std::string::npos ? text : json_string(text);
    }
    if (is_bit_string(base)) {
        // The value starts at zero because a narrower type fills only its low bytes: 34 12 gives
        // 4660. `size` must not exceed these 8 bytes.
        uint64_t value = 0;
        std::memcpy(&value, bytes, size);
        return std::to_string(value);
    }
    return json_string(hex_bytes(bytes, size));
}

}  // namespace host
