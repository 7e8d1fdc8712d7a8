// Cycle statistics (see cycle_stats.h for the concurrency contract).
#include "runtime/cycle_stats.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/plc_main.h"

namespace {

// One measure as the PLC thread keeps it: the sum stands for the mean, which a reader works out,
// so the scan does no division.
struct Measure {
    int64_t last, min, max, sum;
};

// The figures as the PLC thread keeps and publishes them.
struct Figures {
    uint64_t count;
    Measure lateness, duration, collapsed;
    uint64_t overruns;
    uint64_t watchdog_ns;
    uint64_t watchdog_count;
    uint64_t last_tick;
    uint64_t resets;
};

// Published as whole 64-bit words: each is loaded and stored in one piece on every target, the
// 32-bit one included.
constexpr size_t kWords = sizeof(Figures) / 8;
static_assert(sizeof(Figures) % 8 == 0);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
std::atomic<uint32_t> published_seq{0};
std::atomic<uint64_t> published[kWords];

// Requests of hosts, applied by the PLC thread.
std::atomic<uint32_t> reset_requests{0};
std::atomic<uint64_t> watchdog_request_ns{0};

// The schedule of the timer, recorded by PLC_SetTimer.
std::atomic<uint32_t> schedule_seq{0};
std::atomic<int64_t> schedule_first_ns{0};
std::atomic<int64_t> schedule_period_ns{0};

// The PLC thread's own.
struct Accumulator {
    Figures figures{};
    uint32_t resets_applied = 0;
    // The last schedule read and its arm (the sequence count).
    int64_t first_ns = 0;
    int64_t period_ns = 0;
    uint32_t arm = 0;
    // The expiry the previous scan followed: its arm, index and due time.
    uint32_t arm_of_expiry = 0;
    int64_t expiry_index = -1;
    int64_t expiry_due_ns = 0;
} own;

void fold(Measure& m, int64_t value, bool first) {
    m.last = value;
    if (first || value < m.min) m.min = value;
    if (first || value > m.max) m.max = value;
    m.sum += value;
}

// Reads the schedule with at most a few tries; keeps the last good one otherwise.
void read_schedule() {
    for (int tries = 0; tries < 4; ++tries) {
        uint32_t seq = schedule_seq.load(std::memory_order_acquire);
        if ((seq & 1) != 0) continue;
        int64_t first = schedule_first_ns.load(std::memory_order_acquire);
        int64_t period = schedule_period_ns.load(std::memory_order_acquire);
        if (schedule_seq.load(std::memory_order_relaxed) != seq) continue;
        own.first_ns = first;
        own.period_ns = period;
        own.arm = seq;
        return;
    }
}

void publish() {
    uint64_t words[kWords];
    std::memcpy(words, &own.figures, sizeof words);
    // A reader that sees any new word also sees the odd count stored before it (release on the
    // word, acquire on its load), so its second look at the count tells it to retry.
    uint32_t seq = published_seq.load(std::memory_order_relaxed);
    published_seq.store(seq + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < kWords; ++i)
        published[i].store(words[i], std::memory_order_release);
    published_seq.store(seq + 2, std::memory_order_release);
}

void log_overlong_scan(uint64_t tick, int64_t duration_ns, uint64_t limit_ns) {
    char text[128];
    int size = std::snprintf(text, sizeof text,
                             "scan at tick %" PRIu64 " took %" PRId64
                             " us, longer than the watchdog's %" PRIu64 " us",
                             tick, duration_ns / 1000, limit_ns / 1000);
    if (size > 0) LogMessage(1, text, static_cast<uint32_t>(size));
}

quenbar_cycle_measure to_measure(const Measure& m, uint64_t count) {
    double mean = count > 0 ? static_cast<double>(m.sum) / static_cast<double>(count) : 0.0;
    return quenbar_cycle_measure{m.last, m.min, m.max, mean};
}

}  // namespace

namespace plc {

void cycle_schedule_armed(int64_t armed_at_ns, int64_t delay_ns, int64_t period_ns) {
    uint32_t seq = schedule_seq.load(std::memory_order_relaxed);
    schedule_seq.store(seq + 1, std::memory_order_relaxed);
    schedule_first_ns.store(armed_at_ns + (delay_ns > 0 ? delay_ns : 0), std::memory_order_release);
    schedule_period_ns.store(period_ns, std::memory_order_release);
    schedule_seq.store(seq + 2, std::memory_order_release);
}

void cycle_scan_measured(int64_t start_ns, int64_t end_ns, uint32_t tick) {
    Figures& f = own.figures;
    uint32_t resets = reset_requests.load(std::memory_order_relaxed);
    if (resets != own.resets_applied) {
        own.resets_applied = resets;
        f = Figures{};
        f.resets = resets;
    }
    f.watchdog_ns = watchdog_request_ns.load(std::memory_order_relaxed);

    // The expiry this scan follows: the latest one of the schedule at or before its start.
    read_schedule();
    int64_t lateness = 0;
    int64_t collapsed = 0;
    if (start_ns >= own.first_ns) {
        bool same_arm = own.arm == own.arm_of_expiry && own.expiry_index >= 0;
        int64_t period = own.period_ns;
        int64_t index, due;
        if (same_arm && period > 0 && start_ns >= own.expiry_due_ns + period &&
            start_ns < own.expiry_due_ns + 2 * period) {
            index = own.expiry_index + 1;  // on schedule: no division
            due = own.expiry_due_ns + period;
        } else {
            index = period > 0 ? (start_ns - own.first_ns) / period : 0;
            due = own.first_ns + index * period;
        }
        lateness = start_ns - due;
        collapsed = index - (same_arm ? own.expiry_index : -1) - 1;
        if (collapsed < 0) collapsed = 0;
        own.arm_of_expiry = own.arm;
        own.expiry_index = index;
        own.expiry_due_ns = due;
    }
    // Otherwise the wake-up came from the schedule that a re-arm has just replaced: no lateness
    // can be told, none is counted.

    int64_t duration = end_ns - start_ns;
    bool first = ++f.count == 1;
    fold(f.lateness, lateness, first);
    fold(f.duration, duration, first);
    fold(f.collapsed, collapsed, first);
    f.overruns += static_cast<uint64_t>(collapsed);
    f.last_tick = tick;
    if (f.watchdog_ns > 0 && static_cast<uint64_t>(duration) > f.watchdog_ns) {
        ++f.watchdog_count;
        log_overlong_scan(tick, duration, f.watchdog_ns);
    }
    publish();
}

}  // namespace plc

extern "C" {

int32_t quenbar_cycle_stats(quenbar_cycle_stats_t* out, uint32_t size) {
    if (out == nullptr || size < sizeof(quenbar_cycle_stats_t)) return 0;
    uint64_t words[kWords];
    int tries = 0;
    for (;;) {
        uint32_t seq = published_seq.load(std::memory_order_acquire);
        if ((seq & 1) != 0) {  // the PLC thread is between its stores: a few ns
            if (++tries % 64 == 0) std::this_thread::yield();
            continue;
        }
        for (size_t i = 0; i < kWords; ++i)
            words[i] = published[i].load(std::memory_order_acquire);
        if (published_seq.load(std::memory_order_relaxed) == seq) break;
    }
    Figures f;
    std::memcpy(&f, words, sizeof f);
    *out = quenbar_cycle_stats_t{f.count,
                                 to_measure(f.lateness, f.count),
                                 to_measure(f.duration, f.count),
                                 to_measure(f.collapsed, f.count),
                                 f.overruns,
                                 f.watchdog_ns,
                                 f.watchdog_count,
                                 static_cast<uint32_t>(f.last_tick),
                                 static_cast<uint32_t>(f.resets)};
    return 1;
}

void quenbar_cycle_stats_reset() {
    reset_requests.fetch_add(1, std::memory_order_relaxed);
}

void quenbar_cycle_watchdog(uint64_t limit_ns) {
    watchdog_request_ns.store(limit_ns, std::memory_order_relaxed);
}

}  // extern "C"
