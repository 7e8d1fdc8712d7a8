// Forcing holds on the assignments that the types users declare bring: a bit or part of a forced
// variable written by the program, by a block's or a function's output, by ENO or through a
// VAR_IN_OUT leaves the whole forced value as it is, as do a value clamped to a subrange, a copy
// of a function's structure and the inputs of blocks in structures or behind a VAR_IN_OUT;
// released, the program's writes go through.
#include <gtest/gtest.h>

#include "tests/compiler/app_harness.h"

namespace {

struct Target {
    const char* name;
    const char* forced;    // forced before the scan: the value the scan leaves
    const char* released;  // after a release, once the program has written it again
};

const Target kTargets[] = {
    {"BIT_ASSIGNED", "4660", "1"},         // .0
    {"PART_ASSIGNED", "4660", "65280"},    // .%B1
    {"NESTED_PART", "4660", "32768"},      // .%B1.%X7
    {"BLOCK_OUTPUT_BIT", "4660", "2"},     // Q => .1
    {"FUNCTION_OUTPUT_BIT", "4660", "4"},  // BIT => .2
    {"ENO_BIT", "4660", "16"},             // ENO => .4
    {"THROUGH_IN_OUT", "4660", "8"},       // TARGET.3 of a VAR_IN_OUT
    {"CLAMPED", "42", "100"},              // a value clamped to a subrange
    {"RESULT_COPY.LOW", "7", "1"},         // a structure that a function returns, copied
    {"HOLDER.EDGE.CLK", "FALSE", "TRUE"},  // the input of a block in a structure
    {"COUNTER.PV", "3", "5"},              // an input given through a VAR_IN_OUT of a block
    {"FILLED[2]", "-4", "11"},             // an element written through an ARRAY[*]
};

TEST(ForcedTargets, KeepTheirForcedValue) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    for (const Target& t : kTargets)
        plc.force(t.name, t.forced);
    plc.scan(2);
    for (const Target& t : kTargets)
        EXPECT_EQ(plc.value(t.name), t.forced) << t.name;
    plc.release();
    for (const Target& t : kTargets)
        plc.force(t.name, "0");
    plc.release();  // released at 0: the program's write makes the value
    plc.scan();
    for (const Target& t : kTargets)
        EXPECT_EQ(plc.value(t.name), t.released) << t.name;
    plc.stop();
}

}  // namespace
