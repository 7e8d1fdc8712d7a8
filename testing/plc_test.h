// Unit tests of Structured Text programs on virtual time: the test module and its runner.
//
// A *test module* is the virtual flavour of a module compiled from a program's sources together
// with its tests (plc-stc --test; testing/README.md spells out the generated form). Its
// configuration runs no program: each scan runs the body of one test block, the one selected
// before the start, until the test says it is done, an assertion fails, or the runner's time limit
// passes. The module holds no variable table and retains nothing, so a start gives every test its
// initial values and nothing of another test.
//
// The runner (plc-test, testing/runner.h) loads the module, and for each test: selects it, rewinds
// the virtual clock to 2024-01-01 00:00:00 UTC, starts the runtime, runs the scans on its own
// thread in a tight loop (quenbar_virtual_take_scan, then PLC_timer_notify: no hand-over per
// scan), reads the outcome after each scan and stops the runtime when the test has ended or its
// limit has passed. The final scan of that stop runs no test body.
//
// This header is the protocol between the two: the test module's extension (the names of
// exports/extensions/test.exports, and of coverage.exports in a module built with coverage) and
// the records they share. The module writes the outcome only in its scans, which run on the
// runner's thread; the runner reads it between them.
//
//   testing/assertions.h   what generated code calls: the assertions, TEST_DONE, the harness
//   testing/runner.h       the runner: a test module loaded and its tests run
//   testing/report.h       the results for people (one line per test) and as JUnit XML
//   testing/coverage.h     statement and branch coverage as an lcov tracefile, and genhtml
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// One test of the module, in the order of the sources. Constant for the module's life.
struct quenbar_test_case {
    const char* name;  // the test block's name, as declared
    const char* file;  // its source file, as the compiler was given it
    uint32_t line;     // where its name stands, from 1
    uint32_t column;
    int64_t limit_ns;  // its own time limit of virtual time; 0: the runner's default
};

// Where a test stands.
enum : int32_t {
    QUENBAR_TEST_RUNNING = 0,  // not ended yet: its body runs in the next scan
    QUENBAR_TEST_PASSED = 1,   // it said it is done (TEST_DONE) and no assertion failed
    QUENBAR_TEST_FAILED = 2,   // an assertion failed; the test ended with that scan
};

// Which assertion failed.
enum : int32_t {
    QUENBAR_ASSERT_TRUE = 0,
    QUENBAR_ASSERT_EQ = 1,
    QUENBAR_ASSERT_NEAR = 2,
};

// A value of an elementary type as the variable model stores it: the type's base (0 to 19, the
// bases of the type codes: DINT 0 ... BOOL 15, STRING 16, DATE 17, TOD 18, DT 19) and its bytes
// (a STRING: the length byte and the characters).
struct quenbar_test_value {
    uint32_t type_base;
    uint8_t bytes[127];
};

// The first assertion of a test that failed, with the values it compared.
struct quenbar_test_failure {
    int32_t assertion;  // QUENBAR_ASSERT_*
    const char* file;   // the assertion's place, as the compiler was given the file
    uint32_t line;
    uint32_t column;
    int64_t time_ns;               // the virtual clock of its scan, ns since 1970 (__CURRENT_TIME)
    uint32_t count;                // how often this assertion failed in the test (in a loop, say)
    uint8_t message[127];          // its message, a STRING: length byte and characters
    quenbar_test_value expected;   // ASSERT_TRUE: TRUE
    quenbar_test_value actual;     // ASSERT_TRUE: FALSE
    quenbar_test_value tolerance;  // ASSERT_NEAR only
};

// The outcome of the test that runs, written by the scans (testing/assertions.h).
struct quenbar_test_outcome {
    int32_t state;      // QUENBAR_TEST_*
    uint32_t scans;     // scans that ran the test's body
    int64_t end_ns;     // the virtual clock of the scan that ended it (0 while it runs)
    uint32_t failures;  // failed assertions, every repeat counted
    quenbar_test_failure first;
};

// The tests of the module and their number in *count.
PLC_EXPORT const quenbar_test_case* quenbar_test_list(uint32_t* count);
// While the runtime is stopped: the test that the next start initialises and whose body its scans
// run. 0 done; 1 refused (no such test; the runtime runs).
PLC_EXPORT int32_t quenbar_test_select(uint32_t index);
// The outcome of the selected test since the last start. Read between scans.
PLC_EXPORT const quenbar_test_outcome* quenbar_test_result();

// ---- Coverage (a module built with coverage only) -------------------------------------------

enum : uint32_t {
    QUENBAR_COVERAGE_LINE = 0,      // a statement: how often it ran
    QUENBAR_COVERAGE_BRANCH = 1,    // an outcome of a decision: how often it was taken
    QUENBAR_COVERAGE_FUNCTION = 2,  // a POU's body: how often it ran
};

// What a counter counts, where.
struct quenbar_coverage_point {
    uint32_t kind;      // QUENBAR_COVERAGE_*
    uint32_t file;      // index into quenbar_coverage_map::files
    uint32_t line;      // of the statement, of the decision's keyword, of the POU's name
    uint32_t decision;  // BRANCH: the decision's number in its file, from 0
    uint32_t branch;    // BRANCH: the outcome's number within the decision, from 0
    const char* name;   // FUNCTION: the POU's name; BRANCH: the outcome (THEN, ELSE, ...)
};

// Every counter of the module with what it counts. The counts are the module's own, zero at load
// and never reset: what every scan since the load ran. Read while no scan runs.
struct quenbar_coverage_map {
    uint32_t file_count;
    const char* const* files;  // the source files, as the compiler was given them
    uint32_t point_count;
    const quenbar_coverage_point* points;
    const uint64_t* counts;  // one per point
};

PLC_EXPORT const quenbar_coverage_map* quenbar_coverage();

}  // extern "C"

// The generated form defines the test list and the coverage map with these, once each.
#define QUENBAR_DEFINE_TEST_LIST(cases)                                      \
    extern "C" const quenbar_test_case* quenbar_test_list(uint32_t* count) { \
        *count = static_cast<uint32_t>(sizeof(cases) / sizeof((cases)[0]));  \
        return cases;                                                        \
    }

#define QUENBAR_DEFINE_COVERAGE(files, points, counts)                                           \
    static_assert(sizeof(points) / sizeof((points)[0]) == sizeof(counts) / sizeof((counts)[0])); \
    extern "C" const quenbar_coverage_map* quenbar_coverage() {                                  \
        static const quenbar_coverage_map map = {                                                \
            static_cast<uint32_t>(sizeof(files) / sizeof((files)[0])), files,                    \
            static_cast<uint32_t>(sizeof(points) / sizeof((points)[0])), points, counts};        \
        return &map;                                                                             \
    }
