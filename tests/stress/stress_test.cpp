// The real module, loaded with dlopen, with every host role at once for a bounded time: a debugger
// thread (suspendDebug, register, force, resumeDebug, then GetDebugData and FreeDebugData), four
// log writers on all four levels and two readers, a Python worker in PythonIterator with a thread
// that wakes it now and then, a source of align_tick events, retained variables being saved (the
// program's cells are marked FLAG_RETAIN before the first start; initialisation never clears a
// flag), and a stop and a start every few seconds.
//
// It asserts: every sample fits the registrations and forces of its time exactly (see
// DebuggerRole in host_roles.h); no log message is torn; after every stop the retain file passes
// its checks and holds the values of the final scan, which the next start brings back; no thread
// and no descriptor is left behind; the worker returns from PythonIterator at every stop and only
// then; the sanitizers of the build report nothing.
//
// Duration: QUENBAR_STRESS_DEFAULT_SECONDS, set by the build (30 s with a sanitizer, 10 s
// otherwise). The long mode for release checks sets it in the environment, run outside CTest
// (whose time-out is shorter), for example ten minutes under ThreadSanitizer:
//
//     QUENBAR_STRESS_SECONDS=600 build-tsan/tests/stress/test_stress
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/host_roles.h"
#include "tests/stress/module_host.h"
#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;
using namespace stress;

int stress_seconds() {
    const char* text = std::getenv("QUENBAR_STRESS_SECONDS");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : QUENBAR_STRESS_DEFAULT_SECONDS;
}

const std::vector<uint8_t> kIdentityBytes = {0xC0, 0xFF, 0xEE, 0x01};

// The retain file after a stop: intact, of this program, holding `values`; the backup, when there
// is one, intact too.
void expect_retain_files(const uint8_t values[kEntries], const std::string& where) {
    RetainFile file = read_retain_file("retain_buffer_file");
    ASSERT_TRUE(file.exists) << where;
    EXPECT_TRUE(file.well_formed) << where;
    EXPECT_EQ(file.data_size, kEntries) << where;
    EXPECT_EQ(file.identity, kIdentityBytes) << where;
    EXPECT_EQ(file.data, std::vector<uint8_t>(values, values + kEntries)) << where;
    RetainFile backup = read_retain_file("retain_buffer_file.bak");
    if (backup.exists) {
        EXPECT_TRUE(backup.well_formed) << where << ": the backup";
    }
}

TEST(Stress, EveryHostRoleAtOnceWithStopsAndStarts) {
    const int seconds = stress_seconds();
    const int threads_at_first = threads_before_any();
    ScratchDirectory directory("stress");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Api api = module_api(module);
    char identity[] = "C0FFEE01";
    *api.plc_id = identity;
    mark_cells(api, kFlagRetain);

    Failures failures;
    Lifecycle lifecycle(api);
    DebuggerRole debugger(api, lifecycle, failures, DebuggerSettings{});
    LogRoles log(api, failures, LogSettings{});
    PythonRole python(api, lifecycle, failures, true);
    AlignRole align(api, lifecycle, 11);
    debugger.start();
    log.start();
    python.start();
    align.start();
    QuitOnExit quit_on_exit(lifecycle);
    const int threads = thread_count();
    const int fds = fd_count();

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    uint32_t random = 12345;
    std::vector<double> stop_ms;
    int runs = 0;
    uint8_t saved[kEntries] = {};
    ASSERT_EQ(lifecycle.start([&] { debugger.run_started(); }), 0);
    for (;;) {
        ++runs;
        const std::string where = "stop " + std::to_string(runs);
        const uint32_t first_tick = current_tick(api);
        random = random * 1103515245u + 12345u;
        // A run of 1.5 to 4 s, the last one cut at the deadline (but not below half a second).
        Clock::duration run_for = std::chrono::milliseconds(1500 + (random >> 8) % 2500);
        Clock::duration left = deadline - Clock::now();
        std::this_thread::sleep_for(
            std::min<Clock::duration>(run_for, std::max<Clock::duration>(left, 500ms)));

        Lifecycle::Stop stop = lifecycle.stop();
        EXPECT_NE(stop.result, 0) << where;
        stop_ms.push_back(std::chrono::duration<double, std::milli>(stop.took).count());
        EXPECT_GE(current_tick(api) - first_tick, 10u) << where << ": the PLC hardly scanned";
        EXPECT_TRUE(python.wait_returned(lifecycle.generation(), 10s))
            << where << ": the worker is still in PythonIterator";
        EXPECT_EQ(settled_count(thread_count, threads), threads) << where;
        EXPECT_EQ(settled_count(fd_count, fds), fds) << where;

        for (uint32_t entry = 0; entry < kEntries; ++entry)
            saved[entry] = cell_value(api, entry);
        expect_retain_files(saved, where);
        debugger.check_final_values(saved, where);

        if (Clock::now() >= deadline) break;
        // Restored at start: the cells hold the final scan's values again until the first scan
        // (the inputs, which the program never writes, for good).
        ASSERT_EQ(lifecycle.start([&] {
            uint32_t before = current_tick(api);
            uint8_t restored[kEntries];
            for (uint32_t entry = 0; entry < kEntries; ++entry)
                restored[entry] = cell_value(api, entry);
            bool no_scan_yet = current_tick(api) == before;
            for (uint32_t entry = 0; entry < kEntries; ++entry) {
                bool input = entry == ENABLE || entry == PERMIT || entry == SET_A ||
                             entry == SET_B || entry == RESET;
                // A BOOL forced to another byte than 0 or 1 reads as TRUE and comes back as 1.
                if (input || no_scan_yet) {
                    EXPECT_EQ(restored[entry], saved[entry] != 0 ? 1 : 0)
                        << "start after " << where << ", entry " << entry;
                }
            }
            debugger.run_started();
        }),
                  0);
    }

    lifecycle.quit();
    debugger.join();
    python.join();
    align.join();
    log.stop();
    EXPECT_EQ(settled_count(thread_count, threads_at_first), threads_at_first);

    DebuggerStats d = debugger.stats();
    LogStats l = log.stats();
    Percentiles stops = percentiles(stop_ms);
    std::printf(
        "[  stress  ] %d s, %d runs; debugger: %llu registration changes, %llu samples checked "
        "exactly, %llu in a scan of a change, %llu discarded; log: %llu written, %llu refused as "
        "too big, %llu read and whole, %llu unchecked (possibly overwritten), %llu not found, "
        "%llu damaged by late writes; Python wake-ups %llu; align_tick events %llu; stopPLC "
        "p50 %.2f ms, max %.2f ms\n",
        seconds, runs, static_cast<unsigned long long>(d.brackets),
        static_cast<unsigned long long>(d.samples), static_cast<unsigned long long>(d.straddled),
        static_cast<unsigned long long>(d.discarded), static_cast<unsigned long long>(l.written),
        static_cast<unsigned long long>(l.refused), static_cast<unsigned long long>(l.read_whole),
        static_cast<unsigned long long>(l.unchecked), static_cast<unsigned long long>(l.not_found),
        static_cast<unsigned long long>(l.late_writes),
        static_cast<unsigned long long>(python.wakes()),
        static_cast<unsigned long long>(align.events()), stops.p50, stops.max);

    report(failures);
    // Every role had something to do.
    EXPECT_GT(d.brackets, 0u);
    EXPECT_GT(d.samples, 0u);
    EXPECT_GT(l.read_whole, 0u);
    EXPECT_GT(python.wakes(), 0u);
    EXPECT_GT(align.events(), 0u);
    *api.plc_id = nullptr;
}

}  // namespace
