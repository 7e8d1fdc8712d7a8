// Direct addresses of the process image (%IX2.3, %QW1, %MD4): their syntax, what they cover, and
// which types fit them. The one place of these rules: the generated application's table, plc-run's
// --io and --modbus-map files and its names all parse and check addresses here (constexpr, so the
// generated table is checked when it compiles, too).
//
//   %<area><size><number>[.<bit>]   area I (inputs), Q (outputs), M (memory);
//                                   size X (bit; may be left out: %I0.0), B, W, D, L;
//                                   letters in either case; numbers in decimal.
//
// One byte-addressed image per area, the views overlapping: %IX2.3 is bit 3 of %IB2, %IW1 covers
// %IB2 and %IB3, %ID1 covers %IW2 and %IW3 (%IB4 to %IB7), %IL1 covers %ID2 and %ID3. A number
// counts units of its own size from the start of the area: the byte offset is number * width.
//
// Byte order: the W, D and L views are little-endian in the byte image, the lowest-numbered byte
// the least significant (%IW1 = %IB2 + 256 * %IB3; %ID1 = %IW2 + 65536 * %IW3), as on the x86
// machines the commercial tools run on. A REAL or LREAL lies in its view as its IEEE 754 bits in
// that order. (Modbus sends each register's 16 bits most significant byte first, as its protocol
// says; a 32-bit value spans two registers low word first: see host/io/README or README "I/O".)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "variables/plc_variables.h"

namespace plc::io {

enum class Area : uint8_t { input = 0, output = 1, memory = 2 };
constexpr uint32_t kAreaCount = 3;

enum class Width : uint8_t { bit = 0, byte = 1, word = 2, dword = 3, lword = 4 };

// Bytes of a view (a bit lies in one byte).
constexpr uint32_t width_bytes(Width width) {
    return width == Width::bit ? 1u : 1u << (static_cast<uint32_t>(width) - 1);
}

constexpr char area_letter(Area area) {
    return area == Area::input ? 'I' : area == Area::output ? 'Q' : 'M';
}

constexpr char width_letter(Width width) {
    constexpr char letters[] = {'X', 'B', 'W', 'D', 'L'};
    return letters[static_cast<uint32_t>(width)];
}

// The largest image of an area, in bytes: every %xW is then a 16-bit register number.
constexpr uint32_t kMaxAreaBytes = 65536;

// The sizes an application's images have unless its program sets others (plc-stc's
// --input-bytes, --output-bytes and --memory-bytes).
constexpr uint32_t kDefaultInputBytes = 1024;
constexpr uint32_t kDefaultOutputBytes = 1024;
constexpr uint32_t kDefaultMemoryBytes = 4096;

// Where a located variable or an address of a file lies in its area.
struct Address {
    Area area;
    Width width;
    uint8_t bit;      // Width::bit: 0 to 7; otherwise 0
    uint32_t offset;  // the byte offset of its first (for a bit: its) byte in the area

    // The number as written: the offset in units of the view's width.
    constexpr uint32_t number() const { return offset / width_bytes(width); }
    // One past its last byte.
    constexpr uint32_t end() const { return offset + width_bytes(width); }
    constexpr bool operator==(const Address&) const = default;
};

// Why an address does not parse (nullptr when it does).
struct Parsed {
    std::optional<Address> address;
    const char* error;
};

constexpr Parsed parse_address(std::string_view text) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() < 3 || text[0] != '%')
        return {std::nullopt, "an address starts with % and an area letter I, Q or M"};
    Area area{};
    switch (upper(text[1])) {
        case 'I':
            area = Area::input;
            break;
        case 'Q':
            area = Area::output;
            break;
        case 'M':
            area = Area::memory;
            break;
        default:
            return {std::nullopt, "the area is I, Q or M"};
    }
    size_t at = 2;
    Width width = Width::bit;
    bool explicit_width = true;
    switch (upper(text[at])) {
        case 'X':
            width = Width::bit;
            break;
        case 'B':
            width = Width::byte;
            break;
        case 'W':
            width = Width::word;
            break;
        case 'D':
            width = Width::dword;
            break;
        case 'L':
            width = Width::lword;
            break;
        default:
            explicit_width = false;  // %I0.0: a bit
    }
    if (explicit_width) ++at;
    auto number = [&](uint64_t& value) {
        size_t first = at;
        value = 0;
        while (at < text.size() && digit(text[at])) {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            if (value > 0xFFFFFFFFu) return false;
            ++at;
        }
        return at > first;
    };
    uint64_t index = 0;
    if (!number(index))
        return {std::nullopt, "the size letter X, B, W, D or L is followed by a number"};
    uint64_t bit = 0;
    if (width == Width::bit) {
        if (at >= text.size() || text[at] != '.')
            return {std::nullopt, "a bit address has a bit number after a point (%IX0.3)"};
        ++at;
        if (!number(bit))
            return {std::nullopt, "a bit address has a bit number after a point (%IX0.3)"};
        if (bit > 7) return {std::nullopt, "the bit number is 0 to 7"};
    }
    if (at != text.size()) {
        return {std::nullopt, width == Width::bit ? "nothing may follow the bit number"
                                                  : "only a bit address has a point and a bit "
                                                    "number"};
    }
    uint64_t offset = index * width_bytes(width);
    if (offset + width_bytes(width) > kMaxAreaBytes)
        return {std::nullopt, "the address lies beyond the largest image (65536 bytes)"};
    return {Address{area, width, static_cast<uint8_t>(bit), static_cast<uint32_t>(offset)},
            nullptr};
}

// An address that must parse, for tables written by hand or generated: `at("%IW1")`. A text that
// does not parse is a compile error where it is a constant expression.
void not_a_direct_address();  // never defined: a call in a constant expression does not compile

consteval Address at(std::string_view text) {
    Parsed parsed = parse_address(text);
    if (!parsed.address) not_a_direct_address();
    return *parsed.address;
}

// The address as written, with its size letter: "%IX2.3", "%QW1".
inline std::string format_address(const Address& address) {
    std::string text = {'%', area_letter(address.area), width_letter(address.width)};
    text += std::to_string(address.number());
    if (address.width == Width::bit) text += "." + std::to_string(address.bit);
    return text;
}

// Whether a variable of the type code may lie at a view of this width: X: BOOL; B: BYTE, SINT,
// USINT; W: WORD, INT, UINT; D: DWORD, DINT, UDINT, REAL; L: LWORD, LINT, ULINT, LREAL. Only the
// codes of value cells (0 to 19, variables/plc_variables.h): a located variable is a cell of its
// program, resource or configuration.
constexpr bool type_fits(Width width, int32_t type_code) {
    auto is = [type_code](std::initializer_list<TypeBase> bases) {
        for (TypeBase base : bases) {
            if (type_code == static_cast<int32_t>(base)) return true;
        }
        return false;
    };
    switch (width) {
        case Width::bit:
            return is({kBaseBOOL});
        case Width::byte:
            return is({kBaseBYTE, kBaseSINT, kBaseUSINT});
        case Width::word:
            return is({kBaseWORD, kBaseINT, kBaseUINT});
        case Width::dword:
            return is({kBaseDWORD, kBaseDINT, kBaseUDINT, kBaseREAL});
        case Width::lword:
            return is({kBaseLWORD, kBaseLINT, kBaseULINT, kBaseLREAL});
    }
    return false;
}

}  // namespace plc::io
