// References and objects on the simulated platform: every path of theirs that assigns leaves a
// forced variable as it is forced, and each place that uses NULL is a run-time fault there, counted
// and logged once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/faults.h"
#include "runtime/log.h"
#include "tests/compiler/app_harness.h"

namespace {

struct Path {
    const char* what;
    const char* variable;  // written with the scan's number by that path (objects/paths.st)
};

// Both ObjectPaths tests walk this one table, so a path added here is checked with and without a
// force. Its variable must be assigned the scan's number in every scan, since the tests compare it
// with "2" after two scans and "4" after four.
const Path kPaths[] = {
    {"a write through REF_TO", "THROUGH_REF"},
    {"a write through POINTER TO", "THROUGH_POINTER"},
    {"a write through REFERENCE TO", "THROUGH_REFERENCE"},
    {"an element written through a reference to its array", "ARR[2]"},
    {"a member written through a reference to its structure", "PAIR.A"},
    {"a structure assigned whole through a reference", "WHOLE.B"},
    {"a method's VAR_OUTPUT", "METHOD_OUTPUT"},
    {"a method's result", "METHOD_RESULT"},
    {"a method writing its block's output", "BLOCK.BY_METHOD"},
    {"a property's SET", "BLOCK.BY_SET"},
    {"the VAR_OUTPUT of a method called through an interface", "INTERFACE_OUTPUT"},
};

// This is the control for the forced test below: without it, a path that never reached its
// variable would pass there, because the forced value would stay for want of any write.
TEST(ObjectPaths, EachPathWritesWhileNothingIsForced) {
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan(2);
    for (const Path& path : kPaths)
        EXPECT_EQ(plc.value(path.variable), "2") << path.what;
}

TEST(ObjectPaths, AForcedTargetKeepsItsValueOnEveryPath) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.what);
        // A fresh runtime for each path starts the scan's number again from 1 and leaves no force
        // of the path before.
        app_test::Runtime plc(QUENBAR_APP_VARS);
        plc.start();
        // Forced before the first scan, so all three writes (1, 2 and 3) meet the force.
        plc.force(path.variable, "1234");
        plc.scan(3);
        EXPECT_EQ(plc.value(path.variable), "1234");
        EXPECT_EQ(plc.value("UNFORCED"), "3");  // the paths ran
        plc.release();
        // The release is followed by one more scan, whose write must come through: 4, as it is the
        // fourth.
        plc.scan();
        EXPECT_EQ(plc.value(path.variable), "4");
    }
}

std::vector<std::string> messages_of_level(uint8_t level) {
    std::vector<std::string> texts;
    for (uint32_t n = 0; n < GetLogCount(level); ++n) {
        char text[256];
        uint32_t tick = 0, sec = 0, nsec = 0;
        uint32_t size = GetLogMessage(level, n, text, sizeof text, &tick, &sec, &nsec);
        // The reported size is cut to the buffer's, so the string never reads past text; built
        // from a length, it needs no terminating zero.
        texts.emplace_back(text, std::min<uint32_t>(size, sizeof text));
    }
    return texts;
}

TEST(NullReferences, EachPlaceIsCountedAndLoggedOnce) {
    // The log outlives a single test, so messages of earlier ones are dropped before the exact
    // comparison below.
    ResetLogCount();
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan(5);
    // SCANS at 5 shows that the program goes on after its faults; what it reads through NULL comes
    // out as 0.
    EXPECT_EQ(plc.value("INSTANCE1.SCANS"), "5");
    EXPECT_EQ(plc.value("INSTANCE1.READ"), "0");
    EXPECT_EQ(plc.value("INSTANCE1.AREA"), "0");
    std::vector<std::string> nulls;
    for (const std::string& text : messages_of_level(1)) {
        if (text.find("NULL") != std::string::npos) nulls.push_back(text);
    }
    const std::vector<std::string> places = {"nulls.st:31:14", "nulls.st:32:6",  "nulls.st:33:24",
                                             "nulls.st:33:30", "nulls.st:34:13", "nulls.st:35:12"};
    std::vector<std::string> expected;
    for (const std::string& place : places)
        expected.push_back("NULL dereference at " + place + " (counted from now on)");
    // Comparing whole vectors checks the order too, and that five scans gave one message for each
    // place, not five.
    EXPECT_EQ(nulls, expected);
    // Each place of the fault table faulted in every scan (the table in the order code uses them).
    uint32_t count = 0;
    const quenbar_fault_place* table = quenbar_fault_places(&count);
    // The counts run parallel to the table: counts[i] belongs to table[i].
    std::vector<quenbar_fault_count> counts(count);
    quenbar_faults(0, count, counts.data());
    std::set<std::string> counted;
    for (uint32_t i = 0; i < count; ++i) {
        // Places of other kinds, and those that never faulted, are passed over.
        if (table[i].kind != QUENBAR_FAULT_NULL_DEREFERENCE || counts[i].count == 0) continue;
        EXPECT_EQ(counts[i].count, 5u) << table[i].line;
        counted.insert(std::string(table[i].file) + ":" + std::to_string(table[i].line) + ":" +
                       std::to_string(table[i].column));
    }
    // Compared as sets, since the table's order need not be the log's.
    EXPECT_EQ(counted, std::set<std::string>(places.begin(), places.end()));
}

}  // namespace
