// A soak of the real module: 1,000 start/stop cycles with a debugger taking samples and a Python
// worker in PythonIterator, retained variables saved in every final scan. After every stop the
// process holds as many threads (/proc/self/task) and open descriptors (/proc/self/fd) as before
// the first start; every stopPLC returns within one tick plus the final scan (with a generous
// allowance for a loaded machine); the retain file is intact. Leaks are LeakSanitizer's to find
// when the test runs in the asan build (detect_leaks=1): the identity bytes are allocated at every
// start and must be released at every stop.
//
// Each run lasts 0 to 25 ms, so stops fall before the first scan, right after it and in between.
// Every other run retains the program's cells (the flags are set and cleared between runs), so that
// the stop times show the final scan with and without its retain save (which waits for the disk).
// QUENBAR_SOAK_CYCLES in the environment replaces the number of cycles.
#include <gtest/gtest.h>

#include <atomic>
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

int soak_cycles() {
    const char* text = std::getenv("QUENBAR_SOAK_CYCLES");
    int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : 1000;
}

TEST(Soak, ThousandStartsAndStopsWithADebuggerAndAWorker) {
    const int cycles = soak_cycles();
    const int threads_at_first = threads_before_any();
    ScratchDirectory directory("stress");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Api api = module_api(module);
    char identity[] = "5EED";
    *api.plc_id = identity;
    mark_cells(api, kFlagRetain);
    const double tick_ms = static_cast<double>(*api.ticktime) / 1e6;

    Failures failures;
    Lifecycle lifecycle(api);
    DebuggerSettings settings;
    settings.change_registrations = false;  // one registration, then samples in every run
    DebuggerRole debugger(api, lifecycle, failures, settings);
    PythonRole python(api, lifecycle, failures, false);
    debugger.start();
    python.start();
    QuitOnExit quit_on_exit(lifecycle);
    const int threads = thread_count();
    const int fds = fd_count();

    std::vector<double> stop_ms[2];  // without, with a retain save in the final scan
    uint32_t random = 2024;
    int completed = 0;
    Clock::time_point began = Clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string where = "cycle " + std::to_string(cycle);
        const bool retained = cycle % 2 == 1;
        for (uint32_t entry = 0; entry < kEntries; ++entry) {
            uint8_t& flags = api.program[2 * entry + 1];
            std::atomic_ref<uint8_t>(flags).store(
                retained ? flags | kFlagRetain : flags & static_cast<uint8_t>(~kFlagRetain));
        }
        ASSERT_EQ(lifecycle.start([&] {
            // Without retained cells the start leaves every value initialised to FALSE, the
            // forced ones too; with them, the values of the last retained run's final scan.
            if (!retained) {
                for (uint32_t entry = 0; entry < kEntries; ++entry)
                    EXPECT_EQ(cell_value(api, entry), 0) << where << ", entry " << entry;
            }
            debugger.run_started();
        }),
                  0)
            << where;
        random = random * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((random >> 8) % 25000));
        Lifecycle::Stop stop = lifecycle.stop();
        EXPECT_NE(stop.result, 0) << where;
        stop_ms[retained].push_back(std::chrono::duration<double, std::milli>(stop.took).count());

        ASSERT_TRUE(python.wait_returned(lifecycle.generation(), 10s)) << where;
        int threads_now = settled_count(thread_count, threads);
        int fds_now = settled_count(fd_count, fds);
        ASSERT_EQ(threads_now, threads) << where << ": a thread is left behind";
        ASSERT_EQ(fds_now, fds) << where << ": a descriptor is left open";
        if (retained) {
            RetainFile file = read_retain_file("retain_buffer_file");
            ASSERT_TRUE(file.exists && file.well_formed) << where;
        }
        completed = cycle;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    lifecycle.quit();
    debugger.join();
    python.join();
    EXPECT_EQ(settled_count(thread_count, threads_at_first), threads_at_first);

    DebuggerStats d = debugger.stats();
    std::printf("[  soak    ] %d cycles in %.1f s, tick %.0f ms; %llu samples checked\n", completed,
                seconds, tick_ms, static_cast<unsigned long long>(d.samples + d.straddled));
    for (int retained = 0; retained < 2; ++retained) {
        Percentiles stops = percentiles(stop_ms[retained]);
        std::printf(
            "[  soak    ] stopPLC, final scan %s: p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max "
            "%.3f ms over %zu stops\n",
            retained ? "with a retain save" : "without retained cells", stops.p50, stops.p99,
            stops.p999, stops.max, stop_ms[retained].size());
        // One tick plus the final scan, with a generous allowance: a loaded machine, a slow disk
        // (a stop with a save waits for the save in flight and the final one, each flushed). The
        // bound catches a stop that hangs; the figures above are for reading.
        EXPECT_LT(stops.max, tick_ms + (retained ? 10000.0 : 2000.0));
    }
    report(failures);
    EXPECT_GT(d.samples, 0u);
    *api.plc_id = nullptr;
}

}  // namespace
