// The results of a test run for people and for CI: one line per test and a summary, and JUnit XML.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/runner.h"

namespace plctest {

// How the source files are shown: the name a file was compiled under to the name to show it by
// (tools/run compiles copies of the user's files); a file without an entry is shown as it is.
using SourceNames = std::map<std::string, std::string>;
const std::string& shown(const SourceNames& names, const std::string& file);

// One test that ran, with its result.
struct Ran {
    const TestCase* test;
    Result result;
};

// The line of one test:
//   ok   NAME (T#1s)
//   FAIL NAME: FILE:LINE:COL: ASSERT_EQ failed at T#1s: MESSAGE: expected 100, actual 50
//   FAIL NAME: FILE:LINE:COL: ASSERT_TRUE failed at T#20ms: MESSAGE: expected TRUE, actual FALSE
//        (this assertion failed 10000 times)
//   FAIL NAME: FILE:LINE:COL: ASSERT_NEAR failed at T#20ms: MESSAGE: expected 1.5 within 0.01,
//        actual 1.625 (and 2 more assertions failed)
//   FAIL NAME: FILE:LINE:COL: did not end within its time limit of T#1m (no TEST_DONE)
// (each one line), the time being virtual time since the test's start; the place of a time limit
// is the test block's.
std::string result_line(const Ran& ran, const SourceNames& names);

// "N passed, N failed".
std::string summary_line(const std::vector<Ran>& ran);

// JUnit XML as CI systems read it: one testsuite per source file of tests (its name the file as
// shown), one testcase per test (classname: the file's name without folder and extension; time:
// its virtual seconds; file and line of the test block), a failure with its message, the
// assertion as its type and the place with the values as its text. Written whole or not at all;
// false with a message in `error`.
bool write_junit(const std::string& path, const std::vector<Ran>& ran, const SourceNames& names,
                 std::string& error);

// Writes `text` to `path` through a temporary file beside it, renamed when complete.
bool write_file_whole(const std::string& path, const std::string& text, std::string& error);

}  // namespace plctest
