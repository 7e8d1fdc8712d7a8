// examples/filling_station.st: a batch through its steps with the coupler's inputs written into the
// process image as plc-run's devices write them, the outputs read from it; STOP and a lost coupler
// stop the station; a forced input wins over the image.
#include <gtest/gtest.h>

#include "io/process_image.h"
#include "tests/compiler/app_harness.h"
#include "tests/support/temp_directory.h"

namespace {

void set_bit(uint32_t bit, bool value) {
    uint8_t byte = value ? 1 : 0;
    quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BITS, bit, 1, &byte};
    ASSERT_EQ(quenbar_image_write(&update, 1), 0);
}

void set_level(int16_t level) {  // %IW1, 0.1 %
    quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 2, 2, &level};
    ASSERT_EQ(quenbar_image_write(&update, 1), 0);
}

struct Outputs {
    bool pump;
    bool valve;
    int16_t step;
};

Outputs outputs() {
    uint8_t bits = 0;
    int16_t step = 0;
    quenbar_image_range ranges[] = {{QUENBAR_IMAGE_OUTPUT, 0, 1, &bits},
                                    {QUENBAR_IMAGE_OUTPUT, 4, 2, &step}};
    EXPECT_EQ(quenbar_image_read(ranges, 2, nullptr), 0);
    return {(bits & 1) != 0, (bits & 2) != 0, step};
}

constexpr uint32_t kStart = 0;     // %IX0.0
constexpr uint32_t kStop = 1;      // %IX0.1, normally closed
constexpr uint32_t kCoupler = 80;  // %IX10.0

TEST(FillingStation, ABatchFillsThenDrainsThenWaitsForStart) {
    ScratchDirectory scratch("filling");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    set_bit(kStop, true);
    set_bit(kCoupler, true);
    plc.scan();
    EXPECT_EQ(plc.value("STEP"), "0");  // IDLE
    set_bit(kStart, true);
    plc.scan();
    set_bit(kStart, false);
    EXPECT_EQ(plc.value("STEP"), "1");  // FILLING
    Outputs filling = outputs();
    EXPECT_TRUE(filling.pump);
    EXPECT_FALSE(filling.valve);
    EXPECT_EQ(filling.step, 1);
    set_level(799);
    plc.scan(2);
    EXPECT_EQ(plc.value("STEP"), "1");
    set_level(800);
    plc.scan();
    EXPECT_EQ(plc.value("STEP"), "2");  // DRAINING
    Outputs draining = outputs();
    EXPECT_FALSE(draining.pump);
    EXPECT_TRUE(draining.valve);
    EXPECT_EQ(draining.step, 2);
    set_level(100);
    plc.scan();
    EXPECT_EQ(plc.value("STEP"), "0");
    EXPECT_EQ(plc.value("BATCHES"), "1");
    EXPECT_FALSE(outputs().valve);
    plc.scan(5);  // START is not pressed: the next batch waits
    EXPECT_EQ(plc.value("STEP"), "0");
}

TEST(FillingStation, StopOrALostCouplerEndsTheBatchAndAForcedInputWins) {
    ScratchDirectory scratch("filling");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    set_bit(kStop, true);
    set_bit(kCoupler, true);
    set_bit(kStart, true);
    plc.scan();
    ASSERT_EQ(plc.value("STEP"), "1");
    set_bit(kStop, false);  // pressed: the contact opens
    plc.scan();
    EXPECT_EQ(plc.value("STEP"), "0");
    EXPECT_FALSE(outputs().pump);
    set_bit(kStop, true);
    plc.scan();
    ASSERT_EQ(plc.value("STEP"), "1");  // START is still held
    set_bit(kCoupler, false);
    plc.scan();
    EXPECT_EQ(plc.value("STEP"), "0");
    // The coupler back, START released in the image but forced TRUE: the force wins.
    set_bit(kCoupler, true);
    set_bit(kStart, false);
    plc.force("START", "TRUE");
    plc.scan();
    EXPECT_EQ(plc.value("START"), "TRUE");
    EXPECT_EQ(plc.value("STEP"), "1");
}

}  // namespace
