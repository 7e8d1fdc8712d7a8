// plc-run --virtual as a user runs it: the modules' virtual flavours, found beside the modules,
// run scan by scan on virtual time. Two runs with the same options print the same lines; timers,
// samples, Python replies, retained values and console commands fall on the same ticks every time.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/host/process.h"

namespace host_test {
namespace {

const std::vector<std::string> kLatch = {"--virtual",   "--force", "ENABLE=TRUE", "--force",
                                         "PERMIT=TRUE", "--force", "SET_A=TRUE",  "--watch",
                                         "all",         "--json"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs plc-run twice, each time in a scratch directory of its own; both runs must succeed.
std::pair<Result, Result> twice(const std::vector<std::string>& args,
                                const std::string& input = {}) {
    auto once = [&](const char* name) {
        TempDirectory directory(name);
        Process plc(args, directory.path(), !input.empty());
        if (!input.empty()) plc.write_input(input);
        return plc.finish();
    };
    Result first = once("virtual-first");
    Result second = once("virtual-second");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    return {first, second};
}

TEST(HostVirtual, TwoRunsOfTheLatchPrintTheSameLines) {
    auto [first, second] = twice(with(kLatch, {"--scans", "500"}));
    EXPECT_EQ(first.out, second.out);
    // The forces hold from the first scan on; the final scan follows the 500.
    EXPECT_EQ(matching(first,
                       "^\\{\"event\":\"sample\",\"tick\":1,\"number\":5,\"name\":"
                       "\"RES0\\.INSTANCE0\\.LATCH_OUT\",\"type\":\"BOOL\",\"value\":true\\}$")
                  .size(),
              1u)
        << first.out;
    EXPECT_EQ(matching(first,
                       "^\\{\"event\":\"start\",.*\"virtual\":true,"
                       "\"time\":\"2024-01-01T00:00:00\\.000Z\"\\}$")
                  .size(),
              1u)
        << first.out;
    std::vector<std::string> lines = first.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "{\"event\":\"stop\",\"reason\":\"scans\",\"tick\":501,\"scans\":501,"
              "\"time\":\"2024-01-01T00:00:10.000Z\"}");
}

TEST(HostVirtual, TwoRunsOfTimersPrintTheSameLines) {
    auto [first, second] = twice({"--virtual", "--module", TIMER_PROBE, "--force", "START=TRUE",
                                  "--watch", "all", "--scans", "3000", "--json"});
    EXPECT_EQ(first.out, second.out);
    // ET of the running timers changes with every scan: each scan was sampled.
    EXPECT_EQ(
        matching(first, "^\\{\"event\":\"sample\",.*\"name\":\"RES0\\.INSTANCE0\\.DELAY\\.ET\"")
            .size(),
        3000u);
    // 2999 scans after the first.
    EXPECT_EQ(matching(first,
                       "\"tick\":3000,\"number\":3,\"name\":\"RES0\\.INSTANCE0\\.DELAY\\.ET\""
                       ",\"type\":\"TIME\",\"value\":\"T#59s980ms\"")
                  .size(),
              1u);
}

TEST(HostVirtual, AnHourOfTimersShowsEveryEdgeAtItsTick) {
    TempDirectory directory("virtual-hour");
    Result result = run({"--virtual", "--module", TIMER_PROBE, "--force", "START=TRUE", "--watch",
                         "BLINK", "--watch", "DELAYED", "--scans", "180000", "--no-console"},
                        directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // T_LOW (300 ms) and T_HIGH (200 ms) in a ring: BLINK rises 300 ms after T_LOW starts, falls
    // one scan after T_HIGH ends, and T_LOW starts again one scan later: 27 scans a period.
    std::vector<uint64_t> rises = ticks_of(result, "RES0\\.INSTANCE0\\.BLINK", "TRUE");
    std::vector<uint64_t> falls = ticks_of(result, "RES0\\.INSTANCE0\\.BLINK", "FALSE");
    ASSERT_EQ(rises.size(), 6667u);
    ASSERT_EQ(falls.size(), 6667u);  // with the first sample's FALSE
    EXPECT_EQ(falls[0], 1u);
    for (uint64_t k = 0; k < rises.size(); ++k) {
        ASSERT_EQ(rises[k], 16 + 27 * k) << k;
        if (k + 1 < falls.size()) {
            ASSERT_EQ(falls[k + 1], 27 + 27 * k) << k;
        }
    }
    // DELAY starts in the first scan (20 ms) and ends ten minutes later.
    EXPECT_EQ(ticks_of(result, "RES0\\.INSTANCE0\\.DELAYED", "TRUE"), std::vector<uint64_t>{30001});
    EXPECT_EQ(matching(result,
                       "^log 2 #0 tick 30001 2024-01-01T00:10:00\\.020Z: DELAYED: ten "
                       "minutes since START$")
                  .size(),
              1u);
    std::vector<std::string> lines = result.lines();
    EXPECT_EQ(lines.back(),
              "stopped (scans) after 180001 scans (tick 180001), virtual time "
              "2024-01-01T01:00:00.000Z");
}

TEST(HostVirtual, RetainedValuesCarryOverToTheNextVirtualRun) {
    TempDirectory directory("virtual-retain");
    Result first = run({"--virtual", "--module", RETAIN_PROBE, "--force", "SETPOINT=-1234",
                        "--force", "LABEL=kept", "--scans", "100", "--no-console"},
                       directory.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(matching(first,
                       "^log 1 #0 tick 0 2024-01-01T00:00:00\\.000Z: RETAIN memory invalid "
                       "- defaults used$")
                  .size(),
              1u)
        << first.out;
    // The final scan, the 101st, saved COUNTER = 101; the next run's first scan counts on.
    Result second = run({"--virtual", "--module", RETAIN_PROBE, "--watch", "all", "--scans", "1"},
                        directory.path());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(matching(second, "RETAIN memory invalid").empty()) << second.out;
    EXPECT_EQ(ticks_of(second, "RES0\\.INSTANCE0\\.COUNTER", "102"), std::vector<uint64_t>{1})
        << second.out;
    EXPECT_EQ(ticks_of(second, "RES0\\.INSTANCE0\\.SETPOINT", "-1234"), std::vector<uint64_t>{1});
    EXPECT_EQ(ticks_of(second, "RES0\\.INSTANCE0\\.LABEL", "'kept'"), std::vector<uint64_t>{1});
}

TEST(HostVirtual, PythonRepliesComeAfterAFixedNumberOfScans) {
    // A request goes out at the end of the scan in which SUBMIT rises and is answered before the
    // next scan, which publishes the reply: DONE rises one scan after SUBMIT, every time.
    const std::string script =
        "force SCRIPT 6*7\n"
        "force SUBMIT TRUE\n"
        "wait 3\n"
        "force SUBMIT FALSE\n"
        "wait 2\n"
        "force SCRIPT str(7*7) + ' and ' + str(6*7)\n"
        "force SUBMIT TRUE\n"
        "wait 3\n"
        "quit\n";
    auto [first, second] = twice(
        {"--virtual", "--module", PYTHON_PROBE, "--console", "--watch", "DONE", "--watch", "REPLY"},
        script);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(ticks_of(first, "RES0\\.INSTANCE0\\.PY0\\.DONE", "TRUE"),
              (std::vector<uint64_t>{2, 7}))
        << first.out;
    EXPECT_EQ(ticks_of(first, "RES0\\.INSTANCE0\\.PY0\\.REPLY", "'42'"), std::vector<uint64_t>{2});
    EXPECT_EQ(ticks_of(first, "RES0\\.INSTANCE0\\.PY0\\.REPLY", "'49 and 42'"),
              std::vector<uint64_t>{7});
    EXPECT_EQ(matching(first, "^python: \"6\\*7\" -> \"42\"$").size(), 1u) << first.out;
}

TEST(HostVirtual, ConsoleScriptThroughAPipeAppliesBetweenScans) {
    const std::string script =
        "watch LATCH_OUT\n"
        "force ENABLE TRUE\n"
        "force PERMIT TRUE\n"
        "wait 3\n"
        "force SET_A TRUE\n"  // before scan 4
        "wait LATCH_OUT TRUE\n"
        "release\n"
        "wait 5\n"
        "force RESET TRUE\n"  // before scan 10
        "wait LATCH_OUT FALSE\n"
        "log 2 written from the console\n"
        "wait 0\n"
        "stats\n"
        "quit\n";
    auto [first, second] = twice({"--virtual", "--console", "--no-python"}, script);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(ticks_of(first, "RES0\\.INSTANCE0\\.LATCH_OUT", "TRUE"), std::vector<uint64_t>{4})
        << first.out;
    EXPECT_EQ(ticks_of(first, "RES0\\.INSTANCE0\\.LATCH_OUT", "FALSE"),
              (std::vector<uint64_t>{1, 10}))
        << first.out;
    EXPECT_EQ(matching(first,
                       "^log 2 #0 tick 10 2024-01-01T00:00:00\\.200Z: written from the "
                       "console$")
                  .size(),
              1u)
        << first.out;
    EXPECT_EQ(matching(first, "^stats: tick 10, 10 scans, 10 samples").size(), 1u) << first.out;
    EXPECT_EQ(first.lines().back(),
              "stopped (quit) after 11 scans (tick 11), virtual time 2024-01-01T00:00:00.200Z");
}

TEST(HostVirtual, AValueWaitEndsAtItsLimitOfScansAndTheRunGoesOn) {
    // LATCH_OUT never rises without the forces: the wait runs its 1,000,000 scans, says so, and
    // the next command runs.
    TempDirectory directory("virtual-wait-limit");
    Process plc({"--virtual", "--console", "--no-python"}, directory.path(), true);
    plc.write_input("wait LATCH_OUT TRUE\nwait 1\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err,
              "plc-run: console: wait: RES0.INSTANCE0.LATCH_OUT did not reach TRUE within 1000000 "
              "scans\n");
    EXPECT_EQ(result.lines().back(),
              "stopped (quit) after 1000002 scans (tick 1000002), virtual time "
              "2024-01-01T05:33:20.020Z");
}

TEST(HostVirtual, TheConsolesBoundsHoldAndAScriptDoesTheSameHoweverItsLinesArrive) {
    // A line too long is refused and the rest runs; thousands of forces apply together before the
    // next scan; a quit ends no wait of a virtual run but comes after it, so a script written all
    // at once or line by line does the same.
    std::string script = std::string(100000, 'x') + "\nwatch LATCH_OUT\n";
    for (int i = 0; i < 5000; ++i)
        script += i % 2 == 0 ? "force SET_A TRUE\n" : "force SET_A FALSE\n";
    script += "force SET_A TRUE\nforce ENABLE TRUE\nforce PERMIT TRUE\nwait 1\nwait 200000\n";
    auto run_script = [&](const char* name, bool line_by_line) {
        TempDirectory directory(name);
        Process plc({"--virtual", "--console", "--no-python"}, directory.path(), true);
        if (line_by_line) {
            for (size_t at = 0; at < script.size();) {
                size_t end = script.find('\n', at) + 1;
                plc.write_input(script.substr(at, end - at));
                at = end;
            }
            // Once the first wait's scan is out, the long wait comes next, or runs already.
            EXPECT_TRUE(plc.wait_for_line("^tick 1: RES0\\.INSTANCE0\\.LATCH_OUT = TRUE$"));
            plc.write_input("quit\n");
        } else {
            plc.write_input(script + "quit\n");
        }
        return plc.finish();
    };
    Result whole = run_script("virtual-bounds-whole", false);
    Result lines = run_script("virtual-bounds-lines", true);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.out, lines.out);
    EXPECT_EQ(whole.err,
              "plc-run: console: a line longer than 65536 bytes is refused (up to its end)\n");
    EXPECT_EQ(ticks_of(whole, "RES0\\.INSTANCE0\\.LATCH_OUT", "TRUE"), std::vector<uint64_t>{1})
        << whole.err;
    EXPECT_EQ(whole.lines().back(),
              "stopped (quit) after 200002 scans (tick 200002), virtual time "
              "2024-01-01T01:06:40.020Z");
}

TEST(HostVirtual, SyncEventsComeOnVirtualTime) {
    // Every 100 ms at 0 % of the tick: the ticks stay on the 20 ms grid.
    TempDirectory directory("virtual-sync");
    Result on_grid = run(
        {"--virtual", "--sync-period-ms", "100", "--scans", "200", "--no-python", "--no-console"},
        directory.path());
    ASSERT_EQ(on_grid.exit_code, 0) << on_grid.err;
    EXPECT_EQ(matching(on_grid, "^sync: calibrated; aligning every 100 ms$").size(), 1u);
    EXPECT_EQ(on_grid.lines().back(),
              "stopped (scans) after 201 scans (tick 201), virtual time 2024-01-01T00:00:04.000Z");
    // Every 7 ms, shorter than a tick: each tick is stretched to three event periods, the same in
    // every run.
    auto [first, second] = twice({"--virtual", "--sync-period-ms", "7", "--sync-phase", "30",
                                  "--scans", "100", "--no-python", "--no-console"});
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(matching(first, "virtual time 2024-01-01T00:00:02\\.000Z").size(), 0u) << first.out;
}

TEST(HostVirtual, VirtualSecondsCountVirtualTime) {
    // The scans up to 60.5 s of virtual time, at 20 ms each, and the final one.
    TempDirectory directory("virtual-seconds");
    Result result =
        run({"--virtual", "--seconds", "60.5", "--no-python", "--no-console"}, directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.lines().back(),
              "stopped (time) after 3026 scans (tick 3026), virtual time 2024-01-01T00:01:00.500Z");
}

TEST(HostScans, ARealRunStopsAfterItsScans) {
    TempDirectory directory("real-scans");
    Result result = run({"--scans", "25", "--json", "--no-console"}, directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = result.lines();
    ASSERT_FALSE(lines.empty());
    // The stop comes as soon as the host sees the 25th scan, normally before the 26th; the final
    // scan follows. A host delayed by a whole tick on a loaded machine sees one more.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines.back(), match,
                                  std::regex("^\\{\"event\":\"stop\",\"reason\":\"scans\","
                                             "\"tick\":([0-9]+),\"scans\":([0-9]+),"
                                             "\"time\":\"[-0-9T:.]+Z\"\\}$")))
        << lines.back();
    EXPECT_GE(std::stoi(match[2]), 26);
    EXPECT_LE(std::stoi(match[2]), 27);
}

// Bad input of a virtual run: one line on standard error, exit status 2, nothing started.
struct BadVirtualCase {
    const char* name;
    std::vector<std::string> args;  // "$DIR" is the directory of the lone module copies
    std::string message;
};

class BadVirtual : public ::testing::TestWithParam<BadVirtualCase> {};

TEST_P(BadVirtual, OneLineExitTwoNothingStarted) {
    // A module without a virtual flavour beside it, and one whose "flavour" is a real module.
    TempDirectory modules("virtual-modules");
    std::filesystem::create_directories(modules.path() / "lone");
    std::filesystem::create_directories(modules.path() / "fake");
    std::filesystem::copy_file(QUENBAR_MODULE, modules.path() / "lone" / "libquenbar.so");
    std::filesystem::copy_file(QUENBAR_MODULE, modules.path() / "fake" / "libquenbar.so");
    std::filesystem::copy_file(QUENBAR_MODULE, modules.path() / "fake" / "libquenbar-virtual.so");
    auto place = [&](std::string text) {
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;)
            text.replace(at, 4, modules.path().string());
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(place(arg));
    std::string message = place(GetParam().message);

    TempDirectory directory("virtual-bad");
    Result result = run(args, directory.path());
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "plc-run: " + message + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Host, BadVirtual,
    ::testing::Values(
        BadVirtualCase{"NoVirtualFlavour",
                       {"--virtual", "--module", "$DIR/lone/libquenbar.so"},
                       "--virtual: $DIR/lone/libquenbar.so has no virtual flavour (no "
                       "$DIR/lone/libquenbar-virtual.so beside it, and it is not one itself)"},
        BadVirtualCase{"FlavourWithoutTheExtension",
                       {"--virtual", "--module", "$DIR/fake/libquenbar.so"},
                       "--virtual: $DIR/fake/libquenbar-virtual.so is not a virtual flavour (it "
                       "lacks the names of the virtual-time extension)"},
        BadVirtualCase{"VirtualFlavourWithoutVirtual",
                       {"--module", QUENBAR_VIRTUAL_MODULE},
                       std::string(QUENBAR_VIRTUAL_MODULE) +
                           " is a virtual flavour: it runs on virtual time, with --virtual"},
        BadVirtualCase{"VirtualAndRealtime",
                       {"--virtual", "--realtime"},
                       "--virtual and --realtime exclude each other"},
        BadVirtualCase{"VirtualAndHttp",
                       {"--virtual", "--http", "0"},
                       "--virtual and --http exclude each other"},
        BadVirtualCase{"ScansZero",
                       {"--virtual", "--scans", "0"},
                       "--scans must be a whole number from 1 to 4294967295, not '0'"},
        BadVirtualCase{"ScansNegative",
                       {"--scans", "-5"},
                       "--scans must be a whole number from 1 to 4294967295, not '-5'"},
        BadVirtualCase{"ScansText",
                       {"--virtual", "--scans", "many"},
                       "--scans must be a whole number from 1 to 4294967295, not 'many'"},
        BadVirtualCase{"ScansFraction",
                       {"--scans", "1.5"},
                       "--scans must be a whole number from 1 to 4294967295, not '1.5'"},
        BadVirtualCase{"ScansTooMany",
                       {"--scans", "4294967296"},
                       "--scans must be a whole number from 1 to 4294967295, not '4294967296'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host_test
