// The parser: tokens of one file into declarations of the syntax tree (ast.h).
//
// Hand-written recursive descent; expressions by precedence climbing over one table of the binary
// operators (parser.cpp), so that a chain of operators is a loop, not a recursion. On a syntax
// error it reports and resynchronises (at the next ';', statement keyword or end of the enclosing
// block), so one run reports several errors. Nesting deeper than kMaxDepth is refused, and so is an
// expression more than kMaxExpressionHeight operations tall (a + b + ... with more operators, a
// chain a.b.c... or a[1][2]... longer than that), so no input exhausts the stack of the parser or
// of the passes after it.
#pragma once

#include <vector>

#include "compiler/ast.h"
#include "compiler/lexer.h"
#include "compiler/source.h"

namespace stc {

constexpr int kMaxDepth = 200;
constexpr uint32_t kMaxExpressionHeight = 1000;

// Appends the declarations of `tokens` to `unit`. `library` marks POUs whose bodies live in the
// block library (declarations only).
void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics,
           bool library = false);

}  // namespace stc
