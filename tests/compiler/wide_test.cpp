// A program wider than the code generator's one-piece limits (wide/WideProgram.cmake): every
// initial value lands where it belongs, whether from a table or from statements split over
// functions of their own, in records grouped in parts, in blocks, the program, a resource and the
// configuration; and the program runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/compiler/app_harness.h"

namespace {

constexpr int kCount = 1100;
constexpr int kTexts = 300;
constexpr int kArrays = 100;

TEST(Wide, EveryInitialValueIsWhereItBelongs) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    for (int i = 0; i < kCount; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(plc.value("RES0.WIDE0.X" + n), n);
        EXPECT_EQ(plc.value("RES0.WIDE0.F.B" + n), n);
        EXPECT_EQ(plc.value("WIDE.G" + n), n);
    }
    for (int i = 0; i < kTexts; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(plc.value("RES0.WIDE0.S" + n), "'s" + n + "'");
        EXPECT_EQ(plc.value("RES0.WIDE0.F.BS" + n), "'b" + n + "'");
        EXPECT_EQ(plc.value("WIDE.GS" + n), "'g" + n + "'");
        EXPECT_EQ(plc.value("RES0.RS" + n), "'r" + n + "'");
    }
    for (int i = 0; i < kArrays; ++i) {
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(plc.value("RES0.WIDE0.A" + std::to_string(i) + "[" + std::to_string(k) + "]"),
                      std::to_string(i + k - 1));
        }
    }
    EXPECT_EQ(plc.value("RES0.WIDE0.F.IN"), "5");
    EXPECT_EQ(plc.value("RES0.WIDE0.V"), "1");
    plc.scan();
    EXPECT_EQ(plc.value("RES0.WIDE0.V"), "16");  // 1 + IN + G0 through the block's VAR_IN_OUT
    plc.stop();
}

}  // namespace
