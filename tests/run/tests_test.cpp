// tools/run --test as a user runs it: a program's sources and its tests compiled into a test
// module, cached by content and run with plc-test in the user's directory; the examples' test
// suites as the README shows them; compile errors and bad input. Each test has a cache of its own
// (QUENBAR_PROGRAM_CACHE) and uses this build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/process.h"
#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using host_test::Process;
using host_test::Result;

// The parent directories come first because an ofstream does not create them. The stream is a
// temporary, so the text is flushed and the file closed when the statement ends, before a child
// process can read it. A file already there is replaced.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, with no exception: a search in the result
// then fails as an ordinary expectation.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest constructs the fixture anew for each test, so a test starts with an empty cache,
// while the runs inside one test share it. That sharing is what lets a test count entries from run
// to run.
class TestsRun : public ::testing::Test {
  protected:
    // tools/run with `args` in `directory` (the user's by default).
    Result run(const std::vector<std::string>& args, const fs::path& directory = {}) {
        // The second QUENBAR_BUILD_DIR is outside the quotes: it is a macro holding a string
        // literal, which the compiler joins to the variable's name.
        std::vector<std::string> more = {"QUENBAR_BUILD_DIR=" QUENBAR_BUILD_DIR,
                                         "QUENBAR_PROGRAM_CACHE=" + cache_.path().string()};
        // An empty path stands for the user's directory, since a default argument cannot name the
        // member user_. The directory matters to the result: the relative paths in the arguments
        // are meant from there.
        return Process(args, directory.empty() ? user_.path() : directory, false, more).finish();
    }
    size_t entries() const {
        size_t count = 0;
        // Names that begin with a dot are left out of the count. The iterator itself skips "." and
        // "..", so this concerns hidden entries in the cache, and a name it yields is not empty,
        // which makes [0] valid.
        for (const auto& entry : fs::directory_iterator(cache_.path()))
            count += entry.path().filename().string()[0] != '.' ? 1 : 0;
        return count;
    }
    const fs::path& user() const { return user_.path(); }

  private:
    TempDirectory user_{"tests-user"};
    TempDirectory cache_{"tests-cache"};
};

// The README's sample: the conveyor's suite, whose last test fails on purpose; the other examples'
// suites pass.
TEST_F(TestsRun, TheExamplesSuitesAsTheReadmeShowsThem) {
    // Run from the source directory, so that the paths can be typed as in the README and come back
    // in that form in the failure's place and in the building line.
    Result conveyor =
        run({"--test", "examples/conveyor.st", "examples/conveyor_test.st"}, QUENBAR_SOURCE_DIR);
    // One failed test is enough for exit code 1, though three passed; the suites below, with no
    // failure, must give 0.
    EXPECT_EQ(conveyor.exit_code, 1) << conveyor.err;
    EXPECT_EQ(
        conveyor.lines(),
        (std::vector<std::string>{
            "ok   TEST_BATCH_OF_TEN_STOPS_THE_BELT (T#5s)", "ok   TEST_AN_HOUR_OF_BOXES (T#1h20ms)",
            "ok   TEST_JAM_AFTER_THREE_SECONDS (T#7s20ms)",
            "FAIL TEST_JAM_CLEARS_BY_ITSELF: examples/conveyor_test.st:88:9: ASSERT_EQ failed "
            "at T#5s20ms: the jam clears once the box is gone: expected FALSE, actual TRUE",
            "3 passed, 1 failed"}));
    // Standard error has only what tools/run built (not on a terminal: one line).
    EXPECT_EQ(conveyor.err,
              "tools/run: building the test module of examples/conveyor.st "
              "examples/conveyor_test.st\n");
    for (const char* example : {"traffic_light", "tank_level", "pid"}) {
        SCOPED_TRACE(example);
        std::string program = std::string("examples/") + example + ".st";
        std::string tests = std::string("examples/") + example + "_test.st";
        Result result = run({"--test", program, tests}, QUENBAR_SOURCE_DIR);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        std::vector<std::string> lines = result.lines();
        // This has to be an ASSERT: back() on an empty vector is undefined, and the loop's later
        // lines rely on a summary being there.
        ASSERT_FALSE(lines.empty());
        // Position 1 means exactly one character stands before the text, as in "3 passed, 0
        // failed". A suite grown to ten tests would give position 2 and fail here, as would a
        // summary without the text.
        EXPECT_EQ(lines.back().find(" passed, 0 failed"), 1u) << result.out;
        // Stops before the last line, which is the summary. Writing i + 1 on the left avoids
        // subtracting from an unsigned size. rfind with position 0 tests only the start of the
        // line.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("ok   ", 0), 0u) << lines[i];
    }
}

// The files named as the user gave them, the JUnit file and the coverage where the user said,
// paths relative to the user's directory; the module cached by content, with coverage or without.
TEST_F(TestsRun, RunsTheTestsInTheUsersDirectory) {
    // The sources are copied under plc/ in the user's directory, so the places expected below can
    // only come from the paths given on the command line.
    write(user() / "plc" / "counter.st",
          read(QUENBAR_SOURCE_DIR "/tests/testing/counter/counter.st"));
    write(user() / "plc" / "counter_test.st",
          read(QUENBAR_SOURCE_DIR "/tests/testing/counter/counter_test.st"));
    const std::vector<std::string> expected = {"ok   TEST_COUNTS_FIFTY (T#1s)",
                                               "FAIL TEST_COUNT_WRONG: plc/counter_test.st:51:9: "
                                               "ASSERT_EQ failed at T#1s: a second counts "
                                               "a hundred: expected 100, actual 50",
                                               "1 passed, 1 failed"};
    // The filter lets through both tests expected above, one of which fails, hence exit code 1.
    // The relative out.xml must appear in the user's directory.
    Result plain = run({"--test", "plc/counter.st", "plc/counter_test.st", "--filter", "TEST_C*",
                        "--junit", "out.xml"});
    EXPECT_EQ(plain.exit_code, 1) << plain.err;
    EXPECT_EQ(plain.lines(), expected);
    EXPECT_NE(read(user() / "out.xml").find("name=\"TEST_COUNT_WRONG\""), std::string::npos);
    EXPECT_EQ(entries(), 1u);

    // The options are joined to their values with = this time, and --junit is gone. The results
    // must be the same and the entry count must stay 1, so neither difference leads to another
    // module.
    Result again = run({"--test=plc/counter.st", "plc/counter_test.st", "--filter=TEST_C*"});
    EXPECT_EQ(again.lines(), expected);
    EXPECT_EQ(entries(), 1u);  // cached

    // The filter now names only the passing test, so the exit code is 0 although the same sources
    // hold a failing one.
    Result covered = run({"--test", "plc/counter.st", "plc/counter_test.st", "--filter",
                          "TEST_COUNTS_FIFTY", "--coverage", "cov"});
    EXPECT_EQ(covered.exit_code, 0) << covered.err;
    EXPECT_EQ(covered.lines().back(),
              "coverage: lines 80.0% (4 of 5), branches 50.0% (1 of 2), functions 100.0% (1 of 1); "
              "cov/index.html");
    // The coverage data names the source by its absolute path, unlike the test output, which keeps
    // the path as given.
    EXPECT_NE(read(user() / "cov" / "lcov.info").find("SF:" + (user() / "plc/counter.st").string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(user() / "cov" / "index.html"));
    EXPECT_EQ(entries(), 2u);  // a module of its own, with the counters
}

// Bad input is told and starts nothing: compile errors name the user's files as for --program.
TEST_F(TestsRun, BadInputIsToldAndRunsNothing) {
    const std::string program =
        "PROGRAM P\nVAR_OUTPUT X : INT; END_VAR\nX := X + 1;\nEND_PROGRAM\n";
    write(user() / "p.st", program);
    // T1 does not begin with TEST_, so the attribute is what makes it a test. The assertion is on
    // the fifth line, as the expected 5:1 says.
    write(user() / "types_test.st",
          "{attribute 'test'}\nFUNCTION_BLOCK T1\nVAR C : P; END_VAR\nC();\n"
          "ASSERT_EQ(T#1s, C.X, 'a time and an integer');\nEND_FUNCTION_BLOCK\n");
    write(user() / "inputs_test.st",
          "FUNCTION_BLOCK TEST_WITH_INPUT\nVAR_INPUT LIMIT : INT; END_VAR\nTEST_DONE();\n"
          "END_FUNCTION_BLOCK\n");
    write(user() / "a_test.st", "FUNCTION_BLOCK TEST_TWICE TEST_DONE(); END_FUNCTION_BLOCK\n");
    write(user() / "b_test.st", "\nFUNCTION_BLOCK TEST_TWICE TEST_DONE(); END_FUNCTION_BLOCK\n");
    write(user() / "configured.st",
          program +
              "CONFIGURATION PLANT RESOURCE R ON PLC TASK T(INTERVAL := T#10ms);\n"
              "PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION\n");
    write(user() / "configured_test.st",
          "FUNCTION_BLOCK TEST_A TEST_DONE(); END_FUNCTION_BLOCK\n"
          "CONFIGURATION TESTS RESOURCE R ON PLC END_RESOURCE END_CONFIGURATION\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> errors;  // standard error's lines
    };
    const char* kNothing = "tools/run: the program does not compile; nothing was started";
    // Two kinds of failure: sources that do not compile give exit code 1 and end with kNothing,
    // while a bad command line or a missing file gives 2 and a single line from tools/run.
    const std::vector<Case> cases = {
        {"an assertion on values of two types",
         {"--test", "p.st", "types_test.st"},
         1,
         {"types_test.st:5:1: error: ASSERT_EQ compares values of one type: the expected value is "
          "TIME, the actual INT",
          "plc-stc: 1 error, nothing written", kNothing}},
        {"a test with an input",
         {"--test", "p.st", "inputs_test.st"},
         1,
         {"inputs_test.st:2:1: error: test 'TEST_WITH_INPUT' has inputs (VAR_INPUT): a test is "
          "started alone and given nothing; declare its variables in VAR",
          "plc-stc: 1 error, nothing written", kNothing}},
        {"two tests of one name",
         {"--test", "p.st", "a_test.st", "b_test.st"},
         1,
         {"b_test.st:2:1: error: two tests are named 'TEST_TWICE': the runner tells tests by their "
          "names",
          "a_test.st:1:1: note: first declared here", "plc-stc: 1 error, nothing written",
          kNothing}},
        {"a CONFIGURATION beside the program and another beside the tests",
         {"--test", "configured.st", "configured_test.st"},
         1,
         {"configured_test.st:2:1: error: the tests declare a CONFIGURATION and so does the "
          "program: a test build has one, the program's",
          "configured.st:5:1: note: the program's is here", "plc-stc: 1 error, nothing written",
          kNothing}},
        {"no test in the files",
         {"--test", "p.st"},
         1,
         {"plc-stc: error: the sources declare no test: mark a FUNCTION_BLOCK with {attribute "
          "'test'} or begin its name with TEST_",
          "plc-stc: 1 error, nothing written", kNothing}},
        {"a missing file", {"--test", "p.st", "gone.st"}, 2, {"tools/run: gone.st: no such file"}},
        {"plc-run's options",
         {"--test", "p.st", "a_test.st", "--seconds", "1"},
         2,
         {"tools/run: --test takes --filter, --junit, --coverage and --limit, not --seconds"}},
        {"with --program",
         {"--program", "p.st", "--test", "a_test.st"},
         2,
         {"tools/run: --test runs the tests alone, with no --program and no option of plc-run"}},
        {"an option without its value",
         {"--test", "p.st", "a_test.st", "--junit"},
         2,
         {"tools/run: --junit needs a value"}},
    };
    // The checks are EXPECTs, so one failing case does not hide the next. The cases share one user
    // directory and one cache.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, "");
        // Each diagnostic's source line and caret below it ("    5 | ...", "      | ^") aside.
        std::vector<std::string> errors;
        std::istringstream stream(result.err);
        for (std::string line; std::getline(stream, line);) {
            // For "    5 | C();" the bar text is found at 5 and the first character that is
            // neither space nor digit is the bar at 6, so the line is dropped; "      | ^" gives
            // the same numbers. A diagnostic starts with a file or tool name, not four spaces, and
            // is kept.
            size_t bar = line.find(" | ");
            bool quoted = line.rfind("    ", 0) == 0 && bar != std::string::npos &&
                          line.find_first_not_of(" 0123456789") == bar + 1;
            if (!quoted) errors.push_back(line);
        }
        // Whole vectors are compared, so an extra, missing or reordered line fails too.
        EXPECT_EQ(errors, c.errors);
    }
    // Checked once after the loop: the cache is shared, so an entry left by an earlier case would
    // still be counted here.
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
