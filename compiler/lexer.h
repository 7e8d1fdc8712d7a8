// The lexer: Structured Text source into tokens.
//
// Keywords and identifiers are case-insensitive: an identifier's text is kept in upper case.
// Comments (* ... *) nest; /* ... */ and // ... are also comments; pragmas { ... } are skipped.
// The comments that begin on the line of a ';', after it, are kept as that token's text (as
// clean_comment of variables/variable_list_format.h makes it, several joined by a space): a
// declaration's ';' so carries the comment written after the declaration. A direct address
// (%IX0.0) is one token.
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

struct Token {
    Tok kind = Tok::kEnd;
    Position position;
    // Identifiers in upper case; a string literal's decoded bytes; a direct address as written;
    // a ';' the comments after it on its line.
    std::string text;
    uint64_t int_value = 0;
    double real_value = 0;
    int64_t time_value = 0;  // ns, for the four time literals
};

// Splits one file. Errors go to `diagnostics`; the result always ends with a kEnd token.
std::vector<Token> lex(const Sources& sources, uint32_t file, Diagnostics& diagnostics);

}  // namespace stc
