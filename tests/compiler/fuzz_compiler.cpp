// The compiler on arbitrary bytes: lexing, parsing, checking and code generation must neither
// crash, hang nor grow without bound, whatever the input; as a module's build and as a test
// build with coverage (plc-stc --test --coverage), whose marking, assertions and counters then get
// the same inputs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    stc::Options test_build;
    test_build.tests = true;
    test_build.coverage = true;
    for (const stc::Options& options : {stc::Options{}, test_build}) {
        stc::Result result = stc::compile({{"fuzz.st", text}}, false, options);
        // A program that compiled has its three outputs; one that did not, a diagnostic.
        if (result.ok != !result.output.cpp.empty() || result.ok != result.diagnostics.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
