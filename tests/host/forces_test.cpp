// Writing and forcing from the console and the command line: a set writes once and the program
// overwrites it afterwards, never leaving the variable forced (on virtual time, scan by scan, and
// on real time); one force ends by itself; the forces are listed; a block instance or an array is
// watched as a whole; an ambiguous name lists its candidates; console errors are JSON events
// under --json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/process.h"

namespace host_test {
namespace {

const std::vector<std::string> kVirtualConsole = {"--virtual", "--console", "--no-python"};

Result run_script(const std::vector<std::string>& args, const std::string& script,
                  const char* name) {
    TempDirectory directory(name);
    Process plc(args, directory.path(), true);
    plc.write_input(script);
    return plc.finish();
}

// On virtual time every step falls on a known scan. LATCH is assigned by the program in every
// scan (FALSE, since nothing enables it); ENABLE only read.
TEST(HostSet, WritesOnceAndTheProgramAssignsItFromTheNextScanOn) {
    Result result = run_script(kVirtualConsole,
                               "watch LATCH\n"
                               "watch ENABLE\n"
                               "set LATCH TRUE\n"  // before scan 1
                               "wait 3\n"
                               "force ENABLE TRUE\n"
                               "set ENABLE FALSE\n"  // ends the force: before scan 4
                               "wait 2\n"
                               "forces\n"
                               "quit\n",
                               "set-virtual");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> expected = {
        "watch RES0.INSTANCE0.LATCH (BOOL)",
        "watch RES0.INSTANCE0.ENABLE (BOOL)",
        "tick 1: RES0.INSTANCE0.ENABLE = FALSE",
        "tick 1: RES0.INSTANCE0.LATCH = TRUE",  // held through scan 1
        "set RES0.INSTANCE0.LATCH = TRUE, taken by the scan of tick 1",
        "tick 2: RES0.INSTANCE0.LATCH = FALSE",  // the program's own again
        "force RES0.INSTANCE0.ENABLE = TRUE",
        "release RES0.INSTANCE0.ENABLE",  // the set ends the force at once
        "set RES0.INSTANCE0.ENABLE = FALSE, taken by the scan of tick 4",
        "forces: none",
    };
    std::vector<std::string> lines = result.lines();
    ASSERT_GE(lines.size(), expected.size() + 2) << result.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + expected.size()),
              expected)
        << result.out;
    EXPECT_EQ(lines.back(),
              "stopped (quit) after 6 scans (tick 6), virtual time 2024-01-01T00:00:00.100Z");
}

// With real threads: the scan of the set's tick ran with the value, the program's own value comes
// after it, and the value is never listed as forced.
TEST(HostSet, OnRealTimeTheSampleOfItsScanShowsTheValue) {
    TempDirectory directory("set-real");
    Process plc({"--console", "--no-python", "--seconds", "120", "--json"}, directory.path(), true);
    plc.write_input("watch LATCH\n");
    ASSERT_TRUE(plc.wait_for_line("\"event\":\"sample\".*\"value\":false"));
    plc.write_input("set LATCH TRUE\nforces\n");
    ASSERT_TRUE(plc.wait_for_line("\"event\":\"forces\""));
    plc.write_input("wait 5\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    uint64_t taken = 0;
    std::vector<std::pair<uint64_t, bool>> samples;
    for (const std::string& line : result.lines()) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "sample") samples.emplace_back(event["tick"], event["value"]);
        if (event["event"] == "set") taken = event["tick"];
        if (event["event"] == "forces") {
            EXPECT_TRUE(event["forces"].empty()) << line;
        }
        EXPECT_NE(event["event"], "force") << line;
    }
    ASSERT_GT(taken, 0u) << result.out;
    ASSERT_EQ(samples.size(), 3u) << result.out;  // FALSE, TRUE while held, FALSE again
    EXPECT_EQ(samples[1], std::make_pair(samples[1].first, true));
    EXPECT_LE(samples[1].first, taken);
    EXPECT_EQ(samples[2], std::make_pair(samples[2].first, false));
    EXPECT_GT(samples[2].first, taken);
}

TEST(HostSet, FromTheCommandLineBeforeTheFirstScan) {
    TempDirectory directory("set-line");
    Process plc(
        {"--virtual", "--no-python", "--scans", "2", "--set", "LATCH=TRUE", "--watch", "LATCH"},
        directory.path());
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(matching(result, "^(tick|set) ").size(), 3u) << result.out;
    EXPECT_EQ(matching(result, "^tick 1: RES0\\.INSTANCE0\\.LATCH = TRUE$").size(), 1u);
    EXPECT_EQ(matching(result,
                       "^set RES0\\.INSTANCE0\\.LATCH = TRUE, taken by the scan of tick "
                       "1$")
                  .size(),
              1u);
    EXPECT_EQ(matching(result, "^tick 2: RES0\\.INSTANCE0\\.LATCH = FALSE$").size(), 1u);

    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--set", "LATCH"}, "plc-run: --set takes NAME=VALUE, not 'LATCH'\n"},
        {{"--set", "NOPE=1"}, "plc-run: --set: unknown variable NOPE\n"},
        {{"--set", "LATCH=maybe"},
         "plc-run: --set RES0.INSTANCE0.LATCH: cannot parse 'maybe' as BOOL (TRUE, FALSE, 1 or "
         "0)\n"},
        {{"--set", "LATCH=1", "--force", "LATCH=0"},
         "plc-run: --set and --force both name RES0.INSTANCE0.LATCH: give one of them\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Process refused(c.args, directory.path());
        Result r = refused.finish();
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
}

TEST(HostRelease, OneForceEndsAndTheOthersHold) {
    Result result = run_script(kVirtualConsole,
                               "watch LATCH_OUT\n"
                               "force ENABLE TRUE\n"
                               "force PERMIT TRUE\n"
                               "force SET_A TRUE\n"
                               "force RESET FALSE\n"
                               "wait 2\n"
                               "release SET_A\n"  // the latch holds itself
                               "release RESET\n"
                               "release SET_A\n"
                               "release LATCH\n"
                               "forces\n"
                               "wait 2\n"
                               "force RESET TRUE\n"  // still reaches the program
                               "wait 2\n"
                               "quit\n",
                               "release-one");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err,
              "plc-run: console: RES0.INSTANCE0.SET_A is not forced\n"
              "plc-run: console: RES0.INSTANCE0.LATCH is not forced\n");
    EXPECT_EQ(matching(result, "^release ").size(), 2u) << result.out;
    std::string out = result.out;
    size_t listed = out.find(
        "forces: 2\n  RES0.INSTANCE0.ENABLE = TRUE\n"
        "  RES0.INSTANCE0.PERMIT = TRUE\n");
    EXPECT_NE(listed, std::string::npos) << out;
    EXPECT_EQ(matching(result, "^tick [0-9]+: RES0\\.INSTANCE0\\.LATCH_OUT = ").size(), 2u) << out;
    EXPECT_EQ(matching(result, "^tick 1: RES0\\.INSTANCE0\\.LATCH_OUT = TRUE$").size(), 1u) << out;
    EXPECT_EQ(matching(result, "^tick 5: RES0\\.INSTANCE0\\.LATCH_OUT = FALSE$").size(), 1u) << out;
}

// The conveyor's blocks: BOX_EDGE an R_TRIG, BATCH a CTU, all with a Q.
TEST(HostGroups, ABlockIsWatchedAsAWholeAndAnAmbiguousNameListsItsCandidates) {
    Result result = run_script({"--virtual", "--console", "--no-python", "--module", CONVEYOR},
                               "watch BOX_EDGE\n"
                               "watch Q\n"
                               "force BATCH 1\n"
                               "wait 1\n"
                               "unwatch BOX_EDGE\n"
                               "quit\n",
                               "groups");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> watched = matching(result, "^watch RES0\\.INSTANCE0\\.BOX_EDGE\\.");
    EXPECT_EQ(watched.size(), 5u) << result.out;  // EN, ENO, CLK, Q and its memory M
    EXPECT_EQ(matching(result, "^unwatch RES0\\.INSTANCE0\\.BOX_EDGE\\.").size(), watched.size());
    EXPECT_EQ(matching(result, "^tick 1: RES0\\.INSTANCE0\\.BOX_EDGE\\.").size(), watched.size());
    EXPECT_EQ(result.err,
              "plc-run: console: ambiguous name Q: RES0.INSTANCE0.BOX_EDGE.Q, "
              "RES0.INSTANCE0.ACK_EDGE.Q, RES0.INSTANCE0.BATCH.Q, RES0.INSTANCE0.JAM_TIMER.Q "
              "(give more of the path)\n"
              "plc-run: console: BATCH is RES0.INSTANCE0.BATCH (8 variables), not one variable: "
              "name one of them (RES0.INSTANCE0.BATCH.EN, RES0.INSTANCE0.BATCH.ENO, "
              "RES0.INSTANCE0.BATCH.CU, ...)\n");

    // The command line resolves names the same way.
    TempDirectory directory("groups-line");
    Process ambiguous({"--module", CONVEYOR, "--watch", "Q"}, directory.path());
    Result refused = ambiguous.finish();
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(
        refused.err.rfind("plc-run: --watch: ambiguous name Q: RES0.INSTANCE0.BOX_EDGE.Q, ", 0), 0u)
        << refused.err;
}

TEST(HostConsoleJson, ErrorsAreEventsOnStandardOutput) {
    Result result = run_script({"--virtual", "--console", "--no-python", "--json"},
                               "frobnicate\nrelease ENABLE\nwatch\nquit\n", "json-errors");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> messages;
    for (const std::string& line : result.lines()) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] != "error") continue;
        EXPECT_EQ(event["source"], "console");
        messages.push_back(event["message"]);
    }
    // A line that fits no form is refused at once; what a change finds wrong, when the changes
    // before the next command that is not one are applied.
    EXPECT_EQ(messages, (std::vector<std::string>{"unknown command 'frobnicate' (try help)",
                                                  "'watch': watch takes NAME|all",
                                                  "RES0.INSTANCE0.ENABLE is not forced"}));
}

}  // namespace
}  // namespace host_test
