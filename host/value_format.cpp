#include "host/value_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/json.h"
#include "host/utf8.h"
#include "host/value.h"
#include "variables/iec_text.h"

namespace host {

namespace {

bool is_bit_string(uint32_t base) {
    return base == kBaseBYTE || base == kBaseWORD || base == kBaseDWORD || base == kBaseLWORD;
}

// An IEC literal: characters as they are where they form valid UTF-8; a quote, a dollar sign,
// control characters and bytes outside valid UTF-8 as $ escapes.
std::string quote_iec(const uint8_t* chars, uint32_t length) {
    std::string_view text(reinterpret_cast<const char*>(chars), length);
    std::string out = "'";
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        // 0 here means that the byte starts no valid sequence; it is then escaped alone and the
        // scan resumes at the next byte.
        size_t sequence = utf8_sequence_length(text, at);
        if (c == '\'') {
            out += "$'";
        } else if (c == '$') {
            // Doubled, because a single dollar sign starts an escape.
            out += "$$";
        } else if (sequence == 0 || c < 0x20 || c == 0x7F) {
            // Room for the dollar sign, two digits and the terminator: a line feed becomes $0A.
            char escape[4];
            std::snprintf(escape, sizeof escape, "$%02X", c);
            out += escape;
        } else {
            out.append(text.substr(at, sequence));
            // Steps over the whole sequence, 2 bytes for C3 A9; the shared ++at below would land
            // on its continuation byte.
            at += sequence;
            continue;
        }
        ++at;
    }
    return out + "'";
}

// Copies instead of casting the pointer, since a value inside a sample need not be aligned for T.
// The caller makes sure that sizeof(T) bytes are there.
template <class T>
T load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

std::string hex_bytes(const uint8_t* bytes, uint32_t size) {
    // Little-endian value: most significant byte first.
    std::string out = "16#";
    // Leading zeros stay, so the width shows the size: the bytes CD AB 00 00 give 16#0000ABCD.
    for (uint32_t i = size; i > 0; --i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i - 1]);
        out += digits;
    }
    return out;
}

bool is_time_or_date(uint32_t base) {
    return base == kBaseTIME || base == kBaseDATE || base == kBaseTOD || base == kBaseDT;
}

// TIME, DATE, TOD and DT (the time record: whole seconds, then nanoseconds, 32 bits each) as
// their IEC literals: T#1s750ms, D#2024-01-15, TOD#12:30:05.25, DT#2024-01-15-12:30:05.
std::string time_text(uint32_t base, const uint8_t* bytes) {
    // Widened before the multiplication, which would overflow 32 bits from 3 seconds on. Seconds 1
    // and nanoseconds 750000000 make 1750000000, shown as T#1s750ms.
    int64_t ns = int64_t{load<int32_t>(bytes)} * 1000000000 + load<int32_t>(bytes + 4);
    char text[plc::kIecTextCapacity];
    size_t n = base == kBaseTIME   ? plc::format_time_literal(ns, text)
               : base == kBaseDATE ? plc::format_date_literal(ns, text)
               : base == kBaseTOD  ? plc::format_tod_literal(ns, text)
                                   : plc::format_dt_literal(ns, text);
    return std::string(text, n);
}

// Integers as decimal text; nullopt for other types (bit strings included: they show as 16#...).
std::optional<std::string> integer_text(uint32_t base, const uint8_t* bytes) {
    if (is_bit_string(base)) return std::nullopt;
    return visit_integer(base, bytes, [](auto value) { return std::to_string(value); });
}

std::string real_text(uint32_t base, const uint8_t* bytes) {
    char text[40];
    if (base == kBaseREAL) {
        // 9 significant digits for a float and 17 for a double are enough to read the same value
        // back; a REAL of 0.1 therefore shows as 0.100000001.
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(load<float>(bytes)));
    } else {
        std::snprintf(text, sizeof text, "%.17g", load<double>(bytes));
    }
    return text;
}

// A real as a JSON number of the same text, so a value reads the same in both forms: an integral
// one without a fraction, infinities and NaN (which JSON has no numbers for) as their text.
Json real_json(uint32_t base, const uint8_t* bytes) {
    std::string text = real_text(base, bytes);
    // Finds "inf" and "nan" with either sign; the text of a finite number has neither letter.
    if (text.find_first_of("ni") != std::string::npos) return json_text(text);
    // "-0" stays a floating-point number because an integer would lose the sign. Other text
    // without a point or exponent has at most 17 digits and fits 64 bits: 2.0 becomes 2, while
    // 1e+20 goes to strtod.
    if (text.find_first_of(".e") == std::string::npos && text != "-0")
        return Json(std::strtoll(text.c_str(), nullptr, 10));
    return Json(std::strtod(text.c_str(), nullptr));
}

}  // namespace

std::string format_value(int32_t type_code, const uint8_t* bytes, uint32_t size) {
    // Codes that differ by 20 share a base type: 5, 25 and 45 all reduce to 5.
    uint32_t base = base_of(type_code);
    if (size == 0) return "?";
    if (base == kBaseBOOL) return bytes[0] != 0 ? "TRUE" : "FALSE";
    // `size` counts the length byte, so an empty string has size 1 and gives ''.
    if (base == kBaseSTRING) return quote_iec(bytes + 1, size - 1);
    // Must follow the STRING case, whose copy is usually shorter than the type's full size.
    if (size < plc::type_size(type_code)) return "?";
    if (std::optional<std::string> text = integer_text(base, bytes)) return *text;
    if (base == kBaseREAL || base == kBaseLREAL) return real_text(base, bytes);
    if (is_time_or_date(base)) return time_text(base, bytes);
    return hex_bytes(bytes, size);  // bit strings
}

Json json_value(int32_t type_code, const uint8_t* bytes, uint32_t size) {
    uint32_t base = base_of(type_code);
    if (size == 0) return nullptr;
    if (base == kBaseBOOL) return bytes[0] != 0;
    if (base == kBaseSTRING)
        return json_text(std::string_view(reinterpret_cast<const char*>(bytes + 1), size - 1));
    if (size < plc::type_size(type_code)) return nullptr;
    if (std::optional<Json> number =
            visit_integer(base, bytes, [](auto value) { return Json(value); }))
        return *number;  // a bit string as its unsigned value
    if (base == kBaseREAL || base == kBaseLREAL) return real_json(base, bytes);
    if (is_time_or_date(base)) return json_text(time_text(base, bytes));
    return json_text(hex_bytes(bytes, size));
}

}  // namespace host
