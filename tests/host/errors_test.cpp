// Every error of the command line and of loading: one message on standard error naming what is
// wrong, a non-zero exit code, and nothing started (no output, no retain file).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/host/process.h"

namespace host_test {
namespace {

// One row of the table that drives the parameterised test below. A row holds a full command line
// and what plc-run must answer to it, so a new error is covered by adding a row, without new test
// code.
struct ErrorCase {
    // Becomes the last part of the test's name through the lambda that ends the table, so it must
    // be unique there and made of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    std::string message;  // a part of the one line on standard error
    int exit_code;
    // Extra NAME=VALUE settings for the child process, such as LIST_PROBE_DEFECT=duplicate, which
    // chooses the defect the probe module shows. The default lets the other rows leave it out.
    std::vector<std::string> environment = {};
};

// Swaps the text after the last dot for "vars", so a module path ending in "libquenbar.so" gives
// one ending in "libquenbar.vars". The file name needs an extension: without one, a dot in a
// directory name would be cut at instead.
std::string list_of(const std::string& module) {
    return module.substr(0, module.rfind('.')) + ".vars";
}

// One character more than the 126 that a STRING holds, so it is the shortest text that must be
// refused. The parentheses matter: braces would make a string of two characters, not 127.
const std::string kTooLong(127, 'x');

// Carries no state of its own; it only gives the test access to its row through GetParam().
class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row. Every run gets a fresh directory, so that what one case might leave
// behind cannot hide or cause a failure in another.
TEST_P(Errors, OneMessageNonZeroExitNothingStarted) {
    const ErrorCase& c = GetParam();
    TempDirectory directory("errors");
    Result result = Process(c.args, directory.path(), false, c.environment).finish();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // A run that had begun would report on standard output, so empty output shows that the error
    // came before the start.
    EXPECT_EQ(result.out, "");
    // Searching backwards from position 0 can match only at the very beginning, which makes this a
    // test for the prefix. With the count of newlines below it proves a single message, not a
    // prefixed line followed by others.
    EXPECT_EQ(result.err.rfind("plc-run: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // The child was given this directory to run in, so a retain file written there before the
    // error was noticed would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

// The exit codes follow one split: 1 when a module cannot be loaded or a variable list disagrees
// with its module or is unusable within it, 2 when the command line, a name, a value or the list
// file's path is at fault. Messages are matched in part, so a row can leave out text that varies,
// such as the system's own reason after "cannot load". Boundary rows sit just outside the range: 0
// and 100 for --realtime's 1 to 99, 101 for --sync-phase's 0 to 100.
INSTANTIATE_TEST_SUITE_P(
    Host, Errors,
    ::testing::Values(
        // Loading.
        ErrorCase{"MissingModule",
                  {"--module", "/nonexistent/libnothing.so"},
                  "cannot load /nonexistent/libnothing.so: ",
                  1},
        ErrorCase{"NotALibrary", {"--module", list_of(QUENBAR_MODULE)}, "cannot load ", 1},
        ErrorCase{"MissingSymbol",
                  {"--module", EMPTY_MODULE},
                  std::string(EMPTY_MODULE) + " has no symbol startPLC",
                  1},
        ErrorCase{"ListOfAnotherModule",
                  {"--module", PYTHON_PROBE, "--vars", list_of(RETAIN_PROBE)},
                  "the variable list " + list_of(RETAIN_PROBE) +
                      " does not describe the variable table of ",
                  1},
        // A module with a list of its own: the list file must name the same variables.
        ErrorCase{"ListOfAnotherModuleWithItsOwn",
                  {"--vars", list_of(RETAIN_PROBE)},
                  "the variable list " + list_of(RETAIN_PROBE) +
                      " does not match the module's own: entry 0 is RES0.INSTANCE0.COUNTER (type "
                      "code 4) in " +
                      list_of(RETAIN_PROBE) +
                      " but RES0.INSTANCE0.ENABLE (type code 15) in the module " + QUENBAR_MODULE,
                  1},
        // The module's own list, refused when it is no usable list.
        ErrorCase{"OwnListNamesTwice",
                  {"--module", LIST_PROBE},
                  "the module's own variable list: entry 3 names res0.instance0.counter a "
                  "second time",
                  1,
                  {"LIST_PROBE_DEFECT=duplicate"}},
        ErrorCase{"OwnListBlankInPath",
                  {"--module", LIST_PROBE},
                  "the module's own variable list: entry 1 has no usable path",
                  1,
                  {"LIST_PROBE_DEFECT=blank"}},
        ErrorCase{"OwnListWithoutPath",
                  {"--module", LIST_PROBE},
                  "the module's own variable list: entry 2 has no path",
                  1,
                  {"LIST_PROBE_DEFECT=null"}},
        ErrorCase{"OwnListOfOtherTypes",
                  {"--module", LIST_PROBE},
                  "the variable list of " + std::string(LIST_PROBE) +
                      " does not describe its own variable table",
                  1,
                  {"LIST_PROBE_DEFECT=types"}},
        ErrorCase{"MissingList",
                  {"--vars", "/nonexistent/list.vars"},
                  "cannot read the variable list /nonexistent/list.vars",
                  2},
        // Names and values.
        ErrorCase{"UnknownWatched",
                  {"--module", RETAIN_PROBE, "--watch", "NOPE"},
                  "--watch: unknown variable NOPE",
                  2},
        ErrorCase{"UnknownForced",
                  {"--module", RETAIN_PROBE, "--force", "NOPE=1"},
                  "--force: unknown variable NOPE",
                  2},
        ErrorCase{"BoolValue",
                  {"--module", RETAIN_PROBE, "--force", "FLAG=maybe"},
                  "--force RES0.INSTANCE0.FLAG: cannot parse 'maybe' as BOOL",
                  2},
        ErrorCase{"IntegerRange",
                  {"--module", RETAIN_PROBE, "--force", "SETPOINT=40000"},
                  "cannot parse '40000' as INT (a whole number from -32768 to 32767)",
                  2},
        ErrorCase{"UnsignedNegative",
                  {"--module", PYTHON_PROBE, "--force", "COUNT=-1"},
                  "cannot parse '-1' as UINT (a whole number from 0 to 65535)",
                  2},
        ErrorCase{"IntegerText",
                  {"--module", RETAIN_PROBE, "--force", "COUNTER=12abc"},
                  "cannot parse '12abc' as UDINT",
                  2},
        ErrorCase{"StringLength",
                  {"--module", RETAIN_PROBE, "--force", "LABEL=" + kTooLong},
                  "a STRING holds at most 126 characters",
                  2},
        ErrorCase{"ForceWithoutValue", {"--force", "ENABLE"}, "--force takes NAME=VALUE", 2},
        // Options.
        ErrorCase{"UnknownOption", {"--bogus"}, "unknown option --bogus", 2},
        ErrorCase{"MissingValue", {"--seconds"}, "--seconds needs a value", 2},
        ErrorCase{"FlagWithValue", {"--json=yes"}, "--json takes no value", 2},
        // --realtime takes the next word as its value only when it is a number.
        ErrorCase{"RealtimeValueApart",
                  {"--realtime", "100"},
                  "--realtime must be a whole number from 1 to 99, not '100'",
                  2},
        ErrorCase{"RealtimeWordAfter", {"--realtime", "x5"}, "unknown option x5 (see --help)", 2},
        ErrorCase{"SecondsZero",
                  {"--seconds", "0"},
                  "--seconds must be a number greater than 0 and at most 10000000, not '0'",
                  2},
        ErrorCase{"SecondsText", {"--seconds", "soon"}, "--seconds must be a number", 2},
        ErrorCase{"SyncPeriodZero",
                  {"--sync-period-ms", "0"},
                  "--sync-period-ms must be a whole number from 1 to 60000, not '0'",
                  2},
        ErrorCase{"SyncPhaseHigh",
                  {"--sync-period-ms", "100", "--sync-phase", "101"},
                  "--sync-phase must be a whole number from 0 to 100, not '101'",
                  2},
        ErrorCase{
            "SyncPhaseAlone", {"--sync-phase", "50"}, "--sync-phase needs --sync-period-ms", 2},
        ErrorCase{"RealtimeLow",
                  {"--realtime=0"},
                  "--realtime must be a whole number from 1 to 99, not '0'",
                  2},
        ErrorCase{"RealtimeHigh",
                  {"--realtime=100"},
                  "--realtime must be a whole number from 1 to 99, not '100'",
                  2},
        ErrorCase{"PlcIdText",
                  {"--plc-id", "xyz"},
                  "--plc-id must be an even number of hexadecimal digits, not 'xyz'",
                  2},
        ErrorCase{"PlcIdOdd", {"--plc-id", "abc"}, "--plc-id must be an even number", 2},
        ErrorCase{"ConsoleBoth",
                  {"--console", "--no-console"},
                  "--console and --no-console exclude each other",
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// A list file with two BOOL entries swapped: the types alone agree with the table, the names do
// not agree with the module's own list, and nothing is forced under the wrong name.
TEST(HostVariableList, SwappedNamesAreRefusedByTheModulesOwnList) {
    TempDirectory directory("swapped");
    std::ifstream original(list_of(QUENBAR_MODULE));
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string text((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    // The swap goes through a placeholder. Renaming ENABLE straight to RESET would leave two RESET
    // entries, and the next replacement would turn both into ENABLE. It relies on the list
    // containing no "@" of its own.
    std::string swapped = std::regex_replace(text, std::regex("RES0\\.INSTANCE0\\.ENABLE"), "@");
    swapped = std::regex_replace(swapped, std::regex("RES0\\.INSTANCE0\\.RESET"),
                                 "RES0.INSTANCE0.ENABLE");
    swapped = std::regex_replace(swapped, std::regex("@"), "RES0.INSTANCE0.RESET");
    std::filesystem::path list = directory.path() / "swapped.vars";
    // The temporary stream is closed at the end of this statement, so the list is completely
    // written before plc-run opens it.
    std::ofstream(list) << swapped;
    // No --module is given: the message expected below shows that QUENBAR_MODULE is the one
    // loaded. The short --seconds bounds the run should the list ever be accepted.
    Result result = run({"--vars", list.string(), "--force", "ENABLE=TRUE", "--seconds", "0.5"},
                        directory.path());
    EXPECT_EQ(result.exit_code, 1);
    // Both names carry type code 15, so only the comparison of names can tell the lists apart.
    // Entry 0 is the first that differs, and it alone is reported.
    EXPECT_EQ(result.err, "plc-run: the variable list " + list.string() +
                              " does not match the module's own: entry 0 is RES0.INSTANCE0.RESET "
                              "(type code 15) in " +
                              list.string() +
                              " but RES0.INSTANCE0.ENABLE (type code 15) in the module " +
                              QUENBAR_MODULE + "\n");
    // No "force" line may appear: the list is refused before --force is applied to whichever
    // variable it would have called ENABLE.
    EXPECT_EQ(result.out, "");
}

// Without a list file, the module's own list names the variables; a list file of a module without
// one may not name a variable twice.
TEST(HostVariableList, TheModulesOwnListServesWithoutAFileAndAFileIsChecked) {
    TempDirectory directory("own-list");
    std::filesystem::path module = directory.path() / "libquenbar.so";
    // Only the library is copied, not the .vars file beside the original, so the names must come
    // from the list inside the module.
    std::filesystem::copy_file(QUENBAR_MODULE, module);
    Result result = run({"--module", module.string(), "--force", "ENABLE=TRUE", "--watch",
                         "LATCH_OUT", "--seconds", "0.3", "--no-python"},
                        directory.path());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The short name ENABLE was resolved to its full path, which shows that the module's own list
    // was really used.
    EXPECT_EQ(matching(result, "^force RES0\\.INSTANCE0\\.ENABLE = TRUE$").size(), 1u)
        << result.out;

    std::filesystem::path twice = directory.path() / "twice.vars";
    // The two paths differ only in case, COUNT and count, and must still clash, since names are
    // compared without regard to case. The fields are separated by tabs: index, path, type code,
    // type name.
    std::ofstream(twice) << "0\tRES0.INSTANCE0.COUNT\t7\tUINT\n1\tRES0.INSTANCE0.count\t15\tBOOL\n";
    Result refused = run({"--module", PYTHON_PROBE, "--vars", twice.string()}, directory.path());
    // A list file that is faulty in itself gives 2, whereas the well-formed but mismatched list of
    // the test above gives 1.
    EXPECT_EQ(refused.exit_code, 2);
    // Entries are counted from 0, so the second line is entry 1, and the name is shown as the file
    // spells it.
    EXPECT_EQ(refused.err, "plc-run: " + twice.string() +
                               ": entry 1 names RES0.INSTANCE0.count a second time\n");
}

}  // namespace
}  // namespace host_test
