#include "compiler/compiler.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "compiler/checker.h"
#include "compiler/codegen.h"
#include "compiler/lexer.h"
#include "compiler/library.h"
#include "compiler/parser.h"

namespace stc {

namespace {

// The name of a file's global variable list: the file's name without its folder and its last
// extension (GVL.st, GVL.TcGVL: GVL), in upper case; empty when that is no identifier.
std::string list_name(const std::string& file) {
    size_t slash = file.find_last_of("/\\");
    std::string stem = slash == std::string::npos ? file : file.substr(slash + 1);
    size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot != 0) stem = stem.substr(0, dot);
    bool identifier = !stem.empty() && stem.size() <= 127 &&
                      !std::isdigit(static_cast<unsigned char>(stem[0])) && stem.back() != '_' &&
                      stem.find("__") == std::string::npos;
    for (char& c : stem) {
        identifier = identifier && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return identifier ? stem : "";
}

}  // namespace

Result compile(const std::vector<Input>& inputs, bool front_end_only, const Options& options) {
    Sources sources;
    Diagnostics diagnostics(sources);
    Program program;
    program.test_build = options.tests;
    program.coverage = options.tests && options.coverage;
    std::copy(std::begin(options.image_bytes), std::end(options.image_bytes),
              std::begin(program.image_bytes));
    uint32_t library = sources.add(kLibraryFileName, library_source());
    parse(lex(sources, library, diagnostics), program.unit, diagnostics, true);
    for (const Input& input : inputs) {
        uint32_t file = sources.add(input.name, input.text);
        if (diagnostics.full()) break;
        parse(lex(sources, file, diagnostics), program.unit, diagnostics, false,
              list_name(input.name));
    }
    Result result;
    // The checker runs on a tree without syntax errors only: a tree mended by the parser's
    // recovery would only give it more to misreport.
    if (!diagnostics.has_errors()) check(program, diagnostics);
    diagnostics.sort();
    result.error_count = diagnostics.error_count();
    result.diagnostics = diagnostics.text();
    result.annotated = diagnostics.with_source();
    for (const Diagnostic& d : diagnostics.all())
        result.kinds.push_back(d.kind);
    result.ok = !diagnostics.has_errors();
    if (result.ok && !front_end_only) result.output = generate(program, sources);
    return result;
}

}  // namespace stc
