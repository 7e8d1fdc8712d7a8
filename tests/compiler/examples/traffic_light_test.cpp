// examples/traffic_light.st over time: the phases in order with their durations, never a
// conflicting pair of lamps, and the blinking amber of night mode.
#include <gtest/gtest.h>

#include "tests/compiler/app_harness.h"

namespace {

struct Lamps {
    const char* red;
    const char* amber;
    const char* green;
};

Lamps lamps(const app_test::Runtime& plc) {
    static std::string r, a, g;
    r = plc.value("LAMP_RED");
    a = plc.value("LAMP_AMBER");
    g = plc.value("LAMP_GREEN");
    return {r.c_str(), a.c_str(), g.c_str()};
}

// Scans of 20 ms until `ms` after the start, checking at every scan that green never shows with
// red or amber.
void run_until(app_test::Runtime& plc, int64_t ms) {
    while (plc.elapsed_ms() < ms) {
        plc.scan();
        if (plc.value("LAMP_GREEN") == "TRUE") {
            ASSERT_EQ(plc.value("LAMP_RED"), "FALSE") << plc.elapsed_ms();
            ASSERT_EQ(plc.value("LAMP_AMBER"), "FALSE") << plc.elapsed_ms();
        }
    }
}

TEST(TrafficLight, CyclesThroughItsPhases) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    // Red for 4 s, red and amber 1 s, green 3 s, amber 1 s (each phase one scan longer: its
    // timer starts in the scan after the previous phase ended).
    const struct {
        int64_t ms;
        Lamps expected;
    } timeline[] = {
        {2000, {"TRUE", "FALSE", "FALSE"}},  {4500, {"TRUE", "TRUE", "FALSE"}},
        {6500, {"FALSE", "FALSE", "TRUE"}},  {8500, {"FALSE", "TRUE", "FALSE"}},
        {9500, {"TRUE", "FALSE", "FALSE"}},  {13500, {"TRUE", "TRUE", "FALSE"}},
        {15000, {"FALSE", "FALSE", "TRUE"}},
    };
    for (const auto& point : timeline) {
        run_until(plc, point.ms);
        Lamps now = lamps(plc);
        SCOPED_TRACE(point.ms);
        EXPECT_STREQ(now.red, point.expected.red);
        EXPECT_STREQ(now.amber, point.expected.amber);
        EXPECT_STREQ(now.green, point.expected.green);
    }
}

TEST(TrafficLight, BlinksAmberAtNightAndStartsFromRedAfter) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    run_until(plc, 6500);
    ASSERT_EQ(plc.value("LAMP_GREEN"), "TRUE");
    plc.force("NIGHT", "TRUE");
    int changes = 0;
    std::string amber = plc.value("LAMP_AMBER");
    int64_t until = plc.elapsed_ms() + 3000;
    while (plc.elapsed_ms() < until) {
        plc.scan();
        EXPECT_EQ(plc.value("LAMP_RED"), "FALSE");
        EXPECT_EQ(plc.value("LAMP_GREEN"), "FALSE");
        if (plc.value("LAMP_AMBER") != amber) ++changes;
        amber = plc.value("LAMP_AMBER");
    }
    EXPECT_GE(changes, 5);  // every 500 ms (and a scan)
    EXPECT_LE(changes, 6);
    plc.force("NIGHT", "FALSE");
    plc.scan();
    EXPECT_EQ(plc.value("LAMP_RED"), "TRUE");
    EXPECT_EQ(plc.value("LAMP_AMBER"), "FALSE");
    int64_t red_from = plc.elapsed_ms();
    run_until(plc, red_from + 3900);
    EXPECT_EQ(plc.value("LAMP_AMBER"), "FALSE");
    run_until(plc, red_from + 4100);
    EXPECT_EQ(plc.value("LAMP_AMBER"), "TRUE");
}

}  // namespace
