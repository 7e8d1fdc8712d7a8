// UTF-8 as a WSTRING holds its text, in a STRING's bytes: the one reading of those bytes, for the
// compiler (WSTRING literals), compiled programs (the WSTRING functions) and their conversions. A
// character is a whole UTF-8 sequence; any other byte (a value forced or restored as bytes) is a
// character of its own, of that byte's value, so no text is ever unreadable. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plc::utf8 {

constexpr bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The bytes of the sequence that a lead byte begins (0 for a byte that begins none).
constexpr size_t sequence_length(uint8_t lead) {
    return lead < 0x80                    ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

// The length of the character at `at` of the `n` bytes at `s` (at < n): a whole sequence, or 1.
constexpr size_t character_length(const char* s, size_t n, size_t at) {
    size_t length = sequence_length(static_cast<uint8_t>(s[at]));
    if (length <= 1 || at + length > n) return 1;
    for (size_t k = 1; k < length; ++k) {
        if (!is_continuation(static_cast<uint8_t>(s[at + k]))) return 1;
    }
    return length;
}

// The code of the character at `at` (the byte's value for a byte of its own).
constexpr uint32_t decode(const char* s, size_t n, size_t at) {
    size_t length = character_length(s, n, at);
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])); };
    if (length == 1) return byte(0);
    uint32_t code = byte(0) & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(k) & 0x3F);
    return code;
}

// The code point's UTF-8 into `out` (4 bytes at most); a surrogate or a value beyond U+10FFFF is
// no character: U+FFFD. Returns the bytes written.
constexpr size_t encode(uint32_t code, char* out) {
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

// The characters of the `n` bytes at `s`.
constexpr size_t count(const char* s, size_t n) {
    size_t characters = 0;
    for (size_t at = 0; at < n; at += character_length(s, n, at))
        ++characters;
    return characters;
}

// The byte offset after the first `characters` characters (n when there are fewer).
constexpr size_t offset(const char* s, size_t n, size_t characters) {
    size_t at = 0;
    for (; at < n && characters > 0; --characters)
        at += character_length(s, n, at);
    return at;
}

// The longest start of the `n` bytes at `s` of at most `capacity` bytes that ends at a
// character's end.
constexpr size_t cut(const char* s, size_t n, size_t capacity) {
    size_t at = 0;
    while (at < n) {
        size_t next = at + character_length(s, n, at);
        if (next > capacity) break;
        at = next;
    }
    return at;
}

// Bytes as a WSTRING's text: the whole sequences stay, every other byte becomes the character of
// its value (as in ISO 8859-1), written to `out` up to `capacity` bytes, ending at a character's
// end. Returns the bytes written.
constexpr size_t from_bytes(const char* s, size_t n, char* out, size_t capacity) {
    size_t written = 0;
    for (size_t at = 0; at < n;) {
        size_t length = character_length(s, n, at);
        char buffer[4] = {};
        size_t size = length;
        if (length == 1 && static_cast<uint8_t>(s[at]) >= 0x80) {
            size = encode(static_cast<uint8_t>(s[at]), buffer);
        } else {
            for (size_t k = 0; k < length; ++k)
                buffer[k] = s[at + k];
        }
        if (written + size > capacity) break;
        for (size_t k = 0; k < size; ++k)
            out[written++] = buffer[k];
        at += length;
    }
    return written;
}

}  // namespace plc::utf8
