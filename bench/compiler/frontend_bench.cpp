// The compiler's speed on a generated program of about 10,000 lines (function blocks with timers,
// arrays, CASE, FOR, functions, a program that calls them all): lexing alone (the reference,
// measured in the same run), the front end (lexing, parsing, checking) and the whole compilation
// with code generation.
//
//   bench_compiler_frontend [--benchmark_repetitions=5 ...]
//   bench_compiler_frontend --write-program FILE.st   (writes the program only, for other
//   benchmarks)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "compiler/compiler.h"
#include "compiler/lexer.h"

namespace {

// Returns the source of one function block and the function it calls. The number k is spliced into
// both names and into the label text, so blocks with different k can stand in one program without
// clashing. The block calls its SCALE function before the text that declares it, so the compiler
// has to resolve a name that comes later in the source.
std::string block(int k) {
    std::string n = std::to_string(k);
    return "FUNCTION_BLOCK FB" + n + R"(
VAR_INPUT
    IN_A : REAL;
    IN_B : INT;
    ENABLE_X : BOOL;
END_VAR
VAR_OUTPUT
    OUT_A : REAL;
    OUT_B : INT;
    READY : BOOL;
END_VAR
VAR
    STATE : INT;
    TMR : TON;
    EDGE : R_TRIG;
    HIST : ARRAY[0..7] OF REAL;
    I : INT;
    LABEL : STRING[20] := 'block )" +
           n + R"(';
END_VAR
    EDGE(CLK := ENABLE_X);
    TMR(IN := ENABLE_X, PT := T#500ms);
    IF TMR.Q AND IN_B > 10 THEN
        OUT_B := IN_B * 2 + STATE;
    ELSIF IN_B < 0 THEN
        OUT_B := -IN_B;
    ELSE
        OUT_B := 0;
    END_IF;
    CASE STATE OF
        0: STATE := 1;
        1..3: STATE := STATE + 1;
        4, 5: STATE := STATE * 2 MOD 7;
    ELSE
        STATE := 0;
    END_CASE;
    FOR I := 0 TO 7 DO
        HIST[I] := HIST[I] * 0.9 + IN_A * 0.1;
    END_FOR;
    OUT_A := SQRT(ABS(HIST[0])) + LIMIT(0.0, IN_A, 100.0) + SCALE)" +
           n + R"((HIST[7], 2.0);
    READY := EDGE.Q OR (OUT_A > 50.0 AND NOT TMR.Q);
    IF LEN(LABEL) > 30 THEN
        LABEL := CONCAT(LEFT(LABEL, 5), 'x');
    END_IF;
END_FUNCTION_BLOCK

FUNCTION SCALE)" +
           n + R"( : REAL
VAR_INPUT
    X : REAL;
    FACTOR : REAL;
END_VAR
    SCALE)" +
           n + R"( := X * FACTOR;
    IF SCALE)" +
           n + R"( > 1000.0 THEN
        SCALE)" +
           n + R"( := 1000.0;
    END_IF;
END_FUNCTION

)";
}

// About 10,000 lines: blocks of 57 lines and a program that runs them all.
std::string program(int& lines) {
    constexpr int kBlocks = 173;
    std::string text;
    for (int k = 0; k < kBlocks; ++k)
        text += block(k);
    text += "PROGRAM MAIN\nVAR\n";
    // One instance per block type; the names B0, B1 and so on must match the calls generated
    // further down.
    for (int k = 0; k < kBlocks; ++k)
        text += "    B" + std::to_string(k) + " : FB" + std::to_string(k) + ";\n";
    text += "    SPEED : REAL;\n    COUNTER : INT;\nEND_VAR\n    COUNTER := COUNTER + 1;\n";
    for (int k = 0; k < kBlocks; ++k) {
        std::string n = std::to_string(k);
        // The divisor k % 7 + 2 runs from 2 to 8, so neighbouring blocks are enabled at different
        // rates: block 0 when COUNTER is a multiple of 2, block 6 of 8, and block 7 of 2 again.
        text += "    B" + n + "(IN_A := SPEED, IN_B := COUNTER, ENABLE_X := COUNTER MOD " +
                std::to_string(k % 7 + 2) + " = 0);\n";
    }
    text += "END_PROGRAM\n";
    lines = 0;
    // The text ends in a newline, so the number of newlines is the number of lines.
    for (char c : text)
        lines += c == '\n';
    return text;
}

// Generates the program on the first call and returns the same string afterwards. The benchmarks
// call this before their timed loops, so generation is not measured, and the flag keeps the size
// line from being printed again when a benchmark function is re-entered.
const std::string& source() {
    static int lines = 0;
    static const std::string text = program(lines);
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::printf("program: %d lines, %zu bytes\n", lines, text.size());
    }
    return text;
}

void BM_Lex(benchmark::State& state) {
    const std::string& text = source();
    for (auto _ : state) {
        // A fresh source list and diagnostics for each pass keep earlier passes from piling up;
        // setting them up is part of the measured time.
        stc::Sources sources;
        stc::Diagnostics diagnostics(sources);
        uint32_t file = sources.add("bench.st", text);
        // Keeps the otherwise unused token result from being optimized away together with the
        // work.
        benchmark::DoNotOptimize(stc::lex(sources, file, diagnostics));
    }
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_FrontEnd(benchmark::State& state) {
    const std::string& text = source();
    for (auto _ : state) {
        // The second argument true limits the run to the front end; BM_Compile leaves it out to
        // get code generation as well.
        stc::Result r = stc::compile({{"bench.st", text}}, true);
        if (!r.ok) state.SkipWithError(r.diagnostics.c_str());
    }
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
    const std::string& text = source();
    size_t bytes = 0;
    for (auto _ : state) {
        stc::Result r = stc::compile({{"bench.st", text}});
        if (!r.ok) state.SkipWithError(r.diagnostics.c_str());
        // Every pass compiles the same text, so the size from the last one is enough for the
        // counter.
        bytes = r.output.cpp.size();
    }
    state.counters["generated_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, since the check for unrecognized
    // arguments below would reject this option.
    if (argc == 3 && std::strcmp(argv[1], "--write-program") == 0) {
        int lines = 0;
        // Binary mode writes the newlines exactly as generated; a file that cannot be opened gives
        // exit code 1.
        std::ofstream out(argv[2], std::ios::binary);
        out << program(lines);
        return out.good() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
