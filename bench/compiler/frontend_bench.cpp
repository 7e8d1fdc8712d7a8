// The compiler's speed on generated programs of about 10,000 lines: one of function blocks with
// timers, arrays, CASE, FOR, functions and a program that calls them all; one of interfaces,
// ABSTRACT blocks with methods and properties, blocks that extend them, and a program that calls
// them through interfaces and references (the *Objects benchmarks). For each: lexing alone (the
// reference, measured in the same run), the front end (lexing, parsing, checking) and the whole
// compilation with code generation.
//
//   bench_compiler_frontend [--benchmark_repetitions=5 ...]
//   bench_compiler_frontend --write-program FILE.st   (writes the first program only, for other
//   benchmarks; --write-objects-program FILE.st the second)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "compiler/compiler.h"
#include "compiler/lexer.h"

namespace {

// Builds two Structured Text programs in memory and times the compiler on each at three depths,
// every timing over the same text so that the differences mean something: front end less lexing is
// roughly parsing and checking, and whole compilation less front end is roughly code generation.
// block() and objects() write one numbered unit, program() and objects_program() join the units
// under a MAIN that uses them, and source() and objects_source() keep the result for the
// benchmarks. Given a write option and a file name, main() saves a program instead and runs no
// benchmark.
std::string block(int k) {
    std::string n = std::to_string(k);
    // The number k goes into the names of the block and its function, so that units can stand side
    // by side in one program. The block calls its SCALE function before that function's text
    // appears. From 0, STATE runs 1, 2, 3, 4 and then back to 1, since 4 * 2 MOD 7 is 1.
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
    // Each block adds its own text and two lines of MAIN, a declaration and a call: 346 lines for
    // 173 blocks. A change here changes the size that the timings refer to.
    constexpr int kBlocks = 173;
    std::string text;
    for (int k = 0; k < kBlocks; ++k)
        text += block(k);
    text += "PROGRAM MAIN\nVAR\n";
    for (int k = 0; k < kBlocks; ++k)
        text += "    B" + std::to_string(k) + " : FB" + std::to_string(k) + ";\n";
    text += "    SPEED : REAL;\n    COUNTER : INT;\nEND_VAR\n    COUNTER := COUNTER + 1;\n";
    for (int k = 0; k < kBlocks; ++k) {
        std::string n = std::to_string(k);
        // The divisor runs from 2 to 8 and is never 0: B0 gets 2, B6 gets 8 and B7 gets 2 again.
        text += "    B" + n + "(IN_A := SPEED, IN_B := COUNTER, ENABLE_X := COUNTER MOD " +
                std::to_string(k % 7 + 2) + " = 0);\n";
    }
    text += "END_PROGRAM\n";
    lines = 0;
    // Every line of the text ends in a newline, the last one included, so the newlines count the
    // lines exactly.
    for (char c : text)
        lines += c == '\n';
    return text;
}

// An interface, an ABSTRACT block that implements it with methods and a property, two blocks that
// extend it: 60 lines.
std::string objects(int k) {
    std::string n = std::to_string(k);
    // READ calls the abstract CONVERT, so the block that extends SENSOR decides the conversion.
    // HISTORY is a ring: with COUNT at 9 the reading goes to slot 1. The mean divides by 8 even
    // before eight readings are in.
    return "INTERFACE I_SENSOR" + n + R"(
    METHOD READ : REAL
        VAR_INPUT RAW : INT; END_VAR
    END_METHOD
    PROPERTY OFFSET : REAL
        GET END_GET
        SET END_SET
    END_PROPERTY
END_INTERFACE

FUNCTION_BLOCK ABSTRACT SENSOR)" +
           n + " IMPLEMENTS I_SENSOR" + n + R"(
VAR
    BIAS : REAL;
    HISTORY : ARRAY[0..7] OF REAL;
    COUNT : INT;
END_VAR
VAR_OUTPUT
    LAST : REAL;
END_VAR
    METHOD ABSTRACT CONVERT : REAL
        VAR_INPUT RAW : INT; END_VAR
    END_METHOD
    METHOD READ : REAL
        VAR_INPUT RAW : INT; END_VAR
        VAR I : INT; SUM : REAL; END_VAR
        LAST := CONVERT(RAW) + BIAS;
        HISTORY[COUNT MOD 8] := LAST;
        COUNT := COUNT + 1;
        FOR I := 0 TO 7 DO
            SUM := SUM + HISTORY[I];
        END_FOR;
        READ := SUM / 8.0;
    END_METHOD
    PROPERTY OFFSET : REAL
        GET OFFSET := BIAS; END_GET
        SET BIAS := OFFSET; END_SET
    END_PROPERTY
END_FUNCTION_BLOCK

FUNCTION_BLOCK LINEAR)" +
           n + " EXTENDS SENSOR" + n + R"(
VAR_INPUT
    GAIN : REAL := 1.5;
END_VAR
    METHOD CONVERT : REAL
        VAR_INPUT RAW : INT; END_VAR
        CONVERT := INT_TO_REAL(RAW) * GAIN;
    END_METHOD
END_FUNCTION_BLOCK

FUNCTION_BLOCK SQUARED)" +
           n + " EXTENDS SENSOR" + n + R"(
    METHOD CONVERT : REAL
        VAR_INPUT RAW : INT; END_VAR
        CONVERT := INT_TO_REAL(RAW * RAW) / 100.0;
    END_METHOD
END_FUNCTION_BLOCK

)";
}

// About 10,000 lines: 60-line units of objects and a program that uses each through an interface
// and a reference.
std::string objects_program(int& lines) {
    // Besides its own text, each unit adds 13 lines to MAIN, four declarations and nine lines of
    // statements: 1,885 for 145 units.
    constexpr int kUnits = 145;
    std::string text;
    for (int k = 0; k < kUnits; ++k)
        text += objects(k);
    text += "PROGRAM MAIN\nVAR\n";
    for (int k = 0; k < kUnits; ++k) {
        std::string n = std::to_string(k);
        text += "    L" + n + " : LINEAR" + n + ";\n    S" + n + " : SQUARED" + n + ";\n    ANY" +
                n + " : I_SENSOR" + n + ";\n    R" + n + " : REF_TO SENSOR" + n + ";\n";
    }
    text += "    V : REAL;\n    COUNTER : INT;\nEND_VAR\n    COUNTER := COUNTER + 1;\n";
    for (int k = 0; k < kUnits; ++k) {
        std::string n = std::to_string(k);
        // Both branches assign the interface variable before it is used, the linear block on even
        // counts and the squared one on odd counts, so its target changes from scan to scan. The
        // reference is likewise set before it is dereferenced. READ is called once with a named
        // argument and once with a positional one.
        text += "    IF COUNTER MOD 2 = 0 THEN\n        ANY" + n + " := L" + n +
                ";\n    ELSE\n        ANY" + n + " := S" + n + ";\n    END_IF;\n    ANY" + n +
                ".OFFSET := 0.5;\n    V := V + ANY" + n + ".READ(RAW := COUNTER);\n    R" + n +
                " := REF(S" + n + ");\n    V := V + R" + n + "^.READ(COUNTER) + R" + n +
                "^.LAST;\n";
    }
    text += "END_PROGRAM\n";
    lines = 0;
    for (char c : text)
        lines += c == '\n';
    return text;
}

const std::string& source() {
    static int lines = 0;
    static const std::string text = program(lines);
    static bool reported = false;
    // The library may enter a benchmark function several times while it settles the number of
    // iterations; the flag keeps the size to one printed line.
    if (!reported) {
        reported = true;
        std::printf("program: %d lines, %zu bytes\n", lines, text.size());
    }
    return text;
}

const std::string& objects_source() {
    static int lines = 0;
    static const std::string text = objects_program(lines);
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::printf("objects program: %d lines, %zu bytes\n", lines, text.size());
    }
    return text;
}

void lex(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Sources and diagnostics are made anew in each iteration, so no text piles up from one to
        // the next. Their construction and the add are part of the measured time.
        stc::Sources sources;
        stc::Diagnostics diagnostics(sources);
        uint32_t file = sources.add("bench.st", text);
        benchmark::DoNotOptimize(stc::lex(sources, file, diagnostics));
    }
}
void front_end(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The second argument stops the compilation after checking; compile() below leaves it out
        // to get the generated code too.
        stc::Result r = stc::compile({{"bench.st", text}}, true);
        // A program that the compiler rejects is reported as an error with its diagnostics, not as
        // a time.
        if (!r.ok) state.SkipWithError(r.diagnostics.c_str());
    }
}

void compile(benchmark::State& state, const std::string& text) {
    size_t bytes = 0;
    for (auto _ : state) {
        stc::Result r = stc::compile({{"bench.st", text}});
        if (!r.ok) state.SkipWithError(r.diagnostics.c_str());
        // Keeps the size from the last iteration, reported as a plain counter and not as a rate.
        bytes = r.output.cpp.size();
    }
    state.counters["generated_bytes"] = static_cast<double>(bytes);
}

void BM_Lex(benchmark::State& state) {
    // The text is built while the argument is evaluated, before the timed loop starts, so
    // generating it is not measured.
    lex(state, source());
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

void BM_FrontEnd(benchmark::State& state) {
    front_end(state, source());
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
    compile(state, source());
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

void BM_LexObjects(benchmark::State& state) {
    lex(state, objects_source());
}
BENCHMARK(BM_LexObjects)->Unit(benchmark::kMillisecond);

void BM_FrontEndObjects(benchmark::State& state) {
    front_end(state, objects_source());
}
BENCHMARK(BM_FrontEndObjects)->Unit(benchmark::kMillisecond);

void BM_CompileObjects(benchmark::State& state) {
    compile(state, objects_source());
}
BENCHMARK(BM_CompileObjects)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool objects = argc == 3 && std::strcmp(argv[1], "--write-objects-program") == 0;
    // Both options need exactly one file name after them. Without it the option falls through to
    // the benchmark library, is reported as unrecognized and ends the run with 1.
    if (objects || (argc == 3 && std::strcmp(argv[1], "--write-program") == 0)) {
        int lines = 0;
        // Binary mode writes the newlines as they are, so the file holds the same bytes that the
        // benchmarks compile.
        std::ofstream out(argv[2], std::ios::binary);
        out << (objects ? objects_program(lines) : program(lines));
        return out.good() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    // Initialize() has taken the library's own flags out of argv, so whatever remains is unknown;
    // the check must come after it.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
