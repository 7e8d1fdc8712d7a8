// References and objects on the simulated platform: every path of theirs that assigns leaves a
// forced variable as it is forced, and each place that uses NULL is counted and logged once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "tests/compiler/app_harness.h"

namespace {

struct Path {
    const char* what;
    const char* variable;  // written with the scan's number by that path (objects/paths.st)
};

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
        app_test::Runtime plc(QUENBAR_APP_VARS);
        plc.start();
        plc.force(path.variable, "1234");
        plc.scan(3);
        EXPECT_EQ(plc.value(path.variable), "1234");
        EXPECT_EQ(plc.value("UNFORCED"), "3");  // the paths ran
        plc.release();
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
        texts.emplace_back(text, std::min<uint32_t>(size, sizeof text));
    }
    return texts;
}

TEST(NullReferences, EachPlaceIsCountedAndLoggedOnce) {
    ResetLogCount();
    app_test::Runtime plc(QUENBAR_APP_VARS);
    plc.start();
    plc.scan(5);
    EXPECT_EQ(plc.value("INSTANCE1.SCANS"), "5");
    EXPECT_EQ(plc.value("INSTANCE1.READ"), "0");
    EXPECT_EQ(plc.value("INSTANCE1.AREA"), "0");
    std::vector<std::string> nulls;
    for (const std::string& text : messages_of_level(1)) {
        if (text.find("NULL") != std::string::npos) nulls.push_back(text);
    }
    const char* rest =
        ": NULL dereferenced (a read gives zero, a write or call is skipped; logged once)";
    std::vector<std::string> expected;
    for (const char* place : {"nulls.st:31:14", "nulls.st:32:6", "nulls.st:33:24", "nulls.st:33:30",
                              "nulls.st:34:13", "nulls.st:35:12"})
        expected.push_back(std::string(place) + rest);
    EXPECT_EQ(nulls, expected);
}

}  // namespace
