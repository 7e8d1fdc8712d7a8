// Timing of the scan cycle on the real platform: wake-up latency of the PLC thread against the
// timer's ideal schedule, drift over many periods, and the latency of a stop. When cyclictest
// (rt-tests) is installed, it runs in the same invocation with the same period and count, and the
// two are printed side by side.
//
//   bench_core_timing [--quick]
//
// The probe application timestamps the start of every scan; the schedule is the one armed through
// PLC_SetTimer right after the start, so scan k is due k periods after that arm.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/core/probe_app.h"
#include "runtime/plc_main.h"

namespace {

struct Percentiles {
    double p50, p99, p999, max;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[index];
    };
    return {at(0.50), at(0.99), at(0.999), values.back()};
}

void print_row(const char* what, const Percentiles& p) {
    std::printf("  %-34s %9.1f %9.1f %9.1f %9.1f\n", what, p.p50, p.p99, p.p999, p.max);
}

struct Run {
    std::vector<double> latency_us;  // scan start - the expiry it serves
    double drift_us;  // median lateness of the last 100 scans minus that of the first 100
    uint64_t missed;  // expiries that passed with no scan of their own (collapsed)
};

// Runs `count` scans at `period_ms` and measures each one's start against the ideal schedule:
// expiry j is due j periods after the arm.
Run measure_wakeups(uint32_t period_ms, uint32_t count) {
    common_ticktime__ = 3600ull * 1000000000;  // the start's own first expiry stays out of the way
    probe::reset();
    if (startPLC(0, nullptr) != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        std::exit(1);
    }
    int64_t period_ns = int64_t{period_ms} * 1000000;
    int64_t armed_at = probe::monotonic_ns();
    PLC_SetTimer(static_cast<uint64_t>(period_ns), static_cast<uint64_t>(period_ns));
    while (probe::scans() < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms * 10));
    }
    stopPLC();

    auto median_of = [](std::vector<double> part) {
        std::sort(part.begin(), part.end());
        return part[part.size() / 2];
    };
    // Scan k serves the first expiry after scan k-1 began (its wait consumed every expiry that had
    // passed by then); any further expiry that passed before scan k started was collapsed into it.
    Run run;
    run.missed = 0;
    for (uint32_t k = 0; k < count; ++k) {
        int64_t since_arm = probe::scan_start_ns(k) - armed_at;
        int64_t served = k == 0 ? 1 : (probe::scan_start_ns(k - 1) - armed_at) / period_ns + 1;
        run.latency_us.push_back(static_cast<double>(since_arm - served * period_ns) / 1000.0);
        run.missed += static_cast<uint64_t>(std::max<int64_t>(0, since_arm / period_ns - served));
    }
    size_t window = std::min<size_t>(100, count / 2);
    run.drift_us = median_of({run.latency_us.end() - window, run.latency_us.end()}) -
                   median_of({run.latency_us.begin(), run.latency_us.begin() + window});
    return run;
}

struct CyclictestResult {
    bool ran = false;
    Percentiles p{};
};

// cyclictest with one thread, the same period and count, at the default (non-real-time) policy,
// like the PLC thread. Percentiles come from its histogram (1 us buckets).
CyclictestResult run_cyclictest(uint32_t period_ms, uint32_t count) {
    CyclictestResult result;
    if (std::system("command -v cyclictest >/dev/null 2>&1") != 0) return result;
    std::string command = "cyclictest -q -t1 --policy=other -h 100000 -i " +
                          std::to_string(period_ms * 1000) + " -l " + std::to_string(count) +
                          " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::vector<double> samples;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned long bucket = 0;
        unsigned long hits = 0;
        if (line[0] != '#' && std::sscanf(line, "%lu %lu", &bucket, &hits) == 2) {
            samples.insert(samples.end(), hits, static_cast<double>(bucket));
        }
    }
    pclose(pipe);
    if (samples.empty()) return result;
    result.ran = true;
    result.p = percentiles(samples);
    return result;
}

void report_wakeups(uint32_t period_ms, uint32_t count) {
    Run run = measure_wakeups(period_ms, count);
    CyclictestResult reference = run_cyclictest(period_ms, count);
    Percentiles ours = percentiles(run.latency_us);
    std::printf(
        "\nWake-up latency, period %u ms, %u scans (us)      p50       p99     p99.9       max\n",
        period_ms, count);
    print_row("PLC thread", ours);
    if (reference.ran) {
        print_row("cyclictest (same period and count)", reference.p);
        std::printf("  p99 ratio PLC thread / cyclictest: %.2f\n",
                    reference.p.p99 > 0 ? ours.p99 / reference.p.p99 : 0.0);
    } else {
        std::printf("  (cyclictest not installed: apt-get install rt-tests)\n");
    }
    std::printf("  drift over %u periods (median lateness, last 100 scans - first 100): %.1f us\n",
                count, run.drift_us);
    std::printf("  expiries missed (collapsed into a later scan): %llu\n",
                static_cast<unsigned long long>(run.missed));
}

void report_stops(uint32_t cycles) {
    common_ticktime__ = 20000000;
    std::vector<double> to_final_scan_us;
    std::vector<double> stop_us;
    for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
        probe::reset();
        if (startPLC(0, nullptr) != 0) std::exit(1);
        // Stop at a different point of the tick each time.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + (cycle * 7919) % 20000));
        int64_t called = probe::monotonic_ns();
        stopPLC();
        int64_t returned = probe::monotonic_ns();
        int64_t final_start = probe::scan_start_ns(probe::scans() - 1);  // the last scan
        to_final_scan_us.push_back(static_cast<double>(final_start - called) / 1000.0);
        stop_us.push_back(static_cast<double>(returned - called - probe::final_scan_ns()) / 1000.0);
    }
    std::printf(
        "\nStop latency, %u start/stop cycles at 20 ms (us)  p50       p99     p99.9       max\n",
        cycles);
    print_row("stopPLC called -> final scan starts", percentiles(to_final_scan_us));
    print_row("stopPLC, less the final scan's body", percentiles(stop_us));
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    report_wakeups(1, quick ? 1000 : 10000);
    report_wakeups(20, quick ? 100 : 1000);
    report_stops(quick ? 20 : 100);
    return 0;
}
