/*
 * Turns the text of a value into the bytes a variable of a given type holds, ready to be forced.
 * parse_value() is the way in: it checks the type code, reduces it to its base type and hands the
 * text to the parser for that base. The parsers must consume the whole text and return nothing for
 * one they cannot accept in full or that is out of range; parse_value() alone words the error.
 * Durations, dates and clock times are all brought to nanoseconds and meet in time_record(), which
 * builds their bytes. No state is kept between calls.
 */
#include "host/iec_literal.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "variables/iec_text.h"

namespace host {

namespace {

// Works on its own copy, so the caller can still quote the text as typed in an error. The cast
// matters: std::toupper is undefined for the negative values a plain char can have.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The bounds have different types so that one struct can hold both the lowest LINT,
// -9223372036854775808, and the highest ULINT, 18446744073709551615.
struct IntegerRange {
    bool is_signed;
    int64_t min;
    uint64_t max;
};

// The range of an integer or bit-string base type; false for any other base.
bool integer_range(uint32_t base, IntegerRange& range) {
    // A bit string shares the range of the unsigned integer of its width, so it takes decimal
    // digits too and no negative value.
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
    // Refuses an underscore at either end; the check in the loop refuses two in a row. So 1_000 is
    // 1000, while _1, 1_ and 1__0 fail.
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
        // Letters are turned into digits for every radix and sorted out here: A is 10, which radix
        // 16 takes and radix 10 refuses.
        if (digit >= radix) return false;
        // Tested before the multiplication, since unsigned overflow would wrap unnoticed. In radix
        // 10, 1844674407370955161 may still take a 5, giving the largest 64-bit value, but not a
        // 6: the limit then drops to 1844674407370955160.
        if (value > (UINT64_MAX - digit) / radix) return false;
        value = value * radix + digit;
    }
    out = value;
    return true;
}

// Copies the value's memory in the byte order of the host. T must be a type that may be copied as
// plain bytes, such as an integer or a floating-point number.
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
    // The sign stands before the radix, as in -16#7F. One after the # is refused as a bad digit by
    // parse_magnitude().
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.erase(0, 1);
    }
    unsigned radix = 10;
    // Only the prefixes 2, 8 and 16 are known. Anything else before the #, even 10 or a type name,
    // makes the literal invalid.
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
    // A negative zero takes the path for positive numbers below, so -0 is accepted for unsigned
    // types as well.
    if (negative && magnitude != 0) {
        if (!range.is_signed) return std::nullopt;
        // The magnitude of the lowest 64-bit integer is one more than that of the highest, so 2^63
        // is still allowed here.
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // 2^63 does not fit in an int64_t, so it cannot be converted and then negated like the
        // others; it is mapped to INT64_MIN directly.
        int64_t value = magnitude == static_cast<uint64_t>(INT64_MAX) + 1
                            ? INT64_MIN
                            : -static_cast<int64_t>(magnitude);
        // The narrower types are checked here: -129 as SINT is below -128 and is refused, so the
        // cut to size below never changes a value.
        if (value < range.min) return std::nullopt;
        Value out = bytes_of(value);  // little-endian: the low bytes are the narrower value
        out.resize(size);
        return out;
    }
    // The number counts, not its bit pattern: 16#FF is 255 and therefore too large for a SINT,
    // though it would fit in one byte. 300 as INT passes and becomes the bytes 2C 01.
    if (magnitude > range.max) return std::nullopt;
    Value out = bytes_of(magnitude);
    out.resize(size);
    return out;
}

// Digits with '_' allowed between them, as IEC literals write them, without the underscores;
// empty when the digits are missing or an underscore is not between two digits.
std::string plain_digits(const std::string& text, size_t& at) {
    // The position is shared with the caller and ends on the first character not taken. From
    // 1_000.5 this yields 1000 and stops at the point. A misplaced underscore also stops it: 1_
    // yields 1 with the underscore left over, which the caller then finds where it expects
    // something else.
    std::string digits;
    size_t start = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) ||
                                (text[at] == '_' && at > start && at + 1 < text.size() &&
                                 std::isdigit(static_cast<unsigned char>(text[at + 1]))))) {
        if (text[at] != '_') digits += text[at];
        ++at;
    }
    return digits;
}

// A REAL or LREAL literal: [+|-]digits[.digits][E[+|-]digits], '_' between digits; finite and
// within the type's range (a REAL is rounded to the nearest float).
std::optional<Value> parse_real(bool single, const std::string& text) {
    // The literal is rebuilt here in the form std::from_chars accepts, without underscores.
    std::string plain;
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // A leading plus is dropped because std::from_chars does not accept one. In the exponent
        // it does, so there the sign is kept.
        if (text[at] == '-') plain += '-';
        ++at;
    }
    std::string whole = plain_digits(text, at);
    // Digits are required before the point, and further down after it: .5 and 1. are both refused.
    if (whole.empty()) return std::nullopt;
    plain += whole;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::string fraction = plain_digits(text, at);
        if (fraction.empty()) return std::nullopt;
        plain += "." + fraction;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        plain += 'e';
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) plain += text[at++];
        std::string exponent = plain_digits(text, at);
        if (exponent.empty()) return std::nullopt;
        plain += exponent;
    }
    // Anything left over, such as the x in 1.5x, makes the whole literal invalid.
    if (at != text.size()) return std::nullopt;
    double value = 0;
    // std::from_chars always reads a point as the decimal sign, whatever the locale. It reports a
    // number beyond the range of double, such as 1E400, as an error.
    auto [end, status] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (status != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return std::nullopt;
    if (!single) return bytes_of(value);
    // Checked before the cast, because converting a double outside the range of float is
    // undefined. 3.5E38 is refused; a value too small for a float, such as 1E-50, becomes 0.
    if (std::fabs(value) > std::numeric_limits<float>::max()) return std::nullopt;
    return bytes_of(static_cast<float>(value));
}

// The time record of `ns`: whole seconds, then nanoseconds from 0 to 999,999,999; empty when the
// seconds do not fit the record's 32 bits.
std::optional<Value> time_record(int64_t ns) {
    int64_t seconds = ns / 1000000000;
    int64_t rest = ns % 1000000000;
    // C++ division rounds toward zero, but the record's nanoseconds must not be negative, so one
    // second is borrowed. -2.5 s first splits into -2 and -500,000,000 and ends as -3 and
    // 500,000,000.
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    // Must follow the borrowing, which can lower the seconds by one.
    if (seconds < INT32_MIN || seconds > INT32_MAX) return std::nullopt;
    // Eight bytes, seconds first: 1.5 s becomes 01 00 00 00 and then 00 65 CD 1D.
    Value out = bytes_of(static_cast<int32_t>(seconds));
    Value nanoseconds = bytes_of(static_cast<int32_t>(rest));
    out.insert(out.end(), nanoseconds.begin(), nanoseconds.end());
    return out;
}

// `text` without the first of `prefixes` it starts with (case already folded).
std::string without_prefix(const std::string& text, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (text.rfind(prefix, 0) == 0) return text.substr(std::strlen(prefix));
    return text;
}

// A TIME literal: [T#|TIME#][+|-] and number-unit pairs from the largest unit down, each once (d,
// h, m, s, ms, us, ns; the last number may have a fraction), e.g. T#1s500ms, T#-2.5h, 250ms.
std::optional<Value> parse_time(const std::string& text) {
    std::string body = without_prefix(upper(text), {"TIME#", "T#"});
    size_t at = 0;
    bool negative = false;
    // One sign holds for the whole duration. It is applied at the end, so the sum and its limit
    // deal with magnitudes only.
    if (at < body.size() && (body[at] == '-' || body[at] == '+')) negative = body[at++] == '-';
    struct Unit {
        const char* name;
        long double ns;
    };
    // "MS" before "M", so that the longer name is tried first; ranks in `kOrder`.
    static constexpr Unit kUnits[] = {{"D", 86400e9L}, {"H", 3600e9L}, {"MS", 1e6L}, {"M", 60e9L},
                                      {"S", 1e9L},     {"US", 1e3L},   {"NS", 1.0L}};
    long double total = 0;
    // Larger than any unit, so the first pair may use any of them. It also shows after the loop
    // whether there was a pair at all.
    long double last_unit = 1e30L;
    bool fraction_seen = false;
    while (at < body.size()) {
        if (fraction_seen) return std::nullopt;  // only the last number may have a fraction
        if (body[at] == '_' && at > 0) ++at;     // T#1h_30m
        std::string number = plain_digits(body, at);
        if (number.empty()) return std::nullopt;
        if (at < body.size() && body[at] == '.') {
            ++at;
            std::string fraction = plain_digits(body, at);
            if (fraction.empty()) return std::nullopt;
            number += "." + fraction;
            fraction_seen = true;
        }
        const Unit* unit = nullptr;
        // A number at the very end of the text matches no unit and is refused: 5 alone is not a
        // duration.
        for (const Unit& candidate : kUnits) {
            size_t length = std::strlen(candidate.name);
            if (body.compare(at, length, candidate.name) == 0) {
                unit = &candidate;
                at += length;
                break;
            }
        }
        // Units must get strictly smaller, which rules out both a wrong order (1s1m) and a
        // repeated unit (1s2s).
        if (unit == nullptr || unit->ns >= last_unit) return std::nullopt;
        last_unit = unit->ns;
        total += std::strtold(number.c_str(), nullptr) * unit->ns;
        // Checked after each pair, so the total stays well inside 64 bits when it is converted
        // below. The limit is on the magnitude: 2147483647 s is accepted with either sign, and any
        // amount beyond it is refused.
        if (total > 2147483647e9L) return std::nullopt;  // the record's whole seconds
    }
    if (last_unit > 1e29L) return std::nullopt;  // no pair at all
    // Fractions finer than a nanosecond are rounded to the nearest one: 1.5us is 1500 ns, and
    // 0.4ns is 0. For T#1h30m the total is 5,400,000,000,000 ns, or 5400 s.
    int64_t ns = static_cast<int64_t>(std::llround(total));
    return time_record(negative ? -ns : ns);
}

// Exactly `min` to `max` decimal digits at `at`.
bool read_number(const std::string& text, size_t& at, size_t min, size_t max, int64_t& value) {
    value = 0;
    size_t n = 0;
    // Stops after max digits and leaves any further ones to the caller, which then misses its
    // separator: in 20240-01-15 the year takes 2024 and the 0 stands where the dash should be.
    while (at < text.size() && n < max && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
        ++n;
    }
    return n >= min;
}

// YYYY-MM-DD, a real day of the proleptic Gregorian calendar, as days since 1970-01-01.
bool read_date(const std::string& text, size_t& at, int64_t& days) {
    int64_t y, m, d;
    // The order of the tests matters: the position is checked against the end before the character
    // is read, and reading it also steps past the dash.
    if (!read_number(text, at, 4, 4, y) || at >= text.size() || text[at++] != '-') return false;
    if (!read_number(text, at, 1, 2, m) || at >= text.size() || text[at++] != '-') return false;
    if (!read_number(text, at, 1, 2, d)) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Every fourth year, but a full century only when divisible by 400: 2000 and 2024 are leap
    // years, 1900 is not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is checked first because it is the index into kDays.
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    days = plc::detail::days_from_civil(y, m, d);
    return true;
}

// HH:MM[:SS[.fraction]] as nanoseconds since midnight.
bool read_clock(const std::string& text, size_t& at, int64_t& ns) {
    // Seconds and fraction start at 0, so 12:30 means 12:30:00.
    int64_t h, m, seconds = 0, fraction_ns = 0;
    if (!read_number(text, at, 1, 2, h) || at >= text.size() || text[at++] != ':') return false;
    if (!read_number(text, at, 1, 2, m)) return false;
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!read_number(text, at, 1, 2, seconds)) return false;
        if (at < text.size() && text[at] == '.') {
            ++at;
            // The first digit after the point is worth 100,000,000 ns and each next one a tenth of
            // that: .25 gives 200,000,000 + 50,000,000. After nine digits the scale is 0, so
            // longer fractions are cut, not rounded.
            int64_t scale = 100000000;
            size_t n = 0;
            for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
                fraction_ns += (text[at] - '0') * scale;  // digits past nanoseconds add nothing
                scale /= 10;
                ++n;
            }
            if (n == 0) return false;
        }
    }
    // 24:00 and a leap second written as :60 are refused. The largest time of day is thus just
    // under 24 hours.
    if (h > 23 || m > 59 || seconds > 59) return false;
    // 12:30:05.25 is 45005 s and 250,000,000 ns, together 45,005,250,000,000 ns.
    ns = ((h * 60 + m) * 60 + seconds) * 1000000000 + fraction_ns;
    return true;
}

// DATE (D#2024-01-15), TOD (TOD#12:30:05.25) and DT (DT#2024-01-15-12:30:05), the prefix optional:
// nanoseconds since midnight or since 1970-01-01 00:00:00 UTC, within the record's 32-bit seconds.
std::optional<Value> parse_date_or_clock(uint32_t base, const std::string& text) {
    std::string body = upper(text);
    size_t at = 0;
    int64_t days = 0;
    int64_t clock = 0;
    bool ok;
    if (base == kBaseDATE) {
        body = without_prefix(body, {"DATE#", "D#"});
        ok = read_date(body, at, days);
    } else if (base == kBaseTOD) {
        body = without_prefix(body, {"TIME_OF_DAY#", "TOD#"});
        ok = read_clock(body, at, clock);
    } else {
        body = without_prefix(body, {"DATE_AND_TIME#", "DT#"});
        // Each part continues where the one before stopped, so the order is fixed: date, the dash
        // after the day, then the clock.
        ok = read_date(body, at, days) && at < body.size() && body[at++] == '-' &&
             read_clock(body, at, clock);
    }
    if (!ok || at != body.size()) return std::nullopt;
    // A coarse limit of 24856 days either way, applied before the multiplication: a four-digit
    // year such as 9999 would overflow 64 bits of nanoseconds. The spare day at each end leaves
    // the exact decision to time_record().
    if (days < INT32_MIN / 86400 - 1 || days > INT32_MAX / 86400 + 1) return std::nullopt;
    return time_record(days * plc::detail::kNsPerDay + clock);
}

// A quoted IEC string literal: '...' with $$, $', $L, $N, $P, $R, $T and $hh.
bool unquote_iec(const std::string& text, std::string& out) {
    // out is cleared before text is read, so the two must not be the same string. After a failure
    // it may hold part of the text.
    out.clear();
    // Runs between the outer quotes only. The caller has already made sure that both are there and
    // that the text has at least two characters.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') return false;  // a quote inside must be written $'
        if (c != '$') {
            out += c;
            continue;
        }
        // The character after the $ must lie before the closing quote. In 'a$' the $ would take
        // that quote as its own, so the literal is refused.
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
                // Any other escape must be two hexadecimal digits, both before the closing quote:
                // $41 is the letter A. Two digits give at most 255, so the code fits in one char.
                if (i + 2 > text.size() - 1 || !parse_magnitude(text.substr(i, 2), 16, code))
                    return false;
                out += static_cast<char>(code);
                // Skips the first digit; the loop's own step skips the second.
                ++i;
            }
        }
    }
    return true;
}

}  // namespace

bool can_force(int32_t type_code) {
    // The same test opens parse_value(), so the two agree on which types can be forced.
    return is_registrable(type_code);  // every type a debugger can register parses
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
        // The braces make a value of one byte holding 1; parentheses would make one byte holding
        // 0. Other numbers are not accepted for a BOOL.
        if (word == "TRUE" || word == "1") return Value{1};
        if (word == "FALSE" || word == "0") return Value{0};
        error = "cannot parse '" + text + "' as BOOL (TRUE, FALSE, 1 or 0)";
        return std::nullopt;
    }
    if (base == kBaseSTRING) {
        std::string chars = text;
        // Escapes are read only in a text with a quote at both ends. Any other text is taken as it
        // stands, so a $ in it is just a character and a lone quote is a string of one.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
            !unquote_iec(text, chars)) {
            error = "cannot parse " + text + " as a STRING literal";
            return std::nullopt;
        }
        // Counted after the escapes are resolved, so $41 counts as one, and in bytes, so a UTF-8
        // letter may count as several. It must precede the copy below, which relies on this bound.
        if (chars.size() > kIecStringCapacity) {
            error = "a STRING holds at most 126 characters; '" + text + "' has " +
                    std::to_string(chars.size());
            return std::nullopt;
        }
        // The length goes in the first byte, the characters follow and the rest stays zero: 'AB'
        // becomes 02 41 42 and then zeros up to the size of the type.
        Value out(size, 0);
        out[0] = static_cast<uint8_t>(chars.size());
        std::memcpy(out.data() + 1, chars.data(), chars.size());
        return out;
    }
    IntegerRange range{};
    // This call also fills in the range that both the parser and the error message use. For any
    // other base it returns false and the search goes on below.
    if (integer_range(base, range)) {
        std::optional<Value> value = parse_integer(range, size, text);
        if (!value) {
            error = "cannot parse '" + text + "' as " + type + " (a whole number from " +
                    std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
        }
        return value;
    }
    if (base == kBaseREAL || base == kBaseLREAL) {
        std::optional<Value> value = parse_real(base == kBaseREAL, text);
        if (!value) {
            error = "cannot parse '" + text + "' as " + type +
                    " (a finite decimal number such as -1.5 or 2.5E3 within the type's range)";
        }
        return value;
    }
    if (base == kBaseTIME) {
        std::optional<Value> value = parse_time(text);
        if (!value) {
            error = "cannot parse '" + text + "' as TIME (a duration such as T#1s500ms or T#-2.5h)";
        }
        return value;
    }
    std::optional<Value> value = parse_date_or_clock(base, text);  // DATE, TOD and DT are left
    if (!value) {
        // A DATE stands for midnight, so its range begins a day later than that of DT: the lowest
        // 32-bit second is 20:45:52 on 1901-12-13, after that day's midnight.
        error = "cannot parse '" + text + "' as " + type +
                (base == kBaseDATE  ? " (such as D#2024-01-15, from 1901-12-14 to 2038-01-19)"
                 : base == kBaseTOD ? " (such as TOD#12:30:05.25)"
                                    : " (such as DT#2024-01-15-12:30:05, from 1901-12-13-20:45:52 "
                                      "to 2038-01-19-03:14:07)");
    }
    return value;
}

}  // namespace host
