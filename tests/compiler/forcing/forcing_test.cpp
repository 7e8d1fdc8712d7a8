// Forcing holds on every path that assigns a cell: forcing/forcing.st writes 7 (or TRUE) into a
// target of its own by each way the language assigns, and every forced target keeps its forced
// value while the program runs, then takes the program's again once released.
#include <gtest/gtest.h>

#include "tests/compiler/app_harness.h"

namespace {

struct Row {
    const char* what;
    const char* target;   // a unique end of its path
    const char* forced;   // what it is forced to
    const char* written;  // what the program writes there
};

// One row per way of assigning. Writes through a reference or a pointer, a method's output and
// a property's SET belong here too, as rows of their own, where the language has them.
const Row kRows[] = {
    {"an assignment to a cell", "INSTANCE0.CELL", "99", "7"},
    {"an assignment to a BOOL cell", "INSTANCE0.FLAG", "FALSE", "TRUE"},
    {"an assignment to an element at a computed index", "INDEXED[2]", "99", "7"},
    {"a write through a block's VAR_IN_OUT", "BY_IN_OUT", "99", "7"},
    {"a write of a BOOL through a block's VAR_IN_OUT", "BOOL_BY_IN_OUT", "FALSE", "TRUE"},
    {"a block's output written by its body", "W.OUT", "99", "7"},
    {"a block's output connected with =>", "FB_OUTPUT", "99", "7"},
    {"a block's input given in its call", "W.IN", "99", "7"},
    {"a write through a function's VAR_IN_OUT", "FN_IN_OUT", "99", "7"},
    {"a write into an array through a function's VAR_IN_OUT", "FN_IN_OUT_CELLS[2]", "99", "7"},
    {"a function's VAR_OUTPUT", "FN_OUTPUT", "99", "7"},
    {"a function's BOOL VAR_OUTPUT", "FN_OUTPUT_FLAG", "FALSE", "TRUE"},
    {"a function's VAR_OUTPUT widened to its variable", "WIDENED_OUTPUT", "99", "7"},
    {"ENO connected with =>", "ENO_FLAG", "FALSE", "TRUE"},
    {"a whole structure copied", "COPIED_PAIR.B", "99", "7"},
    {"a whole array copied", "COPIED_ARRAY[3]", "99", "7"},
    {"the control variable of a FOR loop", "INSTANCE0.I", "99", "7"},
    {"an output of a standard function (SPLIT_DATE)", "INSTANCE0.YEAR", "99", "2007"},
    {"a global of a list, by its name", "LIST_CELL", "99", "7"},
    {"a global of a list, as LIST.NAME", "FORCED_LIST.QUALIFIED", "99", "7"},
};

TEST(Forcing, HoldsOnEveryPathThatAssigns) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan();
    for (const Row& row : kRows)
        ASSERT_EQ(plc.value(row.target), row.written) << row.what << ": the program writes it";
    for (const Row& row : kRows)
        plc.force(row.target, row.forced);
    plc.scan(3);
    for (const Row& row : kRows)
        EXPECT_EQ(plc.value(row.target), row.forced) << row.what;
    // The program reads the forced values, and a forced control variable does not stop its loop.
    EXPECT_EQ(plc.value("BLOCK_SAW"), "99");
    EXPECT_EQ(plc.value("LOOPS"), "6");
    plc.release();
    plc.scan();
    for (const Row& row : kRows)
        EXPECT_EQ(plc.value(row.target), row.written) << row.what << ", released";
}

}  // namespace
