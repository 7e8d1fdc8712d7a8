// PROGRAM0: the latch with its dominant reset, over every input that matters, and forcing.
#include <gtest/gtest.h>

#include "application/Config0.h"
#include "application/Res0.h"

namespace {

// One row of the truth table. latch_before stands for the state left by the previous scan, so a
// single run of the body can show holding as well as setting and clearing.
struct Inputs {
    IEC_BOOL enable, permit, set_a, set_b, reset, latch_before;
};
struct Outputs {
    IEC_BOOL disabled, latch;
};

struct LatchCase {
    const char* what;
    Inputs in;
    Outputs out;
};

PROGRAM0 run_once(const Inputs& in) {
    PROGRAM0 p{};
    // Initialization sets the cells to 0, so it has to come before the inputs are written or they
    // would be lost.
    PROGRAM0_init__(&p, 0);
    p.ENABLE.value = in.enable;
    p.PERMIT.value = in.permit;
    p.SET_A.value = in.set_a;
    p.SET_B.value = in.set_b;
    p.RESET.value = in.reset;
    p.LATCH.value = in.latch_before;
    PROGRAM0_body__(&p);
    return p;
}

TEST(Program0, LatchTruthTable) {
    // Rows fill the structs by position, in the order of their fields. The holding row {1, 0, 0,
    // 0, 0, 1} has only ENABLE and the old latch TRUE, and expects {0, 1}: not disabled, still
    // latched.
    const LatchCase cases[] = {
        {"all inputs FALSE", {0, 0, 0, 0, 0, 0}, {1, 0}},
        {"set by SET_A with PERMIT", {1, 1, 1, 0, 0, 0}, {0, 1}},
        {"set by SET_B with PERMIT", {1, 1, 0, 1, 0, 0}, {0, 1}},
        {"SET_A without PERMIT", {1, 0, 1, 0, 0, 0}, {0, 0}},
        {"holds without set or PERMIT", {1, 0, 0, 0, 0, 1}, {0, 1}},
        {"RESET dominates everything", {1, 1, 1, 1, 1, 1}, {0, 0}},
        {"ENABLE FALSE clears", {0, 1, 1, 1, 0, 1}, {1, 0}},
        {"a TRUE byte other than 1 reads as TRUE", {7, 0x80, 2, 0, 0, 0}, {0, 1}},
        {"a RESET byte other than 1 resets", {1, 1, 1, 0, 0x40, 1}, {0, 0}},
    };
    for (const LatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        PROGRAM0 p = run_once(c.in);
        EXPECT_EQ(p.ALWAYS_TRUE.value, 1);
        EXPECT_EQ(p.DISABLED.value, c.out.disabled);
        EXPECT_EQ(p.LATCH.value, c.out.latch);
        EXPECT_EQ(p.LATCH_OUT.value, c.out.latch);  // the value just computed
    }
}

TEST(Program0, LatchHoldsOverScansOnceSet) {
    PROGRAM0 p{};
    PROGRAM0_init__(&p, 0);
    p.ENABLE.value = p.PERMIT.value = p.SET_A.value = 1;
    PROGRAM0_body__(&p);
    // With SET_A and PERMIT gone, only ENABLE and the latch's own state from the last run can keep
    // it TRUE.
    p.SET_A.value = p.PERMIT.value = 0;
    for (int scan = 0; scan < 5; ++scan) {
        PROGRAM0_body__(&p);
        EXPECT_EQ(p.LATCH.value, 1);
        EXPECT_EQ(p.LATCH_OUT.value, 1);
    }
    p.RESET.value = 1;
    PROGRAM0_body__(&p);
    EXPECT_EQ(p.LATCH_OUT.value, 0);
}

TEST(Program0, ForcedTargetsKeepTheirValue) {
    PROGRAM0 p{};
    PROGRAM0_init__(&p, 0);
    // LATCH forced TRUE while RESET is TRUE: stays TRUE, and LATCH_OUT copies it.
    p.RESET.value = 1;
    p.LATCH.value = 1;
    p.LATCH.flags = FLAG_FORCED | FLAG_DEBUG;
    PROGRAM0_body__(&p);
    EXPECT_EQ(p.LATCH.value, 1);
    EXPECT_EQ(p.LATCH_OUT.value, 1);

    // LATCH_OUT forced FALSE while LATCH is TRUE; ALWAYS_TRUE and DISABLED forced too.
    p.LATCH_OUT.value = 0;
    p.LATCH_OUT.flags = FLAG_FORCED;
    p.ALWAYS_TRUE.value = 0;
    p.ALWAYS_TRUE.flags = FLAG_FORCED;
    p.DISABLED.value = 1;
    p.DISABLED.flags = FLAG_FORCED;
    // ENABLE TRUE would make the program compute DISABLED as 0, so the 1 read back below can only
    // come from the force. LATCH is still forced TRUE, which would likewise have put 1 into
    // LATCH_OUT.
    p.ENABLE.value = 1;
    PROGRAM0_body__(&p);
    EXPECT_EQ(p.LATCH_OUT.value, 0);
    EXPECT_EQ(p.ALWAYS_TRUE.value, 0);
    EXPECT_EQ(p.DISABLED.value, 1);

    // Released: the program assigns them again in the next run.
    p.LATCH.flags = p.LATCH_OUT.flags = p.ALWAYS_TRUE.flags = p.DISABLED.flags = 0;
    // RESET and ENABLE are still 1 from above, so the freed cells must change: LATCH and LATCH_OUT
    // fall to 0 and DISABLED becomes 0.
    PROGRAM0_body__(&p);
    EXPECT_EQ(p.LATCH.value, 0);
    EXPECT_EQ(p.LATCH_OUT.value, 0);
    EXPECT_EQ(p.ALWAYS_TRUE.value, 1);
    EXPECT_EQ(p.DISABLED.value, 0);
}

TEST(Program0, InitResetsValuesAndOnlyAddsTheRetainFlag) {
    PROGRAM0 p{};
    value_cell<IEC_BOOL>* cells = &p.ENABLE;
    for (int i = 0; i < 9; ++i) {
        cells[i].value = 1;
        cells[i].flags = FLAG_FORCED | FLAG_DEBUG;
    }
    PROGRAM0_init__(&p, 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(cells[i].value, 0);
        EXPECT_EQ(cells[i].flags, FLAG_FORCED | FLAG_DEBUG | FLAG_RETAIN);
    }
    // A second call without retain does not take FLAG_RETAIN away again: flags are only added, and
    // forces survive.
    PROGRAM0_init__(&p, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(cells[i].flags, FLAG_FORCED | FLAG_DEBUG | FLAG_RETAIN);
}

TEST(Config0, RunsTheProgramOncePerTickWhateverItsNumber) {
    config_init__();
    EXPECT_EQ(TASK0, 0);
    EXPECT_EQ(common_ticktime__, 20000000u);
    EXPECT_EQ(greatest_tick_count__, 0u);
    for (uint32_t tick : {0u, 1u, 4294967295u}) {
        // Cleared before each tick, so that a 1 afterwards proves the body ran in this tick and is
        // no leftover of the one before.
        RES0__INSTANCE0.ALWAYS_TRUE.value = 0;
        config_run__(tick);
        EXPECT_EQ(TASK0, 1);
        EXPECT_EQ(RES0__INSTANCE0.ALWAYS_TRUE.value, 1);
        EXPECT_EQ(RES0__INSTANCE0.DISABLED.value, 1);
        EXPECT_EQ(RES0__INSTANCE0.LATCH_OUT.value, 0);
    }
}

}  // namespace
