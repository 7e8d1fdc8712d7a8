// Timing of the scan cycle on the real platform: wake-up latency of the PLC thread against the
// timer's ideal schedule, with two references measured in the same run, the drift, and the
// latency of a stop.
//
//   bench_core_timing [--quick] [--load[=N]] [--rounds R]
//
// Each measurement follows one schedule, a first expiry one period after the arm and then one per
// period, and is done three ways:
//   PLC thread     the probe application timestamps the start of every scan; scan k serves the
//                  first expiry after scan k-1 began (its wait consumed every expiry that had
//                  passed by then), and expiries that passed before it started were collapsed;
//   matched floor  a bare loop on a thread that the platform starts like the PLC thread (with its
//                  timer slack), waiting with the PLC thread's primitive (a futex wait until an
//                  absolute CLOCK_MONOTONIC deadline) and timestamping each return, with the same
//                  collapse: the least any thread of this process can get from the kernel;
//   cyclictest     (rt-tests), one thread, the same period and count.
// under two policies:
//   default        the PLC thread and the floor as started (timer slack 1 us); cyclictest
//                  --policy=other, whose slack is the system's default 50 us: for orientation only;
//   SCHED_FIFO 80  all memory locked first (mlockall, as plc-run --realtime does), the PLC thread
//                  and the floor at priority 80, beside cyclictest -p 80 -m (real-time threads
//                  have no timer slack); skipped when the system refuses the priority.
// A missed period is one whose expiry passed with no wake-up of its own, collapsed into a later
// wake-up: a wake-up L late misses L / period (rounded down) periods. cyclictest too skips what
// it missed, so its count comes from its histogram the same way. Each measurement is split into R
// rounds (default 10) in which the three take turns, in an order that rotates, so that a shared
// machine whose load changes during the run weighs on the three alike.
//
// --load runs everything beside `stress-ng --cpu N --io 2 --vm 2 --vm-bytes 256M` (N: the number
// of processors unless given), which the benchmark starts, lets warm up for two seconds and stops
// (stress-ng must be installed: tools/setup test).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/core/probe_app.h"
#include "platform/linux/port.h"
#include "platform/platform.h"
#include "runtime/plc_main.h"

extern char** environ;

namespace {

constexpr int kFifoPriority = 80;

struct Percentiles {
    double p50, p99, p999, max;
};

Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0, 0};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[index];
    };
    return {at(0.50), at(0.99), at(0.999), values.back()};
}

// Latencies in whole microseconds, truncated, as cyclictest's histogram counts them.
std::vector<double> whole_microseconds(std::vector<double> values) {
    for (double& value : values)
        value = std::floor(value);
    return values;
}

double ratio(double ours, double reference) {
    return reference > 0 ? ours / reference : 0.0;
}

struct Samples {
    bool ran = false;
    std::vector<double> latency_us;
    uint64_t missed = 0;
    double worst_drift_us = 0;  // PLC thread only

    void add(const Samples& round) {
        ran = ran || round.ran;
        latency_us.insert(latency_us.end(), round.latency_us.begin(), round.latency_us.end());
        missed += round.missed;
        if (std::fabs(round.worst_drift_us) > std::fabs(worst_drift_us))
            worst_drift_us = round.worst_drift_us;
    }
};

bool set_fifo(pthread_t thread) {
    sched_param parameter{};
    parameter.sched_priority = kFifoPriority;
    return pthread_setschedparam(thread, SCHED_FIFO, &parameter) == 0;
}

// ---- The PLC thread -------------------------------------------------------------------------

Samples measure_plc(uint32_t period_ms, uint32_t count, bool fifo) {
    common_ticktime__ = 3600ull * 1000000000;  // the start's own first expiry stays out of the way
    probe::reset();
    if (startPLC(0, nullptr) != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        std::exit(1);
    }
    if (fifo && !set_fifo(PLC_thread)) {
        std::fprintf(stderr, "SCHED_FIFO %d refused for the PLC thread\n", kFifoPriority);
        std::exit(1);
    }
    int64_t period_ns = int64_t{period_ms} * 1000000;
    // The timer reads the clock inside PLC_SetTimer: an arm that took long (this thread was
    // preempted) is done again, so that the schedule assumed here is at most 10 us early.
    int64_t armed_at;
    do {
        armed_at = probe::monotonic_ns();
        PLC_SetTimer(static_cast<uint64_t>(period_ns), static_cast<uint64_t>(period_ns));
    } while (probe::monotonic_ns() - armed_at > 10000);
    // This thread sleeps through the measurement, as it does while the floor runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(uint64_t{period_ms} * count));
    while (probe::scans() < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms * 10));
    }
    stopPLC();

    Samples run;
    run.ran = true;
    for (uint32_t k = 0; k < count; ++k) {
        int64_t since_arm = probe::scan_start_ns(k) - armed_at;
        int64_t served = k == 0 ? 1 : (probe::scan_start_ns(k - 1) - armed_at) / period_ns + 1;
        run.latency_us.push_back(static_cast<double>(since_arm - served * period_ns) / 1000.0);
        run.missed += static_cast<uint64_t>(std::max<int64_t>(0, since_arm / period_ns - served));
    }
    auto median_of = [](std::vector<double> part) {
        std::sort(part.begin(), part.end());
        return part[part.size() / 2];
    };
    size_t window = std::min<size_t>(100, count / 2);
    run.worst_drift_us = median_of({run.latency_us.end() - window, run.latency_us.end()}) -
                         median_of({run.latency_us.begin(), run.latency_us.begin() + window});
    return run;
}

// ---- The matched floor ----------------------------------------------------------------------

struct FloorJob {
    int64_t period_ns;
    uint32_t count;
    bool fifo;
    bool fifo_refused = false;
    std::vector<double> latency_us;
    uint64_t missed = 0;
};

uint32_t floor_loop(void* raw) {
    FloorJob& job = *static_cast<FloorJob*>(raw);
    if (job.fifo && !set_fifo(pthread_self())) {
        job.fifo_refused = true;
        return 0;
    }
    std::atomic<uint32_t> word{0};  // never changes: every wait ends at its deadline
    int64_t due = plat::port::monotonic_ns() + job.period_ns;
    for (uint32_t k = 0; k < job.count; ++k) {
        int64_t now;
        while ((now = plat::port::monotonic_ns()) < due)
            plat::port::futex_wait_until(&word, 0, due);
        job.latency_us.push_back(static_cast<double>(now - due) / 1000.0);
        int64_t passed = (now - due) / job.period_ns;  // later expiries that passed meanwhile
        job.missed += static_cast<uint64_t>(passed);
        due += (passed + 1) * job.period_ns;
    }
    return 0;
}

Samples measure_floor(uint32_t period_ms, uint32_t count, bool fifo) {
    FloorJob job{int64_t{period_ms} * 1000000, count, fifo, false, {}, 0};
    job.latency_us.reserve(count);
    // The timer slack that the platform gives the PLC thread comes with a resolution request.
    plat::time_begin_period(1);
    plat_thread_t thread;
    if (!plat::thread_create(&thread, floor_loop, &job)) {
        std::fprintf(stderr, "cannot start the floor's thread\n");
        std::exit(1);
    }
    plat::thread_join(thread);
    plat::thread_close(thread);
    plat::time_end_period(1);
    if (job.fifo_refused) {
        std::fprintf(stderr, "SCHED_FIFO %d refused for the floor's thread\n", kFifoPriority);
        std::exit(1);
    }
    Samples run;
    run.ran = true;
    run.latency_us = std::move(job.latency_us);
    run.missed = job.missed;
    return run;
}

// ---- cyclictest -----------------------------------------------------------------------------

bool cyclictest_installed() {
    return std::system("command -v cyclictest >/dev/null 2>&1") == 0;
}

// One thread, the same period and count; latencies from its histogram (1 us buckets, up to
// 100 ms; an overflow counts as 100 ms, so its missed periods are a lower bound).
Samples measure_cyclictest(uint32_t period_ms, uint32_t count, bool fifo) {
    Samples run;
    constexpr unsigned long kHistogramUs = 100000;
    std::string command =
        std::string("cyclictest -q -t1 ") +
        (fifo ? "-p " + std::to_string(kFifoPriority) + " -m" : "--policy=other") + " -h " +
        std::to_string(kHistogramUs) + " -i " + std::to_string(period_ms * 1000) + " -l " +
        std::to_string(count) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    unsigned long period_us = period_ms * 1000ul;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        unsigned long bucket = 0;
        unsigned long hits = 0;
        if (line[0] != '#' && std::sscanf(line, "%lu %lu", &bucket, &hits) == 2) {
            run.latency_us.insert(run.latency_us.end(), hits, static_cast<double>(bucket));
            run.missed += hits * (bucket / period_us);
        } else if (std::sscanf(line, "# Histogram Overflows: %lu", &hits) == 1) {
            run.latency_us.insert(run.latency_us.end(), hits, static_cast<double>(kHistogramUs));
            run.missed += hits * (kHistogramUs / period_us);
        }
    }
    pclose(pipe);
    run.ran = !run.latency_us.empty();
    return run;
}

// ---- One period under one policy ------------------------------------------------------------

void print_row(const char* what, const Samples& samples) {
    Percentiles p = percentiles(samples.latency_us);
    std::printf("  %-30s %9.1f %9.1f %9.1f %9.1f %8" PRIu64 "\n", what, p.p50, p.p99, p.p999, p.max,
                samples.missed);
}

void report_wakeups(uint32_t period_ms, uint32_t count, uint32_t rounds, bool fifo,
                    bool with_cyclictest) {
    Samples plc, floor, cyclictest;
    uint32_t per_round = std::max<uint32_t>(count / rounds, 20);
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
                case 0:
                    plc.add(measure_plc(period_ms, per_round, fifo));
                    break;
                case 1:
                    floor.add(measure_floor(period_ms, per_round, fifo));
                    break;
                default:
                    if (with_cyclictest)
                        cyclictest.add(measure_cyclictest(period_ms, per_round, fifo));
                    break;
            }
        }
    }

    std::printf("\n%s, period %u ms, %u rounds of %u periods (us)\n",
                fifo ? "SCHED_FIFO 80, memory locked" : "Default policy", period_ms, rounds,
                per_round);
    std::printf("  %-30s %9s %9s %9s %9s %8s\n", "", "p50", "p99", "p99.9", "max", "missed");
    print_row("PLC thread", plc);
    print_row("matched floor (bare wait loop)", floor);
    const char* reference_name = fifo ? "cyclictest -p 80 -m" : "cyclictest --policy=other";
    if (cyclictest.ran) print_row(reference_name, cyclictest);

    Percentiles ours = percentiles(plc.latency_us);
    std::printf("  p99 PLC thread / matched floor: %.2f\n",
                ratio(ours.p99, percentiles(floor.latency_us).p99));
    if (cyclictest.ran) {
        // cyclictest counts whole microseconds; the PLC thread's latencies are cut the same way.
        double whole = percentiles(whole_microseconds(plc.latency_us)).p99;
        std::printf("  p99 PLC thread / %s: %.2f (whole microseconds)%s\n", reference_name,
                    ratio(whole, percentiles(cyclictest.latency_us).p99),
                    fifo ? "" : "; its timer slack is 50 us, the PLC thread's 1 us");
        std::printf("  missed periods, PLC thread - cyclictest: %+" PRId64 "\n",
                    static_cast<int64_t>(plc.missed) - static_cast<int64_t>(cyclictest.missed));
    } else if (!with_cyclictest) {
        std::printf("  (cyclictest not installed: tools/setup test installs rt-tests)\n");
    }
    std::printf(
        "  drift within a round (median lateness, last 100 scans - first 100), worst "
        "round: %.1f us\n",
        plc.worst_drift_us);
}

// ---- Stop latency ---------------------------------------------------------------------------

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
    std::printf("\nStop latency, %u start/stop cycles at 20 ms (us)\n", cycles);
    std::printf("  %-36s %9s %9s %9s %9s\n", "", "p50", "p99", "p99.9", "max");
    auto row = [](const char* what, const std::vector<double>& values) {
        Percentiles p = percentiles(values);
        std::printf("  %-36s %9.1f %9.1f %9.1f %9.1f\n", what, p.p50, p.p99, p.p999, p.max);
    };
    row("stopPLC called -> final scan starts", to_final_scan_us);
    row("stopPLC, less the final scan's body", stop_us);
}

// ---- The load -------------------------------------------------------------------------------

pid_t load_pid = 0;

void stop_load() {
    if (load_pid <= 0) return;
    kill(load_pid, SIGTERM);  // stress-ng stops its workers and exits
    int status = 0;
    waitpid(load_pid, &status, 0);
    load_pid = 0;
}

void stop_load_on_signal(int number) {
    stop_load();
    signal(number, SIG_DFL);
    raise(number);
}

// Starts stress-ng, stopped by stop_load() (also at exit and on SIGINT or SIGTERM); it gives up by
// itself after `timeout_s`, should this program die without stopping it.
bool start_load(unsigned cpus, unsigned timeout_s) {
    if (std::system("command -v stress-ng >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "--load: stress-ng is not installed (tools/setup test installs it)\n");
        return false;
    }
    std::vector<std::string> args = {"stress-ng",
                                     "--cpu",
                                     std::to_string(cpus),
                                     "--io",
                                     "2",
                                     "--vm",
                                     "2",
                                     "--vm-bytes",
                                     "256M",
                                     "--timeout",
                                     std::to_string(timeout_s) + "s",
                                     "--quiet"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int error = posix_spawnp(&load_pid, "stress-ng", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        std::fprintf(stderr, "--load: cannot start stress-ng: %s\n", std::strerror(error));
        load_pid = 0;
        return false;
    }
    std::atexit(stop_load);
    signal(SIGINT, stop_load_on_signal);
    signal(SIGTERM, stop_load_on_signal);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let every worker get going
    int status = 0;
    if (waitpid(load_pid, &status, WNOHANG) == load_pid) {
        std::fprintf(stderr, "--load: stress-ng ended at once (status %d)\n", status);
        load_pid = 0;
        return false;
    }
    std::printf("Load: stress-ng --cpu %u --io 2 --vm 2 --vm-bytes 256M (pid %d)\n", cpus,
                static_cast<int>(load_pid));
    return true;
}

bool fifo_allowed() {
    bool allowed = false;
    std::thread probe([&] { allowed = set_fifo(pthread_self()); });
    probe.join();
    return allowed;
}

bool parse_count(const char* text, unsigned& out) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 10000) return false;
    out = static_cast<unsigned>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool load = false;
    unsigned load_cpus = std::max(1u, std::thread::hardware_concurrency());
    unsigned rounds = 10;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--load") {
            load = true;
        } else if (arg.rfind("--load=", 0) == 0 && parse_count(argv[i] + 7, load_cpus)) {
            load = true;
        } else if (arg == "--rounds" && i + 1 < argc && parse_count(argv[i + 1], rounds)) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--load[=N]] [--rounds R]\n", argv[0]);
            return 2;
        }
    }
    uint32_t fast_count = quick ? 1000 : 10000;
    uint32_t slow_count = quick ? 100 : 1000;
    uint32_t stop_cycles = quick ? 20 : 100;

    bool fifo = fifo_allowed();
    if (load) {
        // Three measurements of both periods under each policy, the stops, and a margin.
        double seconds = (fifo ? 2 : 1) * 3 * (fast_count * 0.001 + slow_count * 0.020) +
                         stop_cycles * 0.05 + 120;
        if (!start_load(load_cpus, static_cast<unsigned>(seconds))) return 1;
    }
    bool with_cyclictest = cyclictest_installed();

    report_wakeups(1, fast_count, rounds, false, with_cyclictest);
    report_wakeups(20, slow_count, rounds, false, with_cyclictest);
    if (fifo) {
        if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
            std::printf("\n(mlockall failed: %s; the FIFO measurements run unlocked)\n",
                        std::strerror(errno));
        }
        report_wakeups(1, fast_count, rounds, true, with_cyclictest);
        report_wakeups(20, slow_count, rounds, true, with_cyclictest);
        munlockall();
    } else {
        std::printf("\n(SCHED_FIFO %d not allowed here: the real-time measurements are skipped)\n",
                    kFifoPriority);
    }
    report_stops(stop_cycles);
    stop_load();
    return 0;
}
