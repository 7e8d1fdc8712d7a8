// examples/conveyor.st: boxes counted on rising edges into batches, the stop at a full batch,
// the acknowledgement, and a jam detected by a blocked photo eye.
#include <gtest/gtest.h>

#include "tests/compiler/app_harness.h"

namespace {

// A box passes the eye: blocked for 100 ms, then clear for 100 ms.
void box(app_test::Runtime& plc) {
    plc.force("PHOTO_EYE", "TRUE");
    plc.scan(5);
    plc.force("PHOTO_EYE", "FALSE");
    plc.scan(5);
}

void acknowledge(app_test::Runtime& plc) {
    plc.force("ACKNOWLEDGE", "TRUE");
    plc.scan();
    plc.force("ACKNOWLEDGE", "FALSE");
    plc.scan();
}

TEST(Conveyor, CountsBoxesIntoBatchesAndStopsWhenOneIsFull) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan();
    EXPECT_EQ(plc.value("MOTOR"), "TRUE");
    for (int i = 1; i <= 9; ++i) {
        box(plc);
        ASSERT_EQ(plc.value("IN_BATCH"), std::to_string(i));
        ASSERT_EQ(plc.value("MOTOR"), "TRUE");
    }
    box(plc);
    EXPECT_EQ(plc.value("IN_BATCH"), "10");
    EXPECT_EQ(plc.value("BATCH_DONE"), "TRUE");
    EXPECT_EQ(plc.value("MOTOR"), "FALSE");
    plc.scan(50);  // waits for the operator
    EXPECT_EQ(plc.value("MOTOR"), "FALSE");
    acknowledge(plc);
    EXPECT_EQ(plc.value("BATCH_DONE"), "FALSE");
    EXPECT_EQ(plc.value("IN_BATCH"), "0");
    EXPECT_EQ(plc.value("MOTOR"), "TRUE");
    box(plc);
    EXPECT_EQ(plc.value("IN_BATCH"), "1");
    EXPECT_EQ(plc.value("TOTAL"), "11");
}

TEST(Conveyor, AnEyeBlockedForThreeSecondsIsAJamUntilAcknowledged) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan();
    plc.force("PHOTO_EYE", "TRUE");
    int64_t blocked_from = plc.elapsed_ms() + 20;
    while (plc.elapsed_ms() < blocked_from + 2900)
        plc.scan();
    EXPECT_EQ(plc.value("JAM"), "FALSE");
    EXPECT_EQ(plc.value("MOTOR"), "TRUE");
    while (plc.elapsed_ms() < blocked_from + 3100)
        plc.scan();
    EXPECT_EQ(plc.value("JAM"), "TRUE");
    EXPECT_EQ(plc.value("MOTOR"), "FALSE");
    plc.force("PHOTO_EYE", "FALSE");  // the box is cleared away
    plc.scan(10);
    EXPECT_EQ(plc.value("JAM"), "TRUE");
    acknowledge(plc);
    EXPECT_EQ(plc.value("JAM"), "FALSE");
    EXPECT_EQ(plc.value("MOTOR"), "TRUE");
    EXPECT_EQ(plc.value("TOTAL"), "1");
}

}  // namespace
