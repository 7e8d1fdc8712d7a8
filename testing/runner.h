// The runner's side of a test module (plc_test.h): the module loaded with dlopen, its tests run
// one by one on the calling thread, each from a fresh start, and their outcomes read back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/plc_test.h"

namespace plctest {

// A test of the module.
struct TestCase {
    std::string name;
    std::string file;  // as the compiler was given it
    uint32_t line = 0;
    uint32_t column = 0;
    int64_t limit_ns = 0;  // its own limit; 0: the runner's default
};

// Why a test failed, its values as IEC literals.
struct Failure {
    std::string file;  // the assertion's place (the test's own for a time limit)
    uint32_t line = 0;
    uint32_t column = 0;
    std::string assertion;  // ASSERT_TRUE, ASSERT_EQ or ASSERT_NEAR; empty for a time limit
    std::string message;    // the assertion's message as text; what happened for a time limit
    std::string expected;   // empty for a time limit
    std::string actual;
    std::string tolerance;  // ASSERT_NEAR only
    uint32_t count = 1;     // how often this assertion failed
    uint32_t others = 0;    // failed assertions besides it
    bool time_limit = false;
    int64_t limit_ns = 0;  // for a time limit: the limit it reached
};

struct Result {
    bool passed = false;
    int64_t time_ns = 0;  // virtual time from the start to the scan that ended the test
    uint64_t scans = 0;
    std::optional<Failure> failure;  // set when it did not pass
};

class TestModule {
  public:
    // Loads the module at `path`; null with a message in `error` when it cannot be loaded or is
    // not a test module (it lacks a name of the test or the virtual-time extension).
    static std::unique_ptr<TestModule> load(const std::string& path, std::string& error);
    ~TestModule();
    TestModule(const TestModule&) = delete;
    TestModule& operator=(const TestModule&) = delete;

    const std::vector<TestCase>& tests() const { return tests_; }

    // Runs test `index` from a fresh start (the clock rewound, every value initial) until it
    // passes, fails, or its limit (its own, else `default_limit_ns`) of virtual time has passed;
    // at least one scan runs. The scans run on this thread.
    Result run(size_t index, int64_t default_limit_ns);

    // The module's coverage counters, null when it was built without coverage.
    const quenbar_coverage_map* coverage() const;

  private:
    TestModule() = default;

    void* handle_ = nullptr;
    std::vector<TestCase> tests_;
    int32_t (*start_)(int32_t, char**) = nullptr;
    int32_t (*stop_)() = nullptr;
    void (*scan_)() = nullptr;  // PLC_timer_notify
    const uint64_t* ticktime_ = nullptr;
    decltype(&::quenbar_test_select) select_ = nullptr;
    decltype(&::quenbar_test_result) result_ = nullptr;
    decltype(&::quenbar_coverage) coverage_ = nullptr;
    int32_t (*take_scan_)() = nullptr;
    int32_t (*rewind_)() = nullptr;
    void (*clock_)(int64_t*, int64_t*) = nullptr;
};

// A STRING's characters as text: valid UTF-8 as it is, control characters and other bytes as the
// language's $ escapes ($0A, $E9).
std::string string_text(const uint8_t* chars, uint32_t length);

}  // namespace plctest
