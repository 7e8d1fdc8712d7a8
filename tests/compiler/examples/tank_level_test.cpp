// examples/tank_level.st: the pump with its hysteresis, the delayed high-level alarm, and the
// retained set point across a stop and a start.
#include <gtest/gtest.h>

#include "tests/compiler/app_harness.h"
#include "tests/support/temp_directory.h"

namespace {

TEST(TankLevel, ThePumpFollowsTheLevelWithHysteresis) {
    ScratchDirectory scratch("tank");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    // Set point 50 %, hysteresis 5 %: on below 45, off above 55, unchanged in between.
    const struct {
        const char* level;
        const char* pump;
    } steps[] = {
        {"60", "FALSE"}, {"44", "TRUE"},  {"50", "TRUE"},   {"55", "TRUE"},    {"56", "FALSE"},
        {"50", "FALSE"}, {"45", "FALSE"}, {"44.9", "TRUE"}, {"55.1", "FALSE"},
    };
    for (const auto& step : steps) {
        plc.force("LEVEL", step.level);
        plc.scan();
        EXPECT_EQ(plc.value("PUMP"), step.pump) << "level " << step.level;
    }
}

TEST(TankLevel, AHighLevelHeldForTwoSecondsRaisesTheAlarmAndStopsThePump) {
    ScratchDirectory scratch("tank");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.force("SETPOINT", "93");  // the pump would run on up to 98 %
    plc.force("LEVEL", "80");
    plc.scan();
    ASSERT_EQ(plc.value("PUMP"), "TRUE");
    plc.force("LEVEL", "96");
    int64_t high_from = plc.elapsed_ms() + 20;  // the next scan sees it
    while (plc.elapsed_ms() < high_from + 1900)
        plc.scan();
    EXPECT_EQ(plc.value("HIGH_ALARM"), "FALSE");
    EXPECT_EQ(plc.value("PUMP"), "TRUE");
    while (plc.elapsed_ms() < high_from + 2100)
        plc.scan();
    EXPECT_EQ(plc.value("HIGH_ALARM"), "TRUE");
    EXPECT_EQ(plc.value("PUMP"), "FALSE");
    plc.force("LEVEL", "90");
    plc.scan();
    EXPECT_EQ(plc.value("HIGH_ALARM"), "FALSE");
}

TEST(TankLevel, TheSetPointSurvivesARestartTheHysteresisDoesNot) {
    ScratchDirectory scratch("tank");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    EXPECT_EQ(plc.value("SETPOINT"), "50");
    plc.force("SETPOINT", "70");
    plc.force("HYSTERESIS", "2");
    plc.scan();
    plc.release();  // the values stay; the program owns them again
    plc.scan(3);
    plc.stop();  // the final scan saves the retained values
    plc.start();
    EXPECT_EQ(plc.value("SETPOINT"), "70");
    EXPECT_EQ(plc.value("HYSTERESIS"), "5");
    plc.force("LEVEL", "66");  // within 70 +- 5: the pump stays off
    plc.scan();
    EXPECT_EQ(plc.value("PUMP"), "FALSE");
    plc.force("LEVEL", "64");
    plc.scan();
    EXPECT_EQ(plc.value("PUMP"), "TRUE");
}

}  // namespace
