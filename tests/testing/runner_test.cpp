// plc-test as a user runs it, on the test module of counter/counter_test.st written by hand in the
// generated form (hand_module.cpp) and on the one plc-stc --test compiles: the line of each
// outcome, the summary and exit status, the filter, the time limit, the same results in every run
// and in any selection, JUnit XML as junitparser reads it, and coverage as lcov reads it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

// Starts plc-test as a child process for each scenario and compares its exit status, standard
// output and standard error with expected text. run_program spawns a program and collects what it
// printed, and plc_test puts the counter sources' names in front of the arguments. kAllLines is
// the shared reference: full runs are compared with it whole, filtered ones with lines picked by
// index, so a change to its order or wording reaches several tests. Every test has a temporary
// directory in which its runs follow one another, so files a run leaves there are still present
// for the next.
extern char** environ;

namespace {

// A status of -1 means the program was not started or did not exit by itself, for example ended by
// a signal. Exit statuses are 0 to 255, so -1 cannot be confused with one.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Splits the standard output at newlines. The newline that ends the last line adds no empty
    // element, so "a\nb\n" gives two lines, and empty output gives an empty vector.
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);)
            all.push_back(line);
        return all;
    }
};

// Reads the bytes unchanged, so comparisons see the exact line ends. A file that cannot be opened
// gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `args` in `directory`, its output collected in files there; with `path`, the
// environment's PATH is that.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& directory, const char* path = nullptr) {
    // The program's own name goes first, as argv[0]. The strings are copied because argv needs
    // writable char pointers, and `all` must not change once those pointers are taken, or they
    // would dangle.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    // posix_spawnp finds the end of the arguments by this null pointer; the environment below
    // needs one for the same reason.
    argv.push_back(nullptr);
    const std::string out = (directory / "stdout").string();
    const std::string err = (directory / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they were added, so the two opens below happen
    // after this change of directory. The parent reads the same names from its own working
    // directory, so `directory` has to be absolute for both to mean the same files.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // O_TRUNC matters because several runs share a directory: without it a shorter output would
    // keep the tail of the longer one before it.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        // The comparison covers the five characters of "PATH=", equals sign included, so a
        // variable whose name merely begins with PATH is kept. The old entry is dropped here so
        // that the one appended below is the only PATH the child sees.
        if (path == nullptr || std::strncmp(*e, "PATH=", 5) != 0) environment.push_back(*e);
    }
    if (path != nullptr) environment.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Outcome run;
    // posix_spawnp returns 0 on success and an error number otherwise, in which case run.status
    // stays -1. A name without a slash, such as lcov, is looked up in PATH; one with a slash is
    // used as a path.
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        // The output files are complete only when the child has ended, so this wait has to come
        // before read_file.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

// plc-test with the test file shown by its own name.
Outcome plc_test(std::vector<std::string> args, const std::filesystem::path& directory) {
    // Both inserts go to the front, so the child sees counter.st's option, then counter_test.st's,
    // then the caller's arguments with the module last. COUNTER_DIR has to be a string literal
    // ending in a slash, since the file name is joined directly to it. `args` is a copy, so the
    // caller's list stays as it was.
    args.insert(args.begin(), "--source=" COUNTER_DIR "counter_test.st=counter_test.st");
    args.insert(args.begin(), "--source=" COUNTER_DIR "counter.st=counter.st");
    return run_program(PLC_TEST, args, directory);
}

// The module of the sources, written by hand and compiled; with coverage and without.
const char* const kCovered[] = {HAND_COVERED, COMPILED_COVERED};
// Used where coverage plays no part: the filter, limit and JUnit tests run once on the
// hand-written module and once on the compiled one, and both must give the same text.
const char* const kPlain[] = {HAND_PLAIN, COMPILED_PLAIN};
// All four combinations of origin and coverage, for the full run: building with coverage must not
// change a single line of the results.
const char* const kModules[] = {HAND_COVERED, COMPILED_COVERED, HAND_PLAIN, COMPILED_PLAIN};

// Tests stand in the module's order, with the summary as the ninth and last line. Other tests rely
// on the indices 0, 1, 5 and 6. Times are the tests' simulated time: fifty scans taking T#1s make
// a scan 20 ms, so T#20ms is one scan and T#10m20ms is one scan past ten minutes. Adjacent
// literals without a comma form one line, so a comma lost between two entries would merge them.
const std::vector<std::string> kAllLines = {
    "ok   TEST_COUNTS_FIFTY (T#1s)",
    "ok   TEST_LAMP_AFTER_TEN_MINUTES (T#10m20ms)",
    "ok   TEST_DISABLED_COUNTS_NOTHING (T#20ms)",
    "FAIL TEST_COUNT_WRONG: counter_test.st:51:9: ASSERT_EQ failed at T#1s: a second counts a "
    "hundred: expected 100, actual 50",
    "FAIL TEST_LOOP_FAILS: counter_test.st:62:9: ASSERT_TRUE failed at T#20ms: every index is "
    "negative: expected TRUE, actual FALSE (this assertion failed 10000 times)",
    "FAIL TEST_NEVER_DONE: counter_test.st:69:1: did not end within its time limit of T#1m (no "
    "TEST_DONE)",
    "FAIL TEST_VALUES_DIFFER: counter_test.st:83:9: ASSERT_EQ failed at T#40ms: the quote is kept: "
    "expected 'it$'s', actual 'its' (and 2 more assertions failed)",
    "FAIL TEST_NOT_NEAR: counter_test.st:92:5: ASSERT_NEAR failed at T#20ms: within a hundredth: "
    "expected 1.5 within 0.01, actual 1.625",
    "3 passed, 5 failed",
};

// The status is 1 because five tests fail on purpose. Failures belong to standard output with the
// other results, so standard error has to stay empty.
TEST(TestRunner, EveryOutcomeHasItsLineThenTheSummaryAndTheStatus) {
    TempDirectory directory("runner-all");
    for (const char* module : kModules) {
        Outcome run = plc_test({module}, directory.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.lines(), kAllLines) << module;
        EXPECT_EQ(run.err, "");
    }
}

// A test's outcome depends on nothing but the test: the same in every run, alone or with others.
TEST(TestRunner, ATestGivesTheSameResultAloneAndInAnyCompany) {
    TempDirectory directory("runner-filter");
    for (const char* module : kPlain) {
        SCOPED_TRACE(module);
        // A full run comes first, so each filtered run below can be held against the same lines of
        // kAllLines, times included.
        Outcome again = plc_test({module}, directory.path());
        EXPECT_EQ(again.lines(), kAllLines);

        // The pattern is in lower case and the test's name in upper case, so this also shows that
        // matching ignores case. The status is 0 because none of the failing tests is selected.
        Outcome one = plc_test({"--filter", "test_lamp*", module}, directory.path());
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.lines(), (std::vector<std::string>{kAllLines[1], "1 passed, 0 failed"}));

        Outcome two = plc_test({"--filter=*VALUES*", "--filter", "TEST_COUNTS?FIFTY", module},
                               directory.path());
        EXPECT_EQ(two.status, 1);
        EXPECT_EQ(two.lines(),
                  (std::vector<std::string>{kAllLines[0], kAllLines[6], "1 passed, 1 failed"}));

        // A filter that selects nothing is an error with status 1, so a mistyped name cannot pass
        // for a successful run. Not even a summary is printed.
        Outcome none = plc_test({"--filter", "NO_SUCH_TEST", module}, directory.path());
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, "plc-test: no test matches --filter NO_SUCH_TEST (plc-test --list)\n");
    }
}

// The default limit applies to the tests that declare none; a test's own limit stays.
TEST(TestRunner, ATestThatNeverEndsFailsAtItsLimit) {
    TempDirectory directory("runner-limit");
    for (const char* module : kPlain) {
        SCOPED_TRACE(module);
        // The lamp test needs 10 minutes and 20 ms, so a default limit of 5 minutes turns its pass
        // into a failure and the summary goes from 3 and 5 to 2 and 6.
        Outcome shorter = plc_test({"--limit", "T#5m", module}, directory.path());
        std::vector<std::string> lines = shorter.lines();
        // Stops the test here if the number of lines is wrong, since the indexing below would
        // otherwise read past the end.
        ASSERT_EQ(lines.size(), kAllLines.size());
        // With no failed assertion to point at, the position is that of the test itself, 18:1, in
        // the same way as --list gives 69:1 for TEST_NEVER_DONE.
        EXPECT_EQ(lines[1],
                  "FAIL TEST_LAMP_AFTER_TEN_MINUTES: counter_test.st:18:1: did not end within its "
                  "time limit of T#5m (no TEST_DONE)");
        EXPECT_EQ(lines[5], kAllLines[5]);  // its own T#1m
        EXPECT_EQ(lines.back(), "2 passed, 6 failed");

        // --list gives one line per test and no summary, hence 8 lines where kAllLines has 9, and
        // status 0 although five of these tests fail when run. The limit is written without the T#
        // prefix here, and is printed back as T#2h.
        Outcome listed = plc_test({"--list", "--limit=2h", module}, directory.path());
        EXPECT_EQ(listed.status, 0);
        std::vector<std::string> tests = listed.lines();
        ASSERT_EQ(tests.size(), 8u);
        EXPECT_EQ(tests[0], "TEST_COUNTS_FIFTY counter_test.st:4:1 T#2h");
        EXPECT_EQ(tests[5], "TEST_NEVER_DONE counter_test.st:69:1 T#1m");
    }
}

// A command line that plc-test cannot use gives status 2, a module it cannot use gives 1. The
// messages are compared whole, so rewording one in plc-test means changing it here as well.
TEST(TestRunner, BadCommandLinesAndModulesAreRefused) {
    TempDirectory directory("runner-bad");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A std::string rather than the bare macro, because the message of the --coverage case is put
    // together with +.
    const std::string module = HAND_PLAIN;
    const Case cases[] = {
        {{}, 2, "plc-test: no module given (plc-test --help)\n"},
        {{"--limit", "soon", module},
         2,
         "plc-test: --limit soon: cannot parse 'soon' as TIME (a duration such as T#1s500ms or "
         "T#-2.5h) (plc-test --help)\n"},
        {{"--limit", "T#0s", module},
         2,
         "plc-test: --limit T#0s: not a positive time (plc-test --help)\n"},
        {{"--source", "a.st", module},
         2,
         "plc-test: --source a.st: not FILE=NAME (plc-test --help)\n"},
        {{"--frobnicate", module}, 2, "plc-test: unknown option --frobnicate (plc-test --help)\n"},
        {{"--coverage", "cov", module},
         2,
         "plc-test: --coverage: " + module +
             " was built without coverage (plc_add_test ... COVERAGE, tools/run --test "
             "--coverage)\n"},
    };
    for (const Case& c : cases) {
        // Goes through run_program and not plc_test, whose added --source options would keep the
        // first case from being an empty command line.
        Outcome run = run_program(PLC_TEST, c.args, directory.path());
        EXPECT_EQ(run.status, c.status) << c.args.size();
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    // A module that is no test module, and no module at all.
    Outcome shipped = run_program(PLC_TEST, {QUENBAR_VIRTUAL_MODULE}, directory.path());
    EXPECT_EQ(shipped.status, 1);
    // The message names one absent symbol and gives the number of the others, here 2.
    EXPECT_EQ(shipped.err, std::string("plc-test: ") + QUENBAR_VIRTUAL_MODULE +
                               " is not a test module: it lacks quenbar_test_list and 2 more "
                               "(build it with plc_add_test, or tools/run --test)\n");
    Outcome missing = run_program(PLC_TEST, {"no-such-module.so"}, directory.path());
    EXPECT_EQ(missing.status, 1);
    // Only the prefix with the module's name is looked for, so the reason that follows may vary.
    EXPECT_NE(missing.err.find("plc-test: no-such-module.so"), std::string::npos) << missing.err;
}

// JUnit XML as CI systems read it, checked by Debian's junitparser (junit_check.py).
TEST(TestRunner, JUnitXmlHasATestcasePerTestWithItsFailure) {
    TempDirectory directory("runner-junit");
    for (const char* module : kPlain) {
        SCOPED_TRACE(module);
        // results.xml is a relative name: plc-test writes it in the child's working directory, and
        // the checker finds it because it is started in the same one.
        Outcome run = plc_test({"--junit", "results.xml", module}, directory.path());
        EXPECT_EQ(run.status, 1);
        // Writing the report must leave the printed lines and the status as they are without it.
        EXPECT_EQ(run.lines(), kAllLines);
        Outcome check =
            run_program("/usr/bin/python3", {JUNIT_CHECK, "results.xml"}, directory.path());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "ok\n") << check.err;
    }
}

// Statement, branch and function coverage of counter.st, as lcov reads the tracefile, and
// genhtml's report of it.
TEST(TestRunner, CoverageIsAnLcovTracefileAndAnHtmlReport) {
    TempDirectory directory("runner-coverage");
    // Shown by this name, the source lies there for genhtml.
    std::filesystem::copy_file(COUNTER_DIR "counter.st", directory.path() / "counter.st");
    for (const char* module : kCovered) {
        SCOPED_TRACE(module);
        // One passing test is selected so that the counts can be worked out by hand: 50 scans of
        // COUNTER, with one side of its IF taken each time.
        Outcome run = plc_test({"--coverage", "cov", "--filter", "TEST_COUNTS_FIFTY", module},
                               directory.path());
        EXPECT_EQ(run.status, 0) << run.err;
        // 50 scans, all with ENABLE: line 19 and the ELSE never ran.
        EXPECT_EQ(run.lines(), (std::vector<std::string>{
                                   kAllLines[0], "1 passed, 0 failed",
                                   "coverage: lines 80.0% (4 of 5), branches 50.0% (1 of 2), "
                                   "functions 100.0% (1 of 1); cov/index.html"}));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(
            read_file(directory.path() / "cov" / "lcov.info"),
            "TN:plc_test\nSF:" + (directory.path() / "counter.st").string() +
                "\nFN:3,COUNTER\nFNDA:50,COUNTER\nFNF:1\nFNH:1\nBRDA:16,0,0,50\nBRDA:16,0,1,0\n"
                "BRF:2\nBRH:1\nDA:16,50\nDA:17,50\nDA:19,0\nDA:21,50\nDA:22,50\nLF:5\nLH:4\n"
                "end_of_record\n");
        EXPECT_TRUE(std::filesystem::exists(directory.path() / "cov" / "index.html"));

        // Every test: the ELSE too. lcov's own summary of the tracefile agrees.
        Outcome all = plc_test({"--coverage", "cov", module}, directory.path());
        // The coverage line comes after the summary of passes and failures, so it is the last one.
        EXPECT_EQ(
            all.lines().back(),
            "coverage: lines 100.0% (5 of 5), branches 100.0% (2 of 2), functions 100.0% (1 of "
            "1); cov/index.html");
        // lcov leaves branches out unless lcov_branch_coverage is set, and the check for 2 of 2
        // branches below needs them.
        Outcome summary =
            run_program("lcov", {"--summary", "cov/lcov.info", "--rc", "lcov_branch_coverage=1"},
                        directory.path());
        EXPECT_EQ(summary.status, 0) << summary.err;
        // Both streams are joined so that the checks do not depend on which of them lcov writes
        // its summary to.
        const std::string said = summary.out + summary.err;
        EXPECT_NE(said.find("lines......: 100.0% (5 of 5 lines)"), std::string::npos) << said;
        EXPECT_NE(said.find("branches...: 100.0% (2 of 2 branches)"), std::string::npos) << said;

        // Without genhtml the tracefile is written all the same, and plc-test says so.
        std::filesystem::remove_all(directory.path() / "cov");
        // PATH names a directory that does not exist, so genhtml cannot be found. The cov
        // directory was removed just before; otherwise the index.html of the previous run would
        // still be there and the last check of this loop would fail.
        Outcome bare =
            run_program(PLC_TEST, {"--coverage", "cov", module}, directory.path(), "/nonexistent");
        EXPECT_EQ(bare.status, 1);  // the deliberate failures
        // Without the HTML report the line ends with the name of the tracefile instead of
        // index.html.
        EXPECT_EQ(bare.lines().back(),
                  "coverage: lines 100.0% (5 of 5), branches 100.0% (2 of 2), functions 100.0% (1 "
                  "of 1); cov/lcov.info");
        EXPECT_EQ(bare.err,
                  "plc-test: --coverage: genhtml not found (Debian's package lcov; tools/setup run "
                  "installs it): no HTML report\n");
        EXPECT_TRUE(std::filesystem::exists(directory.path() / "cov" / "lcov.info"));
        EXPECT_FALSE(std::filesystem::exists(directory.path() / "cov" / "index.html"));
    }
}

// ASSERT_EQ of every elementary type (values/values_test.st): both values as literals of the type.
TEST(TestRunner, EveryElementaryTypeIsComparedAndShownAsItsLiteral) {
    TempDirectory directory("runner-values");
    std::filesystem::copy_file(VALUES_DIR "decisions.st", directory.path() / "decisions.st");
    Outcome run = run_program(
        PLC_TEST,
        {"--source=" VALUES_DIR "values_test.st=values_test.st",
         "--source=" VALUES_DIR "decisions.st=decisions.st", "--coverage", "cov", VALUES_MODULE},
        directory.path());
    EXPECT_EQ(run.status, 1) << run.err;
    // Builds the part these lines share: failed("TEST_BOOL", 31, 26, "BOOL: ...") gives "FAIL
    // TEST_BOOL: values_test.st:31:26: ASSERT_EQ failed at T#20ms: BOOL: ...". Lines for
    // ASSERT_NEAR, or with a position written out, are spelled in full below.
    auto failed = [](const char* test, int line, int column, const char* values) {
        return std::string("FAIL ") + test + ": values_test.st:" + std::to_string(line) + ":" +
               std::to_string(column) + ": ASSERT_EQ failed at T#20ms: " + values;
    };
    // Bit strings are padded to the width of their type, two hex digits for BYTE up to sixteen for
    // LWORD. In a STRING, quotes, dollar signs and bytes outside printable ASCII appear as $
    // escapes. The summary counts 31 tests, three of them passing.
    const std::vector<std::string> expected = {
        "ok   EQUAL_VALUES (T#20ms)",
        failed("TEST_BOOL", 31, 26, "BOOL: expected TRUE, actual FALSE"),
        failed("TEST_SINT", 32, 26, "SINT: expected -5, actual -6"),
        failed("TEST_INT", 33, 25, "INT: expected -300, actual 300"),
        failed("TEST_DINT", 34, 26, "DINT: expected -70000, actual 70000"),
        failed("TEST_LINT", 35, 26, "LINT: expected -5000000000, actual 5000000000"),
        failed("TEST_USINT", 36, 27, "USINT: expected 200, actual 201"),
        failed("TEST_UINT", 37, 26, "UINT: expected 60000, actual 60001"),
        failed("TEST_UDINT", 38, 27, "UDINT: expected 4000000000, actual 4000000001"),
        failed("TEST_ULINT", 39, 27, "ULINT: expected 18446744073709551615, actual 0"),
        failed("TEST_BYTE", 40, 26, "BYTE: expected 16#0F, actual 16#F0"),
        failed("TEST_WORD", 41, 26, "WORD: expected 16#BEEF, actual 16#BEEE"),
        failed("TEST_DWORD", 42, 27, "DWORD: expected 16#DEADBEEF, actual 16#00000000"),
        failed("TEST_LWORD", 43, 27,
               "LWORD: expected 16#0123456789ABCDEF, actual 16#0000000000000001"),
        failed("TEST_REAL", 44, 26, "REAL: expected 1.5, actual -2.25"),
        failed("TEST_LREAL", 45, 27, "LREAL: expected 0.5, actual 1.0E+300"),
        failed("TEST_TIME", 46, 26, "TIME: expected T#1h2m3s4ms, actual T#-1s"),
        failed("TEST_DATE", 47, 26, "DATE: expected D#2024-02-29, actual D#2024-03-01"),
        failed("TEST_TOD", 48, 25, "TOD: expected TOD#12:30:05.25, actual TOD#00:00:00"),
        failed("TEST_DT", 49, 24,
               "DT: expected DT#2024-01-15-12:30:05, actual DT#1970-01-01-00:00:00"),
        failed("TEST_STRING", 50, 28, "STRING: expected 'it$'s $$5$0A', actual 'caf$E9'"),
        failed("TEST_ENUM", 51, 26, "expected 0, actual 5"),  // an enumeration's value
        "FAIL TEST_REAL_NEAR: values_test.st:52:31: ASSERT_NEAR failed at T#20ms: REAL: expected "
        "1.5 within 0.25, actual 1.0",
        "FAIL TEST_STRING_5: values_test.st:55:5: ASSERT_EQ failed at T#20ms: STRING[5] and "
        "STRING: "
        "expected 'abc', actual 'abcdefgh'",
        // The types users declare, each shown as the base it is stored as.
        "ok   EQUAL_DECLARED_VALUES (T#20ms)",
        failed("TEST_BASED_ENUM", 86, 32, "expected 1, actual 2"),
        "FAIL TEST_SUBRANGE: values_test.st:90:5: ASSERT_EQ failed at T#20ms: clamped to 100: "
        "expected 250, actual 100",
        failed("TEST_CHAR", 92, 26, "CHAR: expected 16#41, actual 16#42"),
        failed("TEST_WSTRING", 93, 29, "WSTRING: expected 'Größe', actual 'Grosse'"),  // UTF-8
        failed("TEST_LTIME", 94, 27, "LTIME: expected 1500000000, actual 2000000000"),
        "ok   DECIDES_EVERY_WAY_BUT_ONE (T#20ms)",
        "3 passed, 28 failed",
        "coverage: lines 100.0% (7 of 7), branches 92.9% (13 of 14), functions 100.0% (3 of 3); "
        "cov/index.html",
    };
    EXPECT_EQ(run.lines(), expected);
    // Each decision's outcomes: AND_THEN's and OR_ELSE's right operand evaluated and left out
    // (their functions come first), the CASE's branches and its ELSE, then the FOR's, the WHILE's
    // and the REPEAT's condition, TRUE and FALSE.
    EXPECT_EQ(read_file(directory.path() / "cov" / "lcov.info"),
              "TN:plc_test\nSF:" + (directory.path() / "decisions.st").string() +
                  "\nFN:22,BOTH_POSITIVE\nFN:30,EITHER_POSITIVE\nFN:3,DECIDE\n"
                  "FNDA:2,BOTH_POSITIVE\nFNDA:2,EITHER_POSITIVE\nFNDA:3,DECIDE\nFNF:3\nFNH:3\n"
                  "BRDA:15,2,0,1\nBRDA:15,2,1,1\nBRDA:15,2,2,1\nBRDA:15,2,3,0\n"
                  "BRDA:16,3,0,3\nBRDA:16,3,1,1\nBRDA:17,4,0,2\nBRDA:17,4,1,1\n"
                  "BRDA:18,5,0,1\nBRDA:18,5,1,1\nBRDA:27,0,0,1\nBRDA:27,0,1,1\n"
                  "BRDA:35,1,0,1\nBRDA:35,1,1,1\nBRF:14\nBRH:13\n"
                  "DA:14,3\nDA:15,3\nDA:16,3\nDA:17,2\nDA:18,2\nDA:27,2\nDA:35,2\nLF:7\nLH:7\n"
                  "end_of_record\n");
}

// Tests reach the globals of the program's CONFIGURATION (globals/plant.st), each from their
// initial values, at its base tick of 10 ms; the configuration's own program does not run.
TEST(TestRunner, TestsReachTheConfigurationsGlobalsFromTheirInitialValues) {
    TempDirectory directory("runner-globals");
    // The first pass runs every test, the second only those whose names end in AGAIN. The same
    // result in both shows that globals changed by an earlier test do not carry over.
    for (const char* filter : {"*", "*AGAIN"}) {
        Outcome run = run_program(PLC_TEST, {"--filter", filter, GLOBALS_MODULE}, directory.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::vector<std::string> lines = run.lines();
        ASSERT_FALSE(lines.empty());
        // The last line is the summary, so the one before it belongs to the last test. T#30ms is
        // three ticks of 10 ms.
        EXPECT_EQ(lines.end()[-2], "ok   TEST_SPEED_AGAIN (T#30ms)");
    }
}

}  // namespace
