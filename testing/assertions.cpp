// The outcome of the test that runs, and the extension's functions of the test module.
#include "testing/assertions.h"

#include <atomic>

#include "runtime/lifecycle.h"
#include "variables/plc_variables.h"

namespace {

quenbar_test_outcome outcome{};
uint32_t selected_index = 0;
bool done_in_scan = false;  // TEST_DONE came in this test

// Widens the seconds to 64 bits before multiplying, so the product does not overflow a 32-bit
// type: 2 s and 500 ns give 2000000500.
int64_t scan_time_ns() {
    return int64_t{__CURRENT_TIME.tv_sec} * 1000000000 + __CURRENT_TIME.tv_nsec;
}

// Stores the text with its length in byte 0 and no terminating zero; the bytes after it keep the
// zeros that begin() left.
void copy_message(const IEC_STRING& message) {
    uint32_t length = plc::string_length(message.len);
    outcome.first.message[0] = static_cast<uint8_t>(length);
    std::memcpy(outcome.first.message + 1, message.body, length);
}

// A value larger than the outcome's byte array is cut to fit; a smaller one leaves the remaining
// bytes as begin() zeroed them.
void copy_value(quenbar_test_value& out, uint32_t base, const void* bytes, uint32_t size) {
    out.type_base = base;
    std::memcpy(out.bytes, bytes, size < sizeof out.bytes ? size : sizeof out.bytes);
}

// Counts a failure; true when it is the test's first, whose details the caller records.
bool count_failure(const plc::test::Site& site) {
    ++outcome.failures;
    // Later failures never replace the recorded details. If one assertion fails five times and
    // then another fails once, failures is 6 and first.count is 5. File names are compared by
    // text, so equal names at different addresses still match.
    if (outcome.failures > 1) {
        if (outcome.first.line == site.line && outcome.first.column == site.column &&
            std::strcmp(outcome.first.file, site.file) == 0)
            ++outcome.first.count;
        return false;
    }
    outcome.first.file = site.file;
    outcome.first.line = site.line;
    outcome.first.column = site.column;
    outcome.first.count = 1;
    outcome.first.time_ns = scan_time_ns();
    return true;
}

}  // namespace

namespace plc::test {

void begin() {
    // The selection lives outside the outcome, so it survives this reset.
    outcome = quenbar_test_outcome{};
    done_in_scan = false;
}

uint32_t selected() {
    return selected_index;
}

bool running() {
    return outcome.state == QUENBAR_TEST_RUNNING &&
           std::atomic_ref<int32_t>(PLC_shutdown).load(std::memory_order_relaxed) == 0;
}

// Nothing here checks that the test is still running: a call after its end would count another
// scan and move end_ns, so call it only for scans in which running() was true.
void end_scan() {
    ++outcome.scans;
    // Failures are tested first, so a failed assertion outweighs a TEST_DONE of the same scan,
    // whichever came first.
    if (outcome.failures > 0) {
        outcome.state = QUENBAR_TEST_FAILED;
    } else if (done_in_scan) {
        outcome.state = QUENBAR_TEST_PASSED;
    } else {
        return;
    }
    outcome.end_ns = scan_time_ns();
}

void done() {
    done_in_scan = true;
}

void fail_true(const Site& site, const IEC_STRING& message) {
    if (!count_failure(site)) return;
    outcome.first.assertion = QUENBAR_ASSERT_TRUE;
    copy_message(message);
    const IEC_BOOL expected = 1;
    const IEC_BOOL actual = 0;
    copy_value(outcome.first.expected, kBaseBOOL, &expected, 1);
    copy_value(outcome.first.actual, kBaseBOOL, &actual, 1);
}

void fail_equal(const Site& site, uint32_t base, const void* expected, const void* actual,
                uint32_t size, const IEC_STRING& message) {
    if (!count_failure(site)) return;
    outcome.first.assertion = QUENBAR_ASSERT_EQ;
    copy_message(message);
    copy_value(outcome.first.expected, base, expected, size);
    copy_value(outcome.first.actual, base, actual, size);
}

void fail_near(const Site& site, uint32_t base, const void* expected, const void* actual,
               const void* tolerance, uint32_t size, const IEC_STRING& message) {
    if (!count_failure(site)) return;
    outcome.first.assertion = QUENBAR_ASSERT_NEAR;
    copy_message(message);
    copy_value(outcome.first.expected, base, expected, size);
    copy_value(outcome.first.actual, base, actual, size);
    copy_value(outcome.first.tolerance, base, tolerance, size);
}

}  // namespace plc::test

extern "C" {

int32_t quenbar_test_select(uint32_t index) {
    uint32_t count = 0;
    quenbar_test_list(&count);
    // A refused index leaves the previous selection in place; with three tests, 0 to 2 are
    // accepted.
    if (index >= count) return 1;
    selected_index = index;
    return 0;
}

// Hands out the live outcome, not a copy: scans keep changing it, and the next begin() clears it.
const quenbar_test_outcome* quenbar_test_result() {
    return &outcome;
}

}  // extern "C"
