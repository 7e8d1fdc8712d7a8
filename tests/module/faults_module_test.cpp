// The run-time faults of a compiled program as a host reads them, through the module's extension:
// the program of tests/compiler/faults/faults.st, which faults at every place in every scan, loaded
// with dlopen (LoadLibraryA on Windows) and run on real time. Its places are constant, each counts
// one fault and more per scan, and its first fault is logged once at level 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;

// The extension's records, as a host declares them (runtime/faults.h).
struct Place {
    const char* file;
    uint32_t line;
    uint32_t column;
    uint32_t kind;
};
struct Count {
    uint64_t count;
    uint32_t first_tick;
    uint32_t reserved;
};

template <class Condition>
bool wait_until(Condition reached) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(FaultsModule, CountsEveryPlaceAndLogsItsFirstFaultOnce) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto* places_of = module.get<const Place*(uint32_t*)>("quenbar_fault_places");
    auto* faults = module.get<uint32_t(uint32_t, uint32_t, Count*)>("quenbar_faults");
    auto* start = module.get<int32_t(int32_t, char**)>("startPLC");
    auto* stop = module.get<int32_t()>("stopPLC");
    auto* log_count = module.get<uint32_t(uint8_t)>("GetLogCount");
    auto* log_message =
        module.get<uint32_t(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*)>(
            "GetLogMessage");
    auto* reset_log = module.get<void()>("ResetLogCount");
    auto* tick = module.get<uint32_t>("__tick");
    ASSERT_TRUE(places_of && faults && start && stop && log_count && log_message && reset_log);
    auto current_tick = [&] { return std::atomic_ref<uint32_t>(*tick).load(); };

    uint32_t count = 0;
    const Place* places = places_of(&count);
    ASSERT_GT(count, 20u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_STREQ(places[i].file, "faults.st");
        EXPECT_GT(places[i].line, 0u);
        EXPECT_GT(places[i].column, 0u);
        EXPECT_LT(places[i].kind, 2u);  // division by zero, index out of range
    }
    EXPECT_EQ(faults(0, 0, nullptr), 0u);

    reset_log();
    uint32_t before = current_tick();
    ASSERT_EQ(start(0, nullptr), 0);
    ASSERT_TRUE(wait_until([&] { return faults(0, 0, nullptr) == count; }));
    // Three more scans: counts grow, the log keeps one line per place.
    uint32_t then = current_tick();
    ASSERT_TRUE(wait_until([&] { return current_tick() - then >= 3; }));
    std::vector<Count> counts(count + 1, Count{99, 99, 99});
    EXPECT_EQ(faults(0, count + 5, counts.data()), count);  // beyond the places: not written
    EXPECT_EQ(counts[count].count, 99u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_GE(counts[i].count, 3u) << places[i].line;
        EXPECT_GT(counts[i].first_tick, before) << places[i].line;
        EXPECT_LE(counts[i].first_tick, then) << places[i].line;
    }
    Count one{};
    EXPECT_EQ(faults(count - 1, 1, &one), count);
    EXPECT_GE(one.count, 3u);
    EXPECT_EQ(faults(count, 1, &one), count);  // no such place: nothing copied

    uint32_t logged = 0;
    for (uint32_t n = 0; n < log_count(1); ++n) {
        char text[1024];
        uint32_t at = 0, seconds = 0, nanoseconds = 0;
        uint32_t size = log_message(1, n, text, sizeof text, &at, &seconds, &nanoseconds);
        std::string message(text, size < sizeof text ? size : sizeof text);
        if (message.find(" (counted from now on)") != std::string::npos) ++logged;
    }
    EXPECT_EQ(logged, count);
    EXPECT_NE(stop(), 0);
}

}  // namespace
