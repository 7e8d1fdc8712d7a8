/*
 * Loads a test module as a shared library and runs its tests one at a time on the calling thread,
 * turning the outcome record that the module's scans fill into a Result. load() resolves the entry
 * points and takes over the test list; run() then selects a test, rewinds the clock, starts the
 * runtime, drives the scans and stops it, in that order. Selection, clock and outcome belong to
 * the module, so two runs must not overlap.
 */
#include "testing/runner.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/utf8.h"
#include "host/value_format.h"
#include "variables/iec_text.h"
#include "variables/plc_variables.h"

namespace plctest {

namespace {

// A REAL or LREAL as the shortest literal that reads back as the same value, with its decimal
// point as the language has it (1.0, 1.0E+300); infinities and NaN as plc-run shows them.
template <class T>
std::string real_literal(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if (!std::isfinite(value))
        return host::format_value(sizeof(T) == 4 ? kBaseREAL : kBaseLREAL, bytes, sizeof(T));
    char text[40];
    // Formatted in its own type: REAL 0.1 gives 0.1, while widened to double it would need
    // 0.10000000149011612. r.ptr marks the end, as no zero is written.
    std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    std::string s(text, r.ptr);
    size_t exponent = s.find('e');
    // 1e+300 splits into 1 and +300 and becomes 1.0E+300. Without an exponent, find gives npos and
    // the mantissa is the whole text, so 100 becomes 100.0.
    std::string mantissa = s.substr(0, exponent);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return exponent == std::string::npos ? mantissa : mantissa + "E" + s.substr(exponent + 1);
}

// A value of the outcome as its IEC literal.
std::string literal(const quenbar_test_value& value) {
    if (value.type_base == kBaseREAL) return real_literal<float>(value.bytes);
    if (value.type_base == kBaseLREAL) return real_literal<double>(value.bytes);
    // A STRING passes its length byte and the characters in use, 4 bytes for a text of 3; other
    // types go by their type size.
    uint32_t size = value.type_base == kBaseSTRING ? 1 + plc::string_length(value.bytes[0])
                                                   : plc::type_size(value.type_base);
    return host::format_value(static_cast<int32_t>(value.type_base), value.bytes, size);
}

std::string time_literal(int64_t ns) {
    char text[plc::kIecTextCapacity];
    return std::string(text, plc::format_time_literal(ns, text));
}

// Indexed by QUENBAR_ASSERT_*, so the order must follow that enum; a new assertion needs its name
// here and the upper bound in failure_of() raised.
constexpr const char* kAssertions[] = {"ASSERT_TRUE", "ASSERT_EQ", "ASSERT_NEAR"};

Failure failure_of(const quenbar_test_outcome& outcome) {
    const quenbar_test_failure& first = outcome.first;
    Failure failure;
    failure.file = first.file != nullptr ? first.file : "";
    failure.line = first.line;
    failure.column = first.column;
    failure.assertion = first.assertion >= 0 && first.assertion <= QUENBAR_ASSERT_NEAR
                            ? kAssertions[first.assertion]
                            : "ASSERT";
    failure.message = string_text(first.message + 1, plc::string_length(first.message[0]));
    failure.expected = literal(first.expected);
    failure.actual = literal(first.actual);
    // Left empty for the other assertions, which is how the report knows to omit the tolerance.
    if (first.assertion == QUENBAR_ASSERT_NEAR) failure.tolerance = literal(first.tolerance);
    failure.count = first.count;
    // failures counts repeats as well: 5 failures, 3 of them by the first assertion, leave 2
    // others.
    failure.others = outcome.failures - first.count;
    return failure;
}

}  // namespace

std::string string_text(const uint8_t* chars, uint32_t length) {
    std::string_view text(reinterpret_cast<const char*>(chars), length);
    std::string out;
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        // A byte for which no sequence is found is written as $ and two hex digits, like a control
        // character: a line feed gives $0A. One byte is consumed, so decoding resumes at the next.
        size_t sequence = host::utf8_sequence_length(text, at);
        if (sequence == 0 || c < 0x20 || c == 0x7F) {
            char escape[4];
            std::snprintf(escape, sizeof escape, "$%02X", c);
            out += escape;
            ++at;
        } else {
            out.append(text.substr(at, sequence));
            at += sequence;
        }
    }
    return out;
}

std::unique_ptr<TestModule> TestModule::load(const std::string& path, std::string& error) {
    std::unique_ptr<TestModule> module(new TestModule);
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a test;
    // RTLD_LOCAL keeps the module's names out of the lookups of libraries loaded later. On an
    // early return the destructor closes the handle.
    module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle_ == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : path + ": cannot be loaded";
        return nullptr;
    }
    std::vector<std::string> missing;
    // Casts the symbol to the type of the pointer it fills and notes a missing one instead of
    // stopping: with three missing, the error names the first and adds "and 2 more".
    auto find = [&](const char* name, auto& out) {
        out =
            reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(module->handle_, name));
        if (out == nullptr) missing.push_back(name);
    };
    decltype(&::quenbar_test_list) list = nullptr;
    find("startPLC", module->start_);
    find("stopPLC", module->stop_);
    find("PLC_timer_notify", module->scan_);
    find("common_ticktime__", module->ticktime_);
    find("quenbar_test_list", list);
    find("quenbar_test_select", module->select_);
    find("quenbar_test_result", module->result_);
    find("quenbar_virtual_take_scan", module->take_scan_);
    find("quenbar_virtual_rewind", module->rewind_);
    find("quenbar_virtual_clock", module->clock_);
    if (!missing.empty()) {
        error = path + " is not a test module: it lacks " + missing.front();
        if (missing.size() > 1) error += " and " + std::to_string(missing.size() - 1) + " more";
        error += " (build it with plc_add_test, or tools/run --test)";
        return nullptr;
    }
    // Optional, so not sought through find(): null marks a module built without coverage.
    module->coverage_ =
        reinterpret_cast<decltype(&::quenbar_coverage)>(dlsym(module->handle_, "quenbar_coverage"));
    uint32_t count = 0;
    const quenbar_test_case* cases = list(&count);
    for (uint32_t i = 0; i < count; ++i) {
        module->tests_.push_back(TestCase{cases[i].name, cases[i].file, cases[i].line,
                                          cases[i].column, cases[i].limit_ns});
    }
    return module;
}

TestModule::~TestModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

Result TestModule::run(size_t index, int64_t default_limit_ns) {
    Result result;
    const TestCase& test = tests_.at(index);
    const int64_t limit = test.limit_ns > 0 ? test.limit_ns : default_limit_ns;
    select_(static_cast<uint32_t>(index));
    rewind_();
    // Read after the rewind; the reported times are differences from it.
    int64_t start = 0;
    clock_(&start, nullptr);
    if (start_(0, nullptr) != 0) {
        Failure failure;
        failure.file = test.file;
        failure.line = test.line;
        failure.column = test.column;
        failure.message = "the runtime did not start";
        result.failure = failure;
        return result;
    }
    // The test's scans, at one base tick each (a test module re-arms no timer), as long as the
    // clock stays within the limit; at least one.
    const int64_t tick = static_cast<int64_t>(*ticktime_);
    // A limit of T#1s at a tick of 20 ms allows 50 scans. The inner max prevents a division by
    // zero, the outer grants one scan when the limit is shorter than a tick.
    const uint64_t max_scans = std::max<int64_t>(1, limit / std::max<int64_t>(tick, 1));
    const quenbar_test_outcome* outcome = result_();
    while (outcome->state == QUENBAR_TEST_RUNNING && result.scans < max_scans) {
        if (take_scan_() != 0) break;
        scan_();
        ++result.scans;
    }
    int64_t now = 0;
    // Taken before stop_(), so that the stop cannot add to the time.
    clock_(&now, nullptr);
    stop_();  // its final scan runs no test body

    if (outcome->state == QUENBAR_TEST_PASSED) {
        result.passed = true;
        result.time_ns = outcome->end_ns - start;
    } else if (outcome->state == QUENBAR_TEST_FAILED) {
        result.time_ns = outcome->end_ns - start;
        result.failure = failure_of(*outcome);
    } else {
        // end_ns is still 0 for a test that has not ended, so the clock read after the last scan
        // is used.
        result.time_ns = now - start;
        Failure failure;
        failure.file = test.file;
        failure.line = test.line;
        failure.column = test.column;
        failure.time_limit = true;
        failure.limit_ns = limit;
        failure.message =
            "did not end within its time limit of " + time_literal(limit) + " (no TEST_DONE)";
        result.failure = failure;
    }
    return result;
}

// main() takes the null as the sign that --coverage cannot be served.
const quenbar_coverage_map* TestModule::coverage() const {
    return coverage_ != nullptr ? coverage_() : nullptr;
}

}  // namespace plctest
