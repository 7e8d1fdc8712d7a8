// The run-time faults of a program as plc-run reports them: the program of
// tests/compiler/faults/faults.st, run without faults at first (its divisor and indexes forced to
// good values), then made to divide by zero from the console. Each place's first fault is one event
// and one log line, and stats gives every faulted place with its kind, count and first tick, in
// text and JSON; on virtual time the same every run, on real time through the monitor's thread. A
// module without the extension runs as before and stats says so.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/host/process.h"

namespace host_test {
namespace {

// The script below replaces DIVISOR alone. WHERE and FAR stay forced to 3 for the whole run, which
// is why the virtual runs see the divisions fault and not the other 7 of the 24 places.
const std::vector<std::string> kGood = {"--force", "DIVISOR=1", "--force",
                                        "WHERE=3", "--force",   "FAR=3"};
// Counts the places that can fault, whether or not they do in a given run. Editing faults.st can
// change this number, the next one and the line:column pairs spelled out in the tests.
constexpr size_t kPlaces = 24;
constexpr size_t kDivisions = 17;  // the places of faults.st that divide
// Scans 1 and 2 pass with DIVISOR 1, the force lands before scan 3, and the second wait covers
// scans 3, 4 and 5 before stats. The waits fix the numbers expected below: first tick 3, and three
// scans of counting.
const char* const kScript = "wait 2\nforce DIVISOR 0\nwait 3\nstats\nquit\n";

// Takes args by value, so a caller's list stays as it was and the result is a new one.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Keeps the order of the output. Parsing runs without exceptions, so a line that is not JSON
// becomes a discarded value. That has to be tested before the look at its "event" field.
std::vector<nlohmann::json> events(const Result& result, const std::string& name) {
    std::vector<nlohmann::json> found;
    for (const std::string& line : result.lines()) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event["event"] == name) found.push_back(event);
    }
    return found;
}

// Runs the script to its end and hands back the output. The checks are EXPECT, not ASSERT, because
// a fatal gtest assertion returns without a value and so does not compile in a function that
// returns one.
Result virtual_run(const char* name, bool json) {
    TempDirectory directory(name);
    std::vector<std::string> args =
        with({"--module", FAULTS_MODULE, "--virtual", "--console", "--no-python"}, kGood);
    if (json) args.push_back("--json");
    Process plc(args, directory.path(), true);
    plc.write_input(kScript);
    Result result = plc.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result;
}

TEST(HostFaults, EachPlacesFirstFaultIsAnEventAndStatsCountThemTheSameEveryRun) {
    Result result = virtual_run("faults-json", true);
    // The whole output is compared byte for byte, from two different directories. Anything that
    // varies between runs, such as a real clock time or a path of the run, would break the
    // equality.
    EXPECT_EQ(virtual_run("faults-json-again", true).out, result.out);
    // Scans 1 and 2 without faults; the force lands before scan 3.
    std::vector<nlohmann::json> faults = events(result, "fault");
    ASSERT_EQ(faults.size(), kDivisions) << result.out;
    std::set<std::string> places;
    for (const nlohmann::json& f : faults) {
        EXPECT_EQ(f["kind"], "division_by_zero") << f;
        EXPECT_EQ(f["first_tick"], 3) << f;
        EXPECT_EQ(f["file"], "faults.st") << f;
        EXPECT_EQ(f["place"], "faults.st:" + std::to_string(f["line"].get<int>()) + ":" +
                                  std::to_string(f["column"].get<int>()));
        EXPECT_EQ(f["text"], "division by zero at " + f["place"].get<std::string>());
        places.insert(f["place"]);
    }
    // With 17 events and 17 distinct places, no place was reported twice, although each one goes
    // on faulting in scans 4 and 5.
    EXPECT_EQ(places.size(), kDivisions);
    EXPECT_TRUE(places.count("faults.st:71:24")) << result.out;  // Q_DINT := DIVIDEND / DIVISOR
    std::set<std::string> logged;
    // The log lines are compared with the fault events as sets of texts, so the two may come in a
    // different order.
    for (const nlohmann::json& log : events(result, "log")) {
        EXPECT_EQ(log["level"], 1);
        EXPECT_EQ(log["tick"], 3);
        logged.insert(log["text"]);
    }
    std::set<std::string> expected;
    for (const std::string& place : places)
        expected.insert("division by zero at " + place + " (counted from now on)");
    EXPECT_EQ(logged, expected);

    std::vector<nlohmann::json> stats = events(result, "stats");
    ASSERT_EQ(stats.size(), 1u) << result.out;
    // fault_places counts the seven places that never faulted too, while the faults list holds
    // just those with a count.
    EXPECT_EQ(stats[0]["fault_places"], kPlaces);
    const nlohmann::json& counted = stats[0]["faults"];
    ASSERT_EQ(counted.size(), kDivisions) << stats[0];
    std::vector<std::pair<int, int>> order;
    for (const nlohmann::json& f : counted) {
        EXPECT_TRUE(places.count(f["place"])) << f;
        EXPECT_EQ(f["first_tick"], 3) << f;
        // Scans 3 to 5; the function RATIO's division runs twice a scan.
        EXPECT_EQ(f["count"], f["place"] == "faults.st:10:16" ? 6 : 3) << f;
        order.emplace_back(f["line"], f["column"]);
    }
    // Pairs compare by line first and then by column, so the list has to follow the source text,
    // not the order in which the places faulted.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(HostFaults, TextSaysTheFirstFaultAndStatsNameThePlaces) {
    Result result = virtual_run("faults-text", false);
    EXPECT_EQ(matching(result,
                       "^fault: division by zero at faults\\.st:[0-9]+:[0-9]+, first in "
                       "the scan of tick 3$")
                  .size(),
              kDivisions)
        << result.out;
    EXPECT_EQ(matching(result,
                       "^log 1 #[0-9]+ tick 3 .*: division by zero at faults\\.st:71:24 "
                       "\\(counted from now on\\)$")
                  .size(),
              1u)
        << result.out;
    std::vector<std::string> stats = matching(result, "^stats: ");
    ASSERT_EQ(stats.size(), 1u) << result.out;
    EXPECT_NE(stats[0].find("; 54 run-time faults at 17 of 24 places: division by zero at "
                            "faults.st:10:16 6 times from tick 3, division by zero at "
                            "faults.st:67:38 3 times from tick 3, "),
              std::string::npos)
        << stats[0];
    // Text stats spell out the first 8 places and sum up the rest: 17 - 8 = 9.
    EXPECT_NE(stats[0].find(" and 9 more places"), std::string::npos) << stats[0];
}

TEST(HostFaults, ARealRunReportsThemFromItsMonitorAndOnceMoreAfterTheStop) {
    TempDirectory directory("faults-real");
    // No forces are given here, so the divisor and the indexes keep the program's own values and
    // all 24 places fault, not just the 17 divisions.
    Result result =
        run({"--module", FAULTS_MODULE, "--no-python", "--json", "--scans", "3"}, directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<nlohmann::json> faults = events(result, "fault");
    EXPECT_EQ(faults.size(), kPlaces) << result.out;
    std::set<std::string> places;
    for (const nlohmann::json& f : faults)
        places.insert(f["place"]);
    EXPECT_EQ(places.size(), kPlaces);
    EXPECT_EQ(events(result, "stop").size(), 1u);
    // The stop event has to be the last line, so faults picked up after the last scan must be
    // printed before it.
    EXPECT_EQ(nlohmann::json::parse(result.lines().back())["event"], "stop");
}

TEST(HostFaults, AModuleWithoutTheExtensionRunsAndStatsSaySo) {
    TempDirectory directory("faults-plain");
    // The 120 seconds are an upper bound in case the console hangs. The quit ends the run long
    // before.
    Process plc(
        {"--module", PLAIN_RETAIN_PROBE, "--console", "--no-python", "--json", "--seconds", "120"},
        directory.path(), true);
    plc.write_input("stats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<nlohmann::json> stats = events(result, "stats");
    ASSERT_EQ(stats.size(), 1u) << result.out;
    // Both keys are left out, not given as 0 or an empty list, so a reader can tell a module that
    // does not count from one that had no fault.
    EXPECT_FALSE(stats[0].contains("faults"));
    EXPECT_FALSE(stats[0].contains("fault_places"));

    Process text({"--module", PLAIN_RETAIN_PROBE, "--console", "--no-python", "--seconds", "120"},
                 directory.path(), true);
    text.write_input("stats\nquit\n");
    Result said = text.finish();
    ASSERT_EQ(said.exit_code, 0) << said.err;
    EXPECT_EQ(matching(said, "^stats: .*; no fault counts in this module$").size(), 1u) << said.out;
}

}  // namespace
}  // namespace host_test
