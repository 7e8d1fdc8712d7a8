#include "host/iec_literal.h"

#include <cctype>
#include <cstring>

namespace host {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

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
        if (value > (UINT64_MAX - digit) / radix) return false;
        value = value * radix + digit;
    }
    out = value;
    return true;
}

template <class T>
Value bytes_of(T value) {
    Value out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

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
    if (negative && magnitude != 0) {
        if (!range.is_signed) return std::nullopt;
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        int64_t value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                            ? INT64_MIN
                            : -static_cast<int64_t>(magnitude);
        if (value < range.min) return std::nullopt;
        Value out = bytes_of(value);  // little-endian: the low bytes are the narrower value
        out.resize(size);
        return out;
    }
    if (magnitude > range.max) return std::nullopt;
    Value out = bytes_of(magnitude);
    out.resize(size);
    return out;
}

// A quoted IEC string literal: '...' with $$, $', $L, $N, $P, $R, $T and $hh.
bool unquote_iec(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') return false;  // a quote inside must be written $'
        if (c != '$') {
            out += c;
            continue;
        }
        if (++i + 1 > text.size() - 1) return false;
        char e = text[i];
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
                if (i + 2 > text.size() - 1 || !parse_magnitude(text.substr(i, 2), 16, code))
                    return false;
                out += static_cast<char>(code);
                ++i;
            }
        }
    }
    return true;
}

}  // namespace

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
    error = std::string("forcing ") + type +
            " variables is not supported (BOOL, integers and "
            "STRING are)";
    return std::nullopt;
}

}  // namespace host
