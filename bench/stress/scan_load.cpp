// Scan duration and wake-up latency of the PLC thread, idle and with every host role hammering the
// module, in one run of the runtime:
//
//   bench_stress_scan_load [--period-ms N] [--scans N] [--quick] [--no-retain] [--rt]
//
// Four phases of N scans each (default 10,000 at a 2 ms base tick; --quick: 2,000): idle (no host
// thread); the debugger alone (with a sample to fill in every scan, the PLC thread has work of its
// own that idle scans do not); load (the host roles of tests/stress at once: the debugger
// registering, forcing and sampling; four log writers on all levels and two readers; a Python
// worker with a thread that wakes it; a source of align_tick events); then idle again. The
// program's cells are retained
// (--no-retain: not), so every phase has a retain save about once a second.
// --rt runs the PLC thread at SCHED_FIFO 80, as a host may (PLC_thread is its pthread_t).
//
// How scans are observed: the benchmark links the runtime with the real application (PROGRAM0)
// and wraps, through the linker's --wrap, the first and last hooks of a scan (__retrieve_py_ext,
// right after the clock read and the tick; __publish_py_ext, the scan's last step) to stamp each
// scan's start and end on CLOCK_MONOTONIC (and config_run__ and __publish_debug, for the parts of a
// scan; a scan saved when it handed a save to the retain writer), and PLC_SetTimer to record every
// arming of the tick timer (align_tick re-arms it). Wake-up latency: a scan's start minus the
// expiry that woke it on the schedule in force (the latest arming's first expiry plus whole
// periods; the arming is stamped just before the timer's own clock read, so the latency is
// overstated by that much, under a microsecond). Scan duration: end minus start.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/Res0.h"
#include "bench/clock.h"
#include "debugger/plc_debugger.h"
#include "python/py_ext.h"
#include "runtime/internal/retain.h"
#include "runtime/plc_main.h"
#include "tests/stress/host_roles.h"

namespace {

using bench::monotonic_ns;

constexpr uint32_t kMaxScans = 200000;
// A scan's stamps: start, after __retrieve_py_ext, after config_run__, after __publish_debug, end.
constexpr int kParts = 4;
struct Scan {
    int64_t stamp_ns[kParts + 1];
    bool saved;
};
Scan scans[kMaxScans];
std::atomic<uint32_t> scan_count{0};  // written by the PLC thread only
std::atomic<bool> recording{false};
Scan current{};  // the PLC thread's own

struct Arm {
    int64_t at_ns, delay_ns, period_ns;
};
constexpr uint32_t kMaxArms = 1 << 16;
Arm arms[kMaxArms];
std::atomic<uint32_t> arm_count{0};
std::atomic<uint32_t> arms_published{0};

}  // namespace

extern "C" {

void __real___retrieve_py_ext();
void __real_config_run__(uint32_t tick);
void __real___publish_debug();
void __real___publish_py_ext();
void __real_PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns);

void __wrap___retrieve_py_ext() {
    current.stamp_ns[0] = monotonic_ns();
    current.saved = false;
    __real___retrieve_py_ext();
    current.stamp_ns[1] = monotonic_ns();
}

void __wrap_config_run__(uint32_t tick) {
    __real_config_run__(tick);
    current.stamp_ns[2] = monotonic_ns();
}

void __wrap___publish_debug() {
    uint32_t handed = plc::retain_writer_stats().handed;
    __real___publish_debug();
    current.stamp_ns[3] = monotonic_ns();
    current.saved = plc::retain_writer_stats().handed != handed;
}

void __wrap___publish_py_ext() {
    __real___publish_py_ext();
    current.stamp_ns[kParts] = monotonic_ns();
    if (!recording.load(std::memory_order_acquire)) return;
    uint32_t index = scan_count.load(std::memory_order_relaxed);
    if (index < kMaxScans) scans[index] = current;
    scan_count.store(index + 1, std::memory_order_release);
}

void __wrap_PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns) {
    uint32_t index = arm_count.fetch_add(1, std::memory_order_relaxed);
    if (index < kMaxArms) {
        // As PLC_SetTimer converts them: a delay in 100-ns units (read as signed, below 100 ns at
        // once), a period in whole milliseconds, at least one.
        int64_t delay = std::max<int64_t>(static_cast<int64_t>(delay_ns) / 100 * 100, 0);
        int64_t period =
            period_ns >= 1000000
                ? static_cast<int64_t>(static_cast<int32_t>(period_ns / 1000000)) * 1000000
                : 1000000;
        arms[index] = Arm{monotonic_ns(), delay, period};
        arms_published.fetch_add(1, std::memory_order_release);
    }
    __real_PLC_SetTimer(delay_ns, period_ns);
}

}  // extern "C"

namespace {

struct Settings {
    uint32_t period_ms = 2;
    uint32_t scans = 10000;
    bool retain = true;
    bool rt = false;
};

struct Phase {
    const char* name;
    std::vector<double> latency_us;
    std::vector<double> duration_us;
    std::vector<double> duration_no_save_us;
    std::vector<double> part_us[kParts];  // scans without a save
    uint32_t saves = 0;
};
constexpr const char* kPartNames[kParts] = {"  __retrieve_py_ext", "  config_run__",
                                            "  __publish_debug", "  __publish_py_ext"};

// The expiry that woke a scan starting at `start`: on the latest arming before it, or, when that
// arming's first expiry is still ahead (the wait ended just before the re-arming), on the one
// before.
bool expiry_before(const std::vector<Arm>& sorted, int64_t start, int64_t* expiry) {
    auto after = std::upper_bound(sorted.begin(), sorted.end(), start,
                                  [](int64_t t, const Arm& a) { return t < a.at_ns; });
    for (int back = 0; back < 2 && after != sorted.begin(); ++back) {
        const Arm& arm = *--after;
        int64_t first = arm.at_ns + arm.delay_ns;
        if (first <= start) {
            *expiry = first + (start - first) / arm.period_ns * arm.period_ns;
            return true;
        }
    }
    return false;
}

Phase record(const char* name, const Settings& settings) {
    scan_count.store(0, std::memory_order_relaxed);
    recording.store(true, std::memory_order_release);
    auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(uint64_t{settings.scans} * settings.period_ms * 4 + 10000);
    while (scan_count.load(std::memory_order_acquire) < settings.scans &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    recording.store(false, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * settings.period_ms + 5));

    uint32_t recorded = std::min(scan_count.load(std::memory_order_acquire), kMaxScans);
    std::vector<Arm> sorted(arms, arms + std::min(arms_published.load(), kMaxArms));
    std::sort(sorted.begin(), sorted.end(),
              [](const Arm& a, const Arm& b) { return a.at_ns < b.at_ns; });
    Phase phase{name, {}, {}, {}, {}, 0};
    for (uint32_t k = 0; k < recorded; ++k) {
        const Scan& scan = scans[k];
        double duration = static_cast<double>(scan.stamp_ns[kParts] - scan.stamp_ns[0]) / 1000.0;
        phase.duration_us.push_back(duration);
        if (scan.saved) {
            ++phase.saves;
        } else {
            phase.duration_no_save_us.push_back(duration);
            for (int part = 0; part < kParts; ++part) {
                phase.part_us[part].push_back(
                    static_cast<double>(scan.stamp_ns[part + 1] - scan.stamp_ns[part]) / 1000.0);
            }
        }
        int64_t expiry = 0;
        if (expiry_before(sorted, scan.stamp_ns[0], &expiry)) {
            phase.latency_us.push_back(static_cast<double>(scan.stamp_ns[0] - expiry) / 1000.0);
        }
    }
    return phase;
}

void print_row(const char* what, const char* phase, const stress::Percentiles& p) {
    std::printf("  %-30s %-11s %9.1f %9.1f %9.1f %9.1f\n", what, phase, p.p50, p.p99, p.p999,
                p.max);
}

// CPUs this process may run on (taskset narrows them).
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

stress::Api linked_api() {
    stress::Api api{};
    api.startPLC = startPLC;
    api.stopPLC = stopPLC;
    api.suspendDebug = suspendDebug;
    api.resumeDebug = resumeDebug;
    api.RegisterDebugVariable = RegisterDebugVariable;
    api.ResetDebugVariables = ResetDebugVariables;
    api.GetDebugData = GetDebugData;
    api.FreeDebugData = FreeDebugData;
    api.LogMessage = LogMessage;
    api.GetLogCount = GetLogCount;
    api.GetLogMessage = GetLogMessage;
    api.PythonIterator = PythonIterator;
    api.UnBlockPythonCommands = UnBlockPythonCommands;
    api.align_tick = align_tick;
    api.tick = &__tick;
    api.program = reinterpret_cast<uint8_t*>(&RES0__INSTANCE0);
    api.plc_id = &PLC_ID;
    api.ticktime = &common_ticktime__;
    return api;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            settings.scans = 2000;
        } else if (arg == "--no-retain") {
            settings.retain = false;
        } else if (arg == "--rt") {
            settings.rt = true;
        } else if (arg == "--period-ms" && i + 1 < argc) {
            settings.period_ms = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--scans" && i + 1 < argc) {
            settings.scans = static_cast<uint32_t>(std::max(100, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--period-ms N] [--scans N] [--quick] [--no-retain] [--rt]\n",
                         argv[0]);
            return 2;
        }
    }
    settings.scans = std::min(settings.scans, kMaxScans);

    // The retain files go to a directory of this run's own.
    std::string directory = (std::filesystem::temp_directory_path() / "quenbar-scan-XXXXXX");
    if (mkdtemp(directory.data()) == nullptr || chdir(directory.c_str()) != 0) return 1;

    stress::Api api = linked_api();
    char identity[] = "BE7C4";
    PLC_ID = identity;
    if (settings.retain) stress::mark_cells(api, stress::kFlagRetain);
    common_ticktime__ = uint64_t{settings.period_ms} * 1000000;

    stress::Failures failures;
    stress::Lifecycle lifecycle(api);
    if (lifecycle.start() != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        return 1;
    }
    // The schedule from here on is one the benchmark knows (startPLC's own arming is not seen).
    PLC_SetTimer(common_ticktime__, common_ticktime__);
    bool rt_applied = false;
    if (settings.rt) {
        sched_param param{};
        param.sched_priority = 80;
        rt_applied = pthread_setschedparam(PLC_thread, SCHED_FIFO, &param) == 0;
        if (!rt_applied)
            std::fprintf(stderr, "SCHED_FIFO refused: the PLC thread stays as it is\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<Phase> phases;
    phases.push_back(record("idle", settings));

    // The debugger alone: the PLC thread now fills a sample in every scan and wakes the debugger
    // thread, work it does not do while nobody debugs.
    stress::DebuggerRole debugger(api, lifecycle, failures, stress::DebuggerSettings{});
    debugger.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    phases.push_back(record("debugger", settings));

    stress::LogRoles log(api, failures, stress::LogSettings{});
    stress::PythonRole python(api, lifecycle, failures, true);
    stress::AlignRole align(api, lifecycle, 5);
    log.start();
    python.start();
    align.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    phases.push_back(record("load", settings));
    stress::DebuggerStats d = debugger.stats();
    log.stop();
    stress::LogStats l = log.stats();
    uint64_t wakes = python.wakes();
    uint64_t events = align.events();
    lifecycle.quit();  // the debugger, the waker and the event source end; the worker waits
    debugger.join();
    align.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    phases.push_back(record("idle again", settings));
    lifecycle.stop();
    python.join();

    std::printf(
        "Scan timing: base tick %u ms, %u scans per phase, PLC thread %s, cells %s, %d CPUs\n",
        settings.period_ms, settings.scans, rt_applied ? "SCHED_FIFO 80" : "at the default policy",
        settings.retain ? "retained (a save about once a second)" : "not retained", usable_cpus());
    std::printf("  %-30s %-11s %9s %9s %9s %9s\n", "(us)", "phase", "p50", "p99", "p99.9", "max");
    for (const Phase& phase : phases) {
        print_row("wake-up latency", phase.name, stress::percentiles(phase.latency_us));
    }
    for (const Phase& phase : phases) {
        print_row("scan duration", phase.name, stress::percentiles(phase.duration_us));
    }
    for (const Phase& phase : phases) {
        print_row("scan duration, no save", phase.name,
                  stress::percentiles(phase.duration_no_save_us));
    }
    for (int part = 0; part < kParts; ++part) {
        for (const Phase& phase : phases) {
            print_row(kPartNames[part], phase.name, stress::percentiles(phase.part_us[part]));
        }
    }
    for (const Phase& phase : phases) {
        std::printf("  %-11s %zu scans measured, %u with a retain save\n", phase.name,
                    phase.duration_us.size(), phase.saves);
    }
    // Phases: 0 idle, 1 debugger, 2 load, 3 idle again.
    for (size_t reference : {size_t{0}, size_t{1}}) {
        auto ratio = [&](auto field, double stress::Percentiles::*which) {
            double base = stress::percentiles(phases[reference].*field).*which;
            double load = stress::percentiles(phases[2].*field).*which;
            return base > 0 ? load / base : 0.0;
        };
        std::printf(
            "  load / %s: wake-up latency p99 %.2f, p99.9 %.2f; scan duration p99 %.2f, p99.9 "
            "%.2f (no save: p99 %.2f, p99.9 %.2f); goal: p99.9 within 2x\n",
            phases[reference].name, ratio(&Phase::latency_us, &stress::Percentiles::p99),
            ratio(&Phase::latency_us, &stress::Percentiles::p999),
            ratio(&Phase::duration_us, &stress::Percentiles::p99),
            ratio(&Phase::duration_us, &stress::Percentiles::p999),
            ratio(&Phase::duration_no_save_us, &stress::Percentiles::p99),
            ratio(&Phase::duration_no_save_us, &stress::Percentiles::p999));
    }
    std::printf(
        "  the load: %llu registration changes, %llu samples; %llu log messages written, %llu "
        "read; %llu Python wake-ups; %llu align_tick events; %zu failures seen by the roles\n",
        static_cast<unsigned long long>(d.brackets),
        static_cast<unsigned long long>(d.samples + d.straddled),
        static_cast<unsigned long long>(l.written), static_cast<unsigned long long>(l.read_whole),
        static_cast<unsigned long long>(wakes), static_cast<unsigned long long>(events),
        failures.count());
    for (const std::string& what : failures.kept())
        std::printf("    %s\n", what.c_str());

    PLC_ID = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return failures.count() == 0 ? 0 : 1;
}
