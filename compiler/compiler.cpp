#include "compiler/compiler.h"

#include <algorithm>
#include <iterator>

#include "compiler/checker.h"
#include "compiler/codegen.h"
#include "compiler/lexer.h"
#include "compiler/library.h"
#include "compiler/parser.h"

namespace stc {

Result compile(const std::vector<Input>& inputs, bool front_end_only, const Options& options) {
    Sources sources;
    Diagnostics diagnostics(sources);
    Program program;
    std::copy(std::begin(options.image_bytes), std::end(options.image_bytes),
              std::begin(program.image_bytes));
    uint32_t library = sources.add(kLibraryFileName, library_source());
    parse(lex(sources, library, diagnostics), program.unit, diagnostics, true);
    for (const Input& input : inputs) {
        uint32_t file = sources.add(input.name, input.text);
        if (diagnostics.full()) break;
        parse(lex(sources, file, diagnostics), program.unit, diagnostics);
    }
    Result result;
    // The checker runs on a tree without syntax errors only: a tree mended by the parser's
    // recovery would only give it more to misreport.
    if (!diagnostics.has_errors()) check(program, diagnostics);
    result.error_count = diagnostics.error_count();
    result.diagnostics = diagnostics.text();
    for (const Diagnostic& d : diagnostics.all())
        result.kinds.push_back(d.kind);
    result.ok = !diagnostics.has_errors();
    if (result.ok && !front_end_only) result.output = generate(program, sources);
    return result;
}

}  // namespace stc
