// The cost of the cycle statistics to a scan: rounds of N scans as PlcLoop runs them (the scan
// with its two clock reads and the fold of the figures) alternate with rounds of N bare scans
// (PLC_timer_notify alone), in the same run; the median of each and their difference are
// reported. The application is empty, so the bare scan is the runtime's own work.
//
//   build/bench/cycle_stats/bench_cycle_stats [ROUNDS] [SCANS_PER_ROUND]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/cycle_stats.h"
#include "runtime/plc_main.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Scan>
double ns_per_scan(int scans, Scan scan) {
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < scans; ++i)
        scan();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - begin;
    return took.count() / scans;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    int scans = argc > 2 ? std::atoi(argv[2]) : 200000;
    quenbar_cycle_watchdog(0);
    plc::cycle_schedule_armed(0, 0, 1000000);  // a schedule to reckon against; no timer runs
    std::vector<double> bare, clocked, measured;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(ns_per_scan(scans, [] { PLC_timer_notify(); }));
        clocked.push_back(ns_per_scan(scans, [] {
            volatile int64_t start = plat::monotonic_ns();
            PLC_timer_notify();
            volatile int64_t end = plat::monotonic_ns();
            (void)start;
            (void)end;
        }));
        measured.push_back(ns_per_scan(scans, [] { plc::measured_scan(true); }));
    }
    quenbar_cycle_stats_t stats{};
    quenbar_cycle_stats(&stats, sizeof stats);
    double b = median(bare), c = median(clocked), m = median(measured);
    std::printf("bare scan (PLC_timer_notify):   %8.1f ns  (median of %d rounds of %d scans)\n", b,
                rounds, scans);
    std::printf("bare scan and two clock reads:  %8.1f ns\n", c);
    std::printf("measured scan (as PlcLoop):     %8.1f ns\n", m);
    std::printf("of the cost, the two clock reads %.1f ns, folding and publishing %.1f ns\n", c - b,
                m - c);
    std::printf("cost of the cycle statistics:   %8.1f ns per scan (%.2fx the bare scan)\n", m - b,
                m / b);
    std::printf("scans counted: %llu\n", static_cast<unsigned long long>(stats.count));
    return 0;
}
