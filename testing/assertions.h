// What the generated code of a test module calls (testing/README.md): the harness around the
// selected test's body, and the assertions and TEST_DONE of the test blocks. Linked into test
// modules only (the library quenbar_testing), which then carry the extension of plc_test.h.
//
// Everything here runs in the scans (on the thread that runs them) and in config_init__; nothing
// allocates, waits or formats. A failed assertion copies its values and its message into the
// outcome; the test ends at the end of that scan, so the rest of the scan runs and an assertion
// that fails again in a loop is counted, not recorded again.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "testing/plc_test.h"
#include "variables/iec_types.h"

namespace plc::test {

// An assertion's place in the sources, given by the generated code with each call; the same place
// is the same assertion (a repeated failure of it is counted, not recorded again).
struct Site {
    const char* file;
    uint32_t line;
    uint32_t column;
};

// ---- The harness -----------------------------------------------------------------------------

// In config_init__, before the selected test's instance is initialised: its outcome afresh.
void begin();
// The selected test (quenbar_test_select), by its index in the test list.
uint32_t selected();
// Whether the selected test's body runs in this scan: the test has not ended, and this is not the
// final scan of a stop (a test that reached its time limit runs no more).
bool running();
// After the body ran: the scan counted; a failed assertion ends the test as failed, TEST_DONE as
// passed, at the time of this scan.
void end_scan();

// ---- The test blocks' calls ------------------------------------------------------------------

// TEST_DONE(): the test passes at the end of this scan unless an assertion failed.
void done();

// The failure paths, out of line: they copy the values (`size` bytes each, of the type of `base`).
void fail_true(const Site& site, const IEC_STRING& message);
void fail_equal(const Site& site, uint32_t base, const void* expected, const void* actual,
                uint32_t size, const IEC_STRING& message);
void fail_near(const Site& site, uint32_t base, const void* expected, const void* actual,
               const void* tolerance, uint32_t size, const IEC_STRING& message);

// ASSERT_TRUE(condition, message).
inline void assert_true(const Site& site, bool condition, const IEC_STRING& message) {
    if (!condition) fail_true(site, message);
}

// Equality as the language has it for each elementary type: numbers and bit strings by value (a
// REAL by IEEE comparison: NaN equals nothing), BOOL by truth, the time record by both fields,
// STRING by length and characters.
template <class T>
inline bool equal(const T& a, const T& b) {
    return a == b;
}
inline bool equal(const plc::timespec& a, const plc::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
inline bool equal(const IEC_STRING& a, const IEC_STRING& b) {
    uint32_t length = plc::string_length(a.len);
    return length == plc::string_length(b.len) && std::memcmp(a.body, b.body, length) == 0;
}

// ASSERT_EQ(expected, actual, message) of one elementary type; `base` is its type base (for BOOL,
// whose values the generated code passes as IEC_BOOL 0 or 1, and the types that share a C++ type).
template <class T>
inline void assert_eq(const Site& site, uint32_t base, const T& expected, const T& actual,
                      const IEC_STRING& message) {
    if (!equal(expected, actual)) fail_equal(site, base, &expected, &actual, sizeof(T), message);
}

// ASSERT_NEAR(expected, actual, tolerance, message) of REAL or LREAL: passes when the difference
// is at most the tolerance (never with a NaN, nor with a negative tolerance).
template <class T>
inline void assert_near(const Site& site, uint32_t base, T expected, T actual, T tolerance,
                        const IEC_STRING& message) {
    if (!(std::fabs(static_cast<double>(expected) - static_cast<double>(actual)) <=
          static_cast<double>(tolerance)))
        fail_near(site, base, &expected, &actual, &tolerance, sizeof(T), message);
}

}  // namespace plc::test
