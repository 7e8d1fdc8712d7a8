// The lexer: Structured Text source into tokens.
//
// Keywords and identifiers are case-insensitive: an identifier's text is kept in upper case.
// Comments (* ... *) nest; /* ... */ and // ... are also comments; a pragma { ... } is no token:
// its text goes with the token after it (the parser reads the attributes of a POU so).
// Literals are decoded here: integers (decimal, 2#, 8#, 16#, with '_' between digits), reals,
// strings with '$' escapes, and the time literals T#/TIME#, D#/DATE#, TOD#/TIME_OF_DAY#,
// DT#/DATE_AND_TIME#. A typed literal such as INT#5 is left to the parser (type name, '#',
// literal). A UTF-8 byte order mark at the start of a file is skipped. Malformed input is reported
// and skipped; the token stream always ends with kEnd.
#pragma once

#include <cstdint>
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

// A pragma's text between its braces, where its '{' stands.
struct Pragma {
    Position position;
    std::string text;
};

struct Token {
    Tok kind = Tok::kEnd;
    Position position;
    std::string text;  // identifiers in upper case; a string literal's decoded bytes
    uint64_t int_value = 0;
    double real_value = 0;
    int64_t time_value = 0;       // ns, for the four time literals
    std::vector<Pragma> pragmas;  // those written just before the token
};

// Splits one file. Errors go to `diagnostics`; the result always ends with a kEnd token.
std::vector<Token> lex(const Sources& sources, uint32_t file, Diagnostics& diagnostics);

// The value in ns of `text` when it is one TIME literal and nothing else (T#2h, TIME#1m30s), as
// an attribute's value gives one.
bool time_literal_value(const std::string& text, int64_t& ns);

}  // namespace stc
