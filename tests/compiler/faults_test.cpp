// The run-time faults of a compiled program on the simulated platform (faults/faults.st): every
// operation that can fault has one place in the program's fault table, at its position in the
// source and of its kind (the marks of the file), and no other operation has one; each fault is
// counted at its place, the first of a place in a run is logged once at level 1 with its tick kept,
// and the operation keeps its defined result. Under UndefinedBehaviorSanitizer (the asan preset)
// the same runs show the fault paths free of undefined behaviour.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/faults.h"
#include "runtime/log.h"
#include "tests/compiler/app_harness.h"

namespace {

struct Mark {
    std::string place;  // FILE:LINE:COL
    std::string kind;
    uint64_t per_scan;
};

// The places the sources mark: a comment line with a caret under the column of the line above it,
// then the kind and "xN" when the operation runs N times a scan.
std::vector<Mark> marks() {
    std::vector<Mark> out;
    std::stringstream files(QUENBAR_APP_SOURCES);
    std::string file;
    while (std::getline(files, file, '|')) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << file;
        std::string name = file.substr(file.find_last_of('/') + 1);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            size_t open = line.find_first_not_of(' ');
            size_t caret = line.find('^');
            if (open == std::string::npos || line.compare(open, 2, "(*") != 0 ||
                caret == std::string::npos)
                continue;
            std::istringstream rest(line.substr(caret + 1));
            Mark mark{name + ":" + std::to_string(number - 1) + ":" + std::to_string(caret + 1), "",
                      1};
            std::string word;
            rest >> mark.kind >> word;
            if (word.size() > 1 && word[0] == 'x') mark.per_scan = std::stoull(word.substr(1));
            out.push_back(mark);
        }
    }
    return out;
}

struct Seen {
    std::string kind;
    uint64_t count;
    uint32_t first_tick;
};

// The module's table with this run's counts, by place.
std::map<std::string, Seen> table() {
    uint32_t count = 0;
    const quenbar_fault_place* places = quenbar_fault_places(&count);
    std::vector<quenbar_fault_count> counts(count);
    quenbar_faults(0, count, counts.data());
    std::map<std::string, Seen> out;
    for (uint32_t i = 0; i < count; ++i) {
        std::string place = std::string(places[i].file) + ":" + std::to_string(places[i].line) +
                            ":" + std::to_string(places[i].column);
        EXPECT_EQ(out.count(place), 0u) << place << " is in the table twice";
        out[place] = {plc::fault_kind_name(places[i].kind).id, counts[i].count,
                      counts[i].first_tick};
    }
    return out;
}

uint32_t places_faulted() {
    return quenbar_faults(0, 0, nullptr);
}

std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (uint32_t n = 0; n < GetLogCount(1); ++n) {
        char text[LOG_MESSAGE_MAX];
        uint32_t tick = 0, seconds = 0, nanoseconds = 0;
        uint32_t size = GetLogMessage(1, n, text, sizeof text, &tick, &seconds, &nanoseconds);
        out.emplace_back(text, size);
    }
    return out;
}

std::string logged(const Mark& mark) {
    return plc::fault_kind_name(mark.kind == "division_by_zero" ? QUENBAR_FAULT_DIVISION_BY_ZERO
                                                                : QUENBAR_FAULT_INDEX_OUT_OF_RANGE)
               .text +
           std::string(" at ") + mark.place + " (counted from now on)";
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { ResetLogCount(); }

    // Every mark's count is `scans` times its runs a scan, first seen at `first_tick`.
    void expect_counts(uint64_t scans, uint32_t first_tick) {
        std::map<std::string, Seen> seen = table();
        for (const Mark& mark : marks_) {
            EXPECT_EQ(seen[mark.place].count, scans * mark.per_scan) << mark.place;
            EXPECT_EQ(seen[mark.place].first_tick, scans == 0 ? 0 : first_tick) << mark.place;
        }
        EXPECT_EQ(places_faulted(), scans == 0 ? 0 : marks_.size());
    }
    // The log holds one line for each mark, `runs` times.
    void expect_logged_once(size_t runs) {
        std::multiset<std::string> expected;
        for (size_t run = 0; run < runs; ++run) {
            for (const Mark& mark : marks_)
                expected.insert(logged(mark));
        }
        std::vector<std::string> lines = warnings();
        EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
    }
    void force_no_faults() {
        runtime_.force("DIVISOR", "1");
        runtime_.force("WHERE", "3");
        runtime_.force("FAR", "3");
    }

    std::vector<Mark> marks_ = marks();
    app_test::Runtime runtime_{QUENBAR_APP_VARS};
};

TEST_F(Faults, EveryOperationThatCanFaultHasItsPlaceAndKind) {
    ASSERT_FALSE(marks_.empty());
    std::map<std::string, std::string> expected;
    for (const Mark& mark : marks_)
        expected[mark.place] = mark.kind;
    std::map<std::string, std::string> generated;
    for (const auto& [place, seen] : table())
        generated[place] = seen.kind;
    EXPECT_EQ(generated, expected);
}

TEST_F(Faults, EachFaultIsCountedAtItsPlaceAndItsFirstLoggedOnce) {
    runtime_.start();
    expect_counts(0, 0);
    runtime_.scan();
    uint32_t first = runtime_.tick();
    runtime_.scan(2);
    expect_counts(3, first);
    expect_logged_once(1);
    // The defined results stand.
    EXPECT_EQ(runtime_.value("Q_DINT"), "0");
    EXPECT_EQ(runtime_.value("R_ULINT"), "0");
    EXPECT_EQ(runtime_.value("F_RATIO"), "0");
    EXPECT_EQ(runtime_.value("T_REAL"), "T#0s");
    EXPECT_EQ(runtime_.value("T_FUNCTION"), "T#0s");
    EXPECT_EQ(runtime_.value("FARTHEST"), "10");        // TABLE[1]
    EXPECT_EQ(runtime_.value("PICKED"), "55");          // TABLE[5], written by TABLE[WHERE]
    EXPECT_EQ(runtime_.value("GRID[2,4]"), "1");        // the last of the second index
    EXPECT_EQ(runtime_.value("PICKS[2].VALUE"), "5");   // ITEMS[5]
    EXPECT_EQ(runtime_.value("REAL_QUOTIENT"), "inf");  // IEEE's, not a fault
    runtime_.stop();                                    // the final scan faults too
    expect_counts(4, first);
    expect_logged_once(1);
}

TEST_F(Faults, ScansWithoutFaultsCountNoneAndTheFirstFaultKeepsItsTick) {
    runtime_.start();
    force_no_faults();
    runtime_.scan(3);
    expect_counts(0, 0);
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(runtime_.value("Q_DINT"), "100");
    EXPECT_EQ(runtime_.value("T_DINT"), "T#1s");
    runtime_.force("DIVISOR", "0");
    runtime_.force("WHERE", "7");
    runtime_.force("FAR", "9223372036854775807");
    runtime_.scan();
    uint32_t first = runtime_.tick();
    runtime_.scan();
    expect_counts(2, first);
    expect_logged_once(1);
    EXPECT_EQ(runtime_.value("FARTHEST"), "55");  // TABLE[5]
}

TEST_F(Faults, EveryRunCountsAfreshAndLogsItsFirstFaultsAgain) {
    runtime_.start();
    runtime_.scan();
    uint32_t first = runtime_.tick();
    runtime_.scan();
    runtime_.stop();
    expect_counts(3, first);
    runtime_.start();
    expect_counts(0, 0);
    runtime_.scan();
    expect_counts(1, runtime_.tick());
    runtime_.stop();
    expect_logged_once(2);
}

}  // namespace
