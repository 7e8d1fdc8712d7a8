// What retain saves cost the PLC thread in a real run at a 1 ms tick: the runtime on the real
// platform with the retain test application (six retained values, 144 bytes), each scan observed
// through the linker's --wrap of two hooks, config_run__ (the scan's start, right after the clock
// read and the tick) and __publish_debug (the scan's walk with the save's steps): a scan saved when
// it handed a save to the retain writer or, without the writer, when ValidateRetainBuffer (also
// wrapped) found a file open. The wrapped config_run__ also reads every retained value, as a
// program reads its variables, so their values are in the cache in every scan.
//
// Four phases of the same length: the writer with an idle disk, the writer under
// `stress-ng --io 4 --hdd 2` (started in the retain files' directory and stopped by this program,
// when stress-ng is installed), then the same two with the saves in the scan (the writer not
// started), the reference for what the writer takes off the PLC thread.
//
// Per phase: the publish step's cost in saving scans and in scans without a save, against the
// reference of a scan without a save plus the capture's copy. The copy is timed alone in a loop
// (everything in the cache: its floor) and in the run, once a second in a scan half a second from
// the saves, so its code runs as seldom as a save's (as a save, it finds its code and branch
// history cold), into a buffer that every scan keeps in the cache as the writer's image is. Then
// the wake-up lateness of each scan against the first timer expiry after the previous scan began
// (the schedule is armed by this program right after the start, stamped just before), the scans
// that started more than a period late and the periods missed, and of those the ones right after a
// saving scan that was still running when the next expiry came (caused by the save); the writer's
// saves and how far behind it fell (the most ticks from a save's scan to the end of its writing).
#include "bench/retain/stall.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/clock.h"
#include "runtime/internal/retain.h"
#include "runtime/plc_main.h"
#include "tests/retain/retain_app.h"
#include "variables/shared_memory.h"

extern char** environ;

namespace {

using bench::monotonic_ns;

constexpr uint32_t kMaxScans = 1 << 20;
struct Scan {
    int64_t start_ns;    // config_run__ entered
    int64_t publish_ns;  // __publish_debug entered
    int64_t end_ns;      // __publish_debug left
    int64_t copy_ns;     // the capture's copy alone, timed in this scan; -1 in the others
    bool saved;
};
Scan scans[kMaxScans];
std::atomic<uint32_t> scan_count{0};  // stored by the PLC thread only
std::atomic<bool> recording{false};
Scan current{};
bool saved_in_place = false;

// The retained values, where the walks find them, and their sizes, in table order.
struct Value {
    const void* from;
    uint32_t size;
};
std::vector<Value> retained;
uint8_t copied[256];
uint32_t scans_to_copy = 500;

// The capture's copy, by hand: the same values into a buffer, whole words where aligned.
void copy_retained() {
    uint32_t offset = 0;
    for (const Value& value : retained) {
        plc::shared_read(copied + offset, value.from, value.size);
        offset += value.size;
    }
    asm volatile("" : : "r"(copied) : "memory");
}

}  // namespace

extern "C" {

void __real_config_run__(uint32_t tick);
void __real___publish_debug();
void __real_ValidateRetainBuffer();

void __wrap_config_run__(uint32_t tick) {
    current.start_ns = monotonic_ns();
    __real_config_run__(tick);
    retain_app::Values values = retain_app::current();
    asm volatile("" : : "r"(&values) : "memory");
    // The copy's buffer is kept in the cache as the writer's image is (a store to each line in
    // every scan).
    for (size_t at = 0; at < sizeof copied; at += 64) {
        volatile uint8_t* line = copied + at;
        *line = *line;
    }
    current.copy_ns = -1;
    if (--scans_to_copy == 0) {
        scans_to_copy = 1000;
        int64_t begin = monotonic_ns();
        copy_retained();
        current.copy_ns = monotonic_ns() - begin;
    }
}

void __wrap___publish_debug() {
    uint32_t handed = plc::retain_saves_handed();  // the PLC thread's own count: no cache miss
    saved_in_place = false;
    current.publish_ns = monotonic_ns();
    __real___publish_debug();
    current.end_ns = monotonic_ns();
    current.saved = saved_in_place || plc::retain_saves_handed() != handed;
    if (!recording.load(std::memory_order_acquire)) return;
    uint32_t index = scan_count.load(std::memory_order_relaxed);
    if (index < kMaxScans) scans[index] = current;
    scan_count.store(index + 1, std::memory_order_release);
}

void __wrap_ValidateRetainBuffer() {
    if (retain_buffer != nullptr) saved_in_place = true;
    __real_ValidateRetainBuffer();
}

}  // extern "C"

namespace {

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

double hot_copy_ns() {
    std::vector<double> samples;
    for (int round = 0; round < 2000; ++round) {
        int64_t begin = monotonic_ns();
        for (int repeat = 0; repeat < 100; ++repeat)
            copy_retained();
        samples.push_back(static_cast<double>(monotonic_ns() - begin) / 100);
    }
    return percentile(samples, 0.5);
}

pid_t start_stress() {
    const char* argv[] = {"stress-ng", "--io", "4", "--hdd", "2", "--quiet", nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, stopped as one
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, "stress-ng", nullptr, &attributes,
                             const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return 0;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // its workers at work
    return pid;
}

void stop_stress(pid_t pid) {
    kill(-pid, SIGTERM);  // stress-ng and its workers: the group this program made
    int status = 0;
    waitpid(pid, &status, 0);
}

struct Phase {
    const char* name;
    bool writer;
    bool stress;
};

void run_phase(const Phase& phase, double seconds, double hot_copy) {
    plc::retain_writer_allowed = phase.writer;
    pid_t stress = 0;
    if (phase.stress) {
        stress = start_stress();
        if (stress == 0) {
            std::printf("\n%s: stress-ng is not installed, skipped\n", phase.name);
            return;
        }
    }
    const int64_t period = 1000000;
    common_ticktime__ = 3600ull * 1000000000;  // the start's own first expiry stays out of the way
    scan_count.store(0);
    if (startPLC(0, nullptr) != 0) {
        std::printf("startPLC failed\n");
        std::exit(1);
    }
    const int64_t armed_at = monotonic_ns();  // expiry k is due k periods after it
    PLC_SetTimer(period, period);
    recording.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recording.store(false, std::memory_order_release);
    plc::RetainWriterStats writer = plc::retain_writer_stats();
    int64_t stop_begin = monotonic_ns();
    stopPLC();
    double stop_ms = static_cast<double>(monotonic_ns() - stop_begin) / 1e6;
    if (stress != 0) stop_stress(stress);

    const uint32_t count = std::min(scan_count.load(std::memory_order_acquire), kMaxScans);
    if (count < 10) {
        std::printf("\n%s: only %u scans\n", phase.name, count);
        return;
    }
    std::vector<double> saving_us, plain_us, copy_us, lateness_us;
    uint32_t late = 0, missed = 0, late_after_save = 0, missed_after_save = 0, saves = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const Scan& scan = scans[n];
        double cost = static_cast<double>(scan.end_ns - scan.publish_ns) / 1000;
        if (scan.saved) {
            saving_us.push_back(cost);
            ++saves;
        } else if (scan.copy_ns < 0) {
            plain_us.push_back(cost);
        } else {
            copy_us.push_back(static_cast<double>(scan.copy_ns) / 1000);
        }
        // The expiry this scan serves: the first one after the previous scan began.
        int64_t k = n == 0 ? 1 : (scans[n - 1].start_ns - armed_at) / period + 1;
        int64_t due = armed_at + k * period;
        int64_t lateness = scan.start_ns - due;
        lateness_us.push_back(static_cast<double>(lateness) / 1000);
        uint32_t lost = lateness > 0 ? static_cast<uint32_t>(lateness / period) : 0;
        bool delayed = lateness > period;
        late += delayed ? 1 : 0;
        missed += lost;
        // Caused by the save: the previous scan saved and was still running at this one's expiry.
        if (n > 0 && scans[n - 1].saved && scans[n - 1].end_ns > due) {
            late_after_save += delayed ? 1 : 0;
            missed_after_save += lost;
        }
    }
    const double plain = percentile(plain_us, 0.5);
    const double saving = percentile(saving_us, 0.5);
    const double copy = percentile(copy_us, 0.5);
    std::printf("\n%s: %u scans in %.1f s, %u saving\n", phase.name, count, seconds, saves);
    std::printf("  publish step, us          %10s %10s %10s %10s\n", "p50", "p99", "p99.9", "max");
    std::printf("  saving scans              %10.2f %10.2f %10.2f %10.2f\n", saving,
                percentile(saving_us, 0.99), percentile(saving_us, 0.999),
                percentile(saving_us, 1.0));
    std::printf("  scans without a save      %10.2f %10.2f %10.2f %10.2f\n", plain,
                percentile(plain_us, 0.99), percentile(plain_us, 0.999), percentile(plain_us, 1.0));
    std::printf("  the capture's copy alone, once a second in the run: p50 %.3f us (%zu times)\n",
                copy, copy_us.size());
    std::printf(
        "  ratio saving / (without a save + the copy): p50 %.2f with the copy as in the run, "
        "%.2f with its floor (%.3f us)\n",
        saving / (plain + copy), saving / (plain + hot_copy / 1000), hot_copy / 1000);
    std::printf("  lateness, us: p50 %.1f, p99 %.1f, p99.9 %.1f, max %.1f\n",
                percentile(lateness_us, 0.5), percentile(lateness_us, 0.99),
                percentile(lateness_us, 0.999), percentile(lateness_us, 1.0));
    std::printf("  scans more than a period late: %u (%u right after a saving scan that overran)\n",
                late, late_after_save);
    std::printf("  periods missed: %u (%u after a saving scan that overran)\n", missed,
                missed_after_save);
    if (phase.writer) {
        std::printf(
            "  writer: %u saves handed, %u written; %u scans found it still writing; furthest "
            "behind %u ticks (%u ms) from a save's scan to the end of its writing\n",
            writer.handed, writer.written, writer.postponed_scans, writer.longest_lag_ticks,
            writer.longest_lag_ticks);
    }
    std::printf("  stopPLC: %.1f ms (the final scan's save on the medium when it returns)\n",
                stop_ms);
}

}  // namespace

namespace retain_bench {

void measure_stalls(double seconds) {
    retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kLevel,
                             retain_app::kText, retain_app::kTotal, retain_app::kSpeed});
    retain_app::program_runs = false;  // the same values in every save: no allocation in a scan
    config_init__();
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        void* real = nullptr;
        uint8_t flags = 0;
        UnpackVar(&plc::dbgvardsc[i], &real, &flags);
        if ((flags & FLAG_RETAIN) != 0)
            retained.push_back({real, plc::type_size(plc::dbgvardsc[i].type_code)});
    }
    double hot_copy = hot_copy_ns();
    std::printf("\nStalls at a 1 ms tick, %.0f s a phase\n", seconds);
    const Phase phases[] = {
        {"writer, idle disk", true, false},
        {"writer, stress-ng --io 4 --hdd 2", true, true},
        {"saves in the scan (reference), idle disk", false, false},
        {"saves in the scan (reference), stress-ng --io 4 --hdd 2", false, true},
    };
    for (const Phase& phase : phases)
        run_phase(phase, seconds, hot_copy);
    plc::retain_writer_allowed = true;
}

}  // namespace retain_bench
