// Values as plc-run shows them: a variable's bytes as a sample or a force carries them, for people
// or as a JSON value.
#pragma once

#include <cstdint>
#include <cstring>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "variables/type_codes.h"

namespace host {

// A value as a sample carries it (for a STRING: its length byte and that many characters) shown for
// people: TRUE/FALSE, decimal numbers, 16#... for bit strings, TIME and the dates as IEC literals
// (T#1s750ms, D#2024-01-15, TOD#12:30:05.25, DT#2024-01-15-12:30:05), 'text' with $ escapes for
// strings (for quotes, dollars, control characters and bytes outside valid UTF-8); "?" when the
// bytes are too few for the type.
std::string format_value(int32_t type_code, const uint8_t* bytes, uint32_t size);

// The same as a JSON value: true/false, a number (a bit string as its unsigned value), a STRING's
// characters as json_text gives them (a string, or the array of the bytes when they are not UTF-8),
// TIME and the dates as their IEC literals, infinities and NaN as their text; null when the bytes
// are too few.
nlohmann::ordered_json json_value(int32_t type_code, const uint8_t* bytes, uint32_t size);

// f applied to the value of an integer or bit-string base (a bit string as the unsigned integer of
// its size), read from `bytes`, which hold at least the type's size; none for another base.
template <class F>
auto visit_integer(uint32_t base, const uint8_t* bytes, F&& f)
    -> std::optional<decltype(f(int64_t{}))> {
    auto as = [&](auto value) {
        std::memcpy(&value, bytes, sizeof value);
        return f(value);
    };
    switch (base) {
        case kBaseSINT:
            return as(int8_t{});
        case kBaseINT:
            return as(int16_t{});
        case kBaseDINT:
            return as(int32_t{});
        case kBaseLINT:
            return as(int64_t{});
        case kBaseUSINT:
        case kBaseBYTE:
            return as(uint8_t{});
        case kBaseUINT:
        case kBaseWORD:
            return as(uint16_t{});
        case kBaseUDINT:
        case kBaseDWORD:
            return as(uint32_t{});
        case kBaseULINT:
        case kBaseLWORD:
            return as(uint64_t{});
        default:
            return std::nullopt;
    }
}

}  // namespace host
