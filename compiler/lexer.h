// The lexer: Structured Text source into tokens.
//
// Keywords and identifiers are case-insensitive: an identifier's text is kept in upper case.
// Comments (* ... *) nest; /* ... */ and // ... are also comments. A pragma { ... } is no token:
// its text goes with the token after it (Token::pragmas), for the parser to attach to the
// declaration that follows. The comments that begin on the line of a ';', after it, are kept as
// that token's text (as clean_comment of variables/variable_list_format.h makes it, several joined
// by a space): a declaration's ';' so carries the comment written after the declaration. A direct
// address (%IX0.0) is one token.
// Literals are decoded here: integers (decimal, 2#, 8#, 16#, with '_' between digits), reals,
// strings with '$' escapes ('...' bytes, "..." a WSTRING's characters in UTF-8, with $"), and
// the time literals T#/TIME#, D#/DATE#, TOD#/TIME_OF_DAY#, DT#/DATE_AND_TIME# and their long
// forms LT#/LTIME#, LD#/LDATE#, LTOD#/LTIME_OF_DAY#, LDT#/LDATE_AND_TIME# (of 64-bit nanoseconds).
// A typed literal such as INT#5 is left to the parser (type name, '#', literal). A partial access
// %X3, %B0, %W1, %D0, %L0 (of w.%X3) is one token: the unit's letter as its text, the number as its
// value. A UTF-8 byte order mark at the start of a file is skipped. Malformed input is reported and
// skipped; the token stream always ends with kEnd.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/source.h"

namespace stc {

// Every token and keyword (tokens.def).
enum class Tok : uint8_t {
#define STC_TOKEN(name, text) name,
#define STC_KEYWORD(name, spelling) name,
#include "compiler/tokens.def"
};

// How diagnostics name the token: "';'", "identifier", a keyword's spelling.
const char* token_name(Tok kind);

// A pragma: the text between its braces, without the spaces around it.
struct Pragma {
    Position position;
    std::string text;
};

struct Token {
    Tok kind = Tok::kEnd;
    Position position;
    // Identifiers in upper case; a string literal's decoded bytes; a direct address as written;
    // a ';' the comments after it on its line.
    std::string text;
    uint64_t int_value = 0;
    double real_value = 0;
    int64_t time_value = 0;  // ns, for the eight time literals
    // The pragmas just before this token, null for none (most tokens: kept out of their size).
    std::unique_ptr<std::vector<Pragma>> pragmas;
};

// Splits one file. Errors go to `diagnostics`; the result always ends with a kEnd token.
std::vector<Token> lex(const Sources& sources, uint32_t file, Diagnostics& diagnostics);

// The value in ns of `text` when it is one TIME literal and nothing else (T#2h, TIME#1m30s), as
// an attribute's value gives one.
bool time_literal_value(const std::string& text, int64_t& ns);

}  // namespace stc
