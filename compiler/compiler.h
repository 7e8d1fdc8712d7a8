// plc-stc, the Structured Text compiler: its stages joined, for the command line and the tests.
//
//   lexer.h    source text into tokens
//   parser.h   tokens into the syntax tree (ast.h), with recovery after errors
//   checker.h  names and types; the program model (types.h) with the configuration
//   codegen.h  the model into the generated C++, the variable list and the exported names
//
// The block library's declarations (library.h) are parsed before the user's files. Every message
// is of a kind of diagnostics.def, which holds its text; tests/compiler/diagnostics_test.cpp has a
// case for each kind and fails when one has none.
#pragma once

#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/source.h"

namespace stc {

struct Input {
    std::string name;  // as diagnostics name the file
    std::string text;
};

struct Result {
    bool ok = false;
    std::string diagnostics;  // one FILE:LINE:COL: error: MESSAGE line each, in source order
    std::string annotated;    // the same, each with its source line and a caret under the column
    std::vector<Diag> kinds;  // of each diagnostic, in the same order
    size_t error_count = 0;
    Generated output;  // set only when ok
};

// What a build makes of the sources: a module's application, or a test module's
// (testing/README.md: the program's sources with their tests).
struct Options {
    bool tests = false;     // a test build: the test blocks run one per start, with assertions
    bool coverage = false;  // a test build with coverage counters
    // The bytes of the %I, %Q and %M images, 0 to 65536 each (io/address.h): located variables
    // lie within them, and the module's images have these sizes.
    uint32_t image_bytes[3] = {plc::io::kDefaultInputBytes, plc::io::kDefaultOutputBytes,
                               plc::io::kDefaultMemoryBytes};
};

// The front end (lexing, parsing, checking) and, unless `front_end_only`, code generation.
Result compile(const std::vector<Input>& inputs, bool front_end_only = false,
               const Options& options = {});

}  // namespace stc
