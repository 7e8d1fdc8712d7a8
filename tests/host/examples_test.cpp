// The examples compiled from Structured Text, run by plc-run on virtual time as a user runs them:
// their behaviour at the exact ticks, over minutes and hours of PLC time. (Their logic is also
// checked on the simulated platform, case by case: tests/compiler.)
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/process.h"

namespace host_test {
namespace {

TEST(Examples, AnHourOfTheTrafficLightShowsEveryPhaseAtItsTick) {
    // The example compiled from Structured Text, its phases timed by the library's TON: red 4 s,
    // red and amber 1 s, green 3 s, amber 1 s. A phase's timer starts in the scan after the one
    // that ended the last phase: 200 + 50 + 150 + 50 scans and one more for each of the four.
    TempDirectory directory("virtual-traffic");
    Result result = run({"--virtual", "--module", TRAFFIC_LIGHT, "--watch", "LAMP_GREEN", "--scans",
                         "180000", "--no-console", "--no-python"},
                        directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<uint64_t> on = ticks_of(result, "RES0\\.INSTANCE0\\.LAMP_GREEN", "TRUE");
    std::vector<uint64_t> off = ticks_of(result, "RES0\\.INSTANCE0\\.LAMP_GREEN", "FALSE");
    ASSERT_EQ(on.size(), 396u);  // 252 + 454 k up to 180,000
    ASSERT_EQ(off.size(), 1u + 396u);
    for (uint64_t k = 0; k < on.size(); ++k) {
        ASSERT_EQ(on[k], 252 + 454 * k) << k;
        if (k + 1 < off.size()) {
            ASSERT_EQ(off[k + 1], 403 + 454 * k) << k;
        }
    }
}

TEST(Examples, TheConveyorFillsABatchStopsAndStopsOnAJam) {
    // Boxes pass the photo eye every other scan; a batch of three stops the belt until the
    // operator acknowledges; a box held in the eye for 3 s is a jam.
    const std::string script =
        "watch TOTAL\n"
        "watch BATCH_DONE\n"
        "watch MOTOR\n"
        "watch JAM\n"
        "force PHOTO_EYE TRUE\nwait 1\nforce PHOTO_EYE FALSE\nwait 1\n"  // box 1, scan 1
        "force PHOTO_EYE TRUE\nwait 1\nforce PHOTO_EYE FALSE\nwait 1\n"  // box 2, scan 3
        "force PHOTO_EYE TRUE\nwait 1\nforce PHOTO_EYE FALSE\nwait 1\n"  // box 3, scan 5
        "force ACKNOWLEDGE TRUE\nwait 1\n"                               // scan 7
        "force ACKNOWLEDGE FALSE\n"
        "force PHOTO_EYE TRUE\n"  // box 4 from scan 8 on, and it stays
        "wait JAM TRUE\n"
        "force PHOTO_EYE FALSE\nwait 1\n"
        "force ACKNOWLEDGE TRUE\n"
        "wait MOTOR TRUE\n"
        "quit\n";
    TempDirectory directory("example-conveyor");
    Process plc(
        {"--virtual", "--module", CONVEYOR, "--force", "BATCH_SIZE=3", "--console", "--no-python"},
        directory.path(), true);
    plc.write_input(script);
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string path = "RES0\\.INSTANCE0\\.";
    EXPECT_EQ(ticks_of(result, path + "TOTAL", "([0-9]+)"), (std::vector<uint64_t>{1, 3, 5, 8}))
        << result.out;
    EXPECT_EQ(ticks_of(result, path + "BATCH_DONE", "TRUE"), std::vector<uint64_t>{5});
    EXPECT_EQ(ticks_of(result, path + "BATCH_DONE", "FALSE"), (std::vector<uint64_t>{1, 7}));
    // The jam timer runs from scan 8 (160 ms) on: 3 s later is scan 158.
    EXPECT_EQ(ticks_of(result, path + "JAM", "TRUE"), std::vector<uint64_t>{158});
    EXPECT_EQ(ticks_of(result, path + "JAM", "FALSE"), (std::vector<uint64_t>{1, 160}));
    EXPECT_EQ(ticks_of(result, path + "MOTOR", "FALSE"), (std::vector<uint64_t>{5, 158}));
    EXPECT_EQ(ticks_of(result, path + "MOTOR", "TRUE"), (std::vector<uint64_t>{1, 7, 160}));
}

TEST(Examples, TheTankPumpsWithinItsHysteresisAlarmsWhenHighAndKeepsItsSetPoint) {
    // Levels and the set point are REALs forced from the console; the high alarm's delay is 2 s.
    const std::string script =
        "watch PUMP\n"
        "watch HIGH_ALARM\n"
        "force LEVEL 40.0\nwait 1\n"   // scan 1: below 50 - 5, the pump runs
        "force LEVEL 55.5\nwait 1\n"   // scan 2: above 50 + 5, it stops
        "force SETPOINT 70\nwait 1\n"  // scan 3: now below 70 - 5, it runs again
        "force LEVEL 96.5\n"           // scan 4: above the high limit, the pump stops
        "wait HIGH_ALARM TRUE\n"
        "quit\n";
    TempDirectory directory("example-tank");
    Process plc({"--virtual", "--module", TANK_LEVEL, "--console", "--no-python"}, directory.path(),
                true);
    plc.write_input(script);
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string path = "RES0\\.INSTANCE0\\.";
    EXPECT_EQ(ticks_of(result, path + "PUMP", "TRUE"), (std::vector<uint64_t>{1, 3})) << result.out;
    EXPECT_EQ(ticks_of(result, path + "PUMP", "FALSE"), (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(ticks_of(result, path + "HIGH_ALARM", "TRUE"), std::vector<uint64_t>{104});

    // The next run restores the set point of 70: a level of 60 is below 70 - 5.
    Result next =
        run({"--virtual", "--module", TANK_LEVEL, "--force", "LEVEL=60", "--watch", "PUMP",
             "--watch", "SETPOINT", "--scans", "2", "--no-console", "--no-python"},
            directory.path());
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(ticks_of(next, path + "PUMP", "TRUE"), std::vector<uint64_t>{1}) << next.out;
    EXPECT_EQ(ticks_of(next, path + "SETPOINT", "70"), std::vector<uint64_t>{1});
}

TEST(Examples, TheFillingStationByAddressesAndStepNames) {
    // Its located inputs named by their addresses (any form, any case) on the command line and in
    // the console, its step shown and taken by the names of its enumeration; a value without a
    // name is shown as its number.
    const std::string script =
        "watch %QX0.0\n"
        "force %ix0.0 TRUE\n"  // START
        "wait STEP FILLING\n"  // scan 1
        "force %IW1 800\n"     // LEVEL
        "wait STEP e_step#draining\n"
        "force STEP 7\nwait 1\n"
        "force STEP IDLE\nwait 1\n"
        "force STEP FILLED\n"  // no such step
        "watch %IX0.2\n"       // nothing lies there
        "quit\n";
    TempDirectory directory("example-filling");
    Process plc({"--virtual", "--module", FILLING_STATION, "--force", "%I0.1=TRUE", "--force",
                 "%IX10.0=TRUE", "--watch", "STEP", "--console", "--no-python"},
                directory.path(), true);
    plc.write_input(script);
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err,
              "plc-run: console: RES0.INSTANCE0.STEP: 'FILLED' is not a value of E_STEP (IDLE, "
              "FILLING, DRAINING) nor a number of its INT\n"
              "plc-run: console: unknown variable %IX0.2 (no variable is located at %IX0.2)\n");
    std::vector<std::string> expected = {
        "force RES0.INSTANCE0.STOP = TRUE",       "force RES0.INSTANCE0.COUPLER_OK = TRUE",
        "watch RES0.INSTANCE0.STEP (E_STEP)",     "watch RES0.INSTANCE0.PUMP (BOOL, %QX0.0)",
        "force RES0.INSTANCE0.START = TRUE",      "tick 1: RES0.INSTANCE0.STEP = FILLING",
        "tick 1: RES0.INSTANCE0.PUMP = TRUE",     "force RES0.INSTANCE0.LEVEL = 800",
        "tick 2: RES0.INSTANCE0.STEP = DRAINING", "tick 2: RES0.INSTANCE0.PUMP = FALSE",
        "force RES0.INSTANCE0.STEP = 7",          "tick 3: RES0.INSTANCE0.STEP = 7",
        "force RES0.INSTANCE0.STEP = IDLE",       "tick 4: RES0.INSTANCE0.STEP = IDLE",
    };
    std::vector<std::string> lines = result.lines();
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << result.out;
    }

    // In JSON the step's name is the value, its number beside it.
    Result json =
        run({"--virtual", "--module", FILLING_STATION, "--json", "--force", "STEP=DRAINING",
             "--watch", "STEP", "--scans", "1", "--no-console", "--no-python"},
            directory.path());
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_NE(json.out.find("{\"event\":\"sample\",\"tick\":1,\"number\":8,\"name\":"
                            "\"RES0.INSTANCE0.STEP\",\"type\":\"INT\",\"enumeration\":\"E_STEP\","
                            "\"value\":\"DRAINING\",\"enum_value\":2}"),
              std::string::npos)
        << json.out;
    Result located = run({"--virtual", "--module", FILLING_STATION, "--json", "--watch", "%QW2",
                          "--scans", "1", "--no-console", "--no-python"},
                         directory.path());
    EXPECT_NE(located.out.find("{\"event\":\"watch\",\"number\":6,\"name\":"
                               "\"RES0.INSTANCE0.STEP_NUMBER\",\"type\":\"INT\",\"address\":"
                               "\"%QW2\"}"),
              std::string::npos)
        << located.out;
    Result unknown = run({"--virtual", "--module", FILLING_STATION, "--force", "%QX0.8=TRUE",
                          "--scans", "1", "--no-console", "--no-python"},
                         directory.path());
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err,
              "plc-run: --force: unknown variable %QX0.8 (not a direct address: the "
              "bit number is 0 to 7)\n");
}

TEST(Examples, ThePidLoopSettlesOnItsSetPointWithoutOvershootTheSameEveryRun) {
    // A minute of the temperature loop: from 20 degrees C to its set point of 60.
    auto once = [] {
        TempDirectory directory("example-pid");
        Result result = run({"--virtual", "--module", PID_LOOP, "--watch", "TEMPERATURE", "--scans",
                             "3000", "--no-python", "--no-console"},
                            directory.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result;
    };
    Result result = once();
    EXPECT_EQ(once().out, result.out);
    std::regex sample("^tick ([0-9]+): RES0\\.INSTANCE0\\.TEMPERATURE = ([-0-9.e+]+)$");
    std::smatch match;
    double highest = 0;
    double at_half_minute = 0;
    double last = 0;
    for (const std::string& line : result.lines()) {
        if (!std::regex_search(line, match, sample)) continue;
        last = std::stod(match[2]);
        highest = std::max(highest, last);
        if (std::stoull(match[1]) <= 1500) at_half_minute = last;
    }
    EXPECT_LE(highest, 60.0);
    EXPECT_NEAR(at_half_minute, 60.0, 0.1);
    EXPECT_NEAR(last, 60.0, 0.001);
}

}  // namespace
}  // namespace host_test
