// A resource of several tasks: the base tick is the greatest common divisor of their intervals,
// each program runs in the scans its task's interval selects, in priority order within a scan,
// programs without a task in every scan after them; globals and the retained ones.
#include <gtest/gtest.h>

#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"
#include "tests/compiler/app_harness.h"
#include "tests/support/temp_directory.h"
#include "variables/plc_variables.h"

extern "C" {
extern IEC_BOOL FAST, MEDIUM, SLOW;  // the tasks: TRUE in the scans they fire
}

namespace {

// The programs that run in the scan of `tick`: SLOW (priority 0), MEDIUM (1), FAST (2), then the
// one without a task.
std::vector<std::string> expected_order(uint32_t first_tick, int scans) {
    std::vector<std::string> order;
    for (int i = 0; i < scans; ++i) {
        uint32_t tick = first_tick + static_cast<uint32_t>(i);
        if (tick % 5 == 0) order.push_back("3");
        if (tick % 3 == 0) order.push_back("2");
        order.push_back("1");
        order.push_back("4");
    }
    return order;
}

std::vector<std::string> recorded_order(const app_test::Runtime& plc) {
    std::vector<std::string> order;
    int runs = std::stoi(plc.value("PLANT.RUNS"));
    for (int i = 1; i <= runs; ++i)
        order.push_back(plc.value("PLANT.ORDER[" + std::to_string(i) + "]"));
    return order;
}

TEST(Tasks, BaseTickIsTheCommonDivisorOfTheIntervals) {
    EXPECT_EQ(common_ticktime__, 10000000u);
    // Ticks wrap at a multiple of every task's period (1, 3 and 5 base ticks).
    EXPECT_EQ(greatest_tick_count__, 4294967295u);
    EXPECT_EQ(greatest_tick_count__ % 15, 0u);
}

TEST(Tasks, ProgramsRunInTheirTasksScansInPriorityOrder) {
    ScratchDirectory scratch("tasks");  // TOTAL is retained: no file of an earlier run
    app_test::Runtime plc(QUENBAR_APP_VARS);
    __tick = 0;
    plc.start();
    plc.scan(15);
    EXPECT_EQ(recorded_order(plc), expected_order(1, 15));
    EXPECT_EQ(plc.value("CELL.FASTER.COUNT"), "15");
    EXPECT_EQ(plc.value("CELL.TOTAL"), "5");  // MEDIUM in ticks 3, 6, 9, 12, 15
    EXPECT_EQ(FAST, 1);
    EXPECT_EQ(MEDIUM, 1);
    EXPECT_EQ(SLOW, 1);
    plc.scan();
    EXPECT_EQ(FAST, 1);
    EXPECT_EQ(MEDIUM, 0);
    EXPECT_EQ(SLOW, 0);
    EXPECT_EQ(plc.elapsed_ms(), 160);  // 16 scans of the 10 ms base tick
}

TEST(Tasks, TheRhythmHoldsWhereTheTickWraps) {
    ScratchDirectory scratch("tasks");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    __tick = greatest_tick_count__ - 2;
    plc.start();
    plc.scan(4);  // ticks N-1, 0, 1, 2
    std::vector<std::string> order = expected_order(greatest_tick_count__ - 1, 1);
    for (const std::string& id : expected_order(0, 3))
        order.push_back(id);
    EXPECT_EQ(recorded_order(plc), order);
}

TEST(Tasks, RetainedGlobalsCarryTheRetainFlag) {
    ScratchDirectory scratch("tasks");
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    for (const app_test::Variable& v : plc.variables()) {
        void* real = nullptr;
        uint8_t flags = 0;
        UnpackVar(&plc::dbgvardsc[v.number], &real, &flags);
        EXPECT_EQ((flags & FLAG_RETAIN) != 0, v.path == "CELL.TOTAL") << v.path;
    }
}

}  // namespace
