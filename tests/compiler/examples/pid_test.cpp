// examples/pid.st: the temperature loop settles on its set point without overshoot, follows a
// step of the set point, keeps its output within limits, and returns from manual without a bump.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/compiler/app_harness.h"

namespace {

struct Range {
    double low = 1e30, high = -1e30;
    void add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
};

// Runs for `seconds`, noting the ranges of the temperature and the heater.
void run(app_test::Runtime& plc, int seconds, Range& temperature, Range& heater) {
    for (int i = 0; i < seconds * 50; ++i) {
        plc.scan();
        temperature.add(plc.number("TEMPERATURE"));
        heater.add(plc.number("HEATER"));
    }
}

TEST(PidLoop, SettlesOnItsSetPointAndFollowsAStep) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    Range temperature, heater;
    run(plc, 40, temperature, heater);
    EXPECT_NEAR(plc.number("TEMPERATURE"), 60.0, 0.2);
    EXPECT_LT(temperature.high, 60.5);  // no overshoot worth the name
    EXPECT_GE(heater.low, 0.0);
    EXPECT_LE(heater.high, 100.0);
    EXPECT_EQ(heater.high, 100.0);                 // it started at full power
    EXPECT_NEAR(plc.number("HEATER"), 40.0, 0.5);  // 20 degrees ambient + 40 % at gain 1

    plc.force("INSTANCE0.SETPOINT", "45");
    Range after_t, after_h;
    run(plc, 40, after_t, after_h);
    EXPECT_NEAR(plc.number("TEMPERATURE"), 45.0, 0.2);
    EXPECT_GT(after_t.low, 44.5);
    EXPECT_GE(after_h.low, 0.0);
}

TEST(PidLoop, ManualHoldsTheOutputAndAutomaticResumesWithoutABump) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.force("CONTROLLER.MANUAL_OUT", "30");
    plc.force("CONTROLLER.MANUAL", "TRUE");
    plc.scan(100);
    EXPECT_EQ(plc.value("HEATER"), "30");
    plc.force("CONTROLLER.MANUAL", "FALSE");
    plc.scan();
    EXPECT_NEAR(plc.number("HEATER"), 30.0, 1.0);
}

}  // namespace
