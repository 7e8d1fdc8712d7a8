// Cycle statistics: how late each scan of the PLC thread starts against the timer's schedule, how
// long it runs, and how many expiries of the timer collapsed into its wake-up because the scans
// before it overran. An extension of the module's exported surface (exports/extensions/
// cycle_stats.exports): a host finds these names with dlsym and does without them when they are
// absent.
//
// Concurrency contract:
//   - The PLC thread is the only writer of the figures: after each scan that followed an expiry of
//     the timer (not the final scan of a stop, which follows none) it folds the scan in and
//     publishes the figures under a sequence count that is odd while it rewrites them. It never
//     waits for anybody.
//   - Readers (quenbar_cycle_stats, any thread, any number) copy the figures and retry while the
//     count is odd or has moved, so a read is consistent: every field comes from the same scans.
//   - A reset and a watchdog limit are requests (atomics) that the PLC thread applies at the end
//     of its next measured scan; the reset's count in the figures tells a reader when.
//   - The timer's schedule (first expiry, period), from which lateness and collapsed expiries are
//     reckoned, is recorded by PLC_SetTimer (startPLC, align_tick: one thread at a time) under a
//     sequence count of its own; the PLC thread reads it with a bounded number of tries and keeps
//     the last schedule it read, so it never spins on a writer that was preempted.
//   - The PLC thread keeps sums, not means: a reader divides, the scan does not.
//   - Nothing is allocated and no lock is taken; the figures live in static storage.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// One measured quantity over the scans counted: the last, the smallest, the largest and the
// running mean (no history is kept).
struct quenbar_cycle_measure {
    int64_t last;
    int64_t min;
    int64_t max;
    double mean;
};

struct quenbar_cycle_stats_t {
    uint64_t count;  // scans measured since the module was loaded or the last reset
    quenbar_cycle_measure lateness_ns;  // scan start after the expiry it follows
    quenbar_cycle_measure duration_ns;  // scan start to scan end
    quenbar_cycle_measure collapsed;    // earlier expiries that collapsed into the scan's wake-up
    uint64_t overruns;                  // all collapsed expiries of the scans counted
    uint64_t watchdog_ns;               // the watchdog's limit in force; 0: none
    uint64_t watchdog_count;            // scans counted that ran longer than the limit
    uint32_t last_tick;                 // __tick of the last scan counted
    uint32_t resets;                    // resets applied since the module was loaded
};

// Copies the figures into *out. `size` is sizeof(quenbar_cycle_stats_t) as the caller knows it:
// 1 when copied, 0 (nothing written) when `out` is null or `size` smaller than this structure.
PLC_EXPORT int32_t quenbar_cycle_stats(quenbar_cycle_stats_t* out, uint32_t size);
// Starts the figures afresh with the next measured scan (the watchdog's limit stays).
PLC_EXPORT void quenbar_cycle_stats_reset();
// Counts every scan longer than `limit_ns` and logs it at level 1 ("scan at tick T took U us,
// longer than the watchdog's L us"); 0 switches the watchdog off. Applied from the next scan on.
PLC_EXPORT void quenbar_cycle_watchdog(uint64_t limit_ns);

}  // extern "C"

namespace plc {

// PLC_SetTimer records the schedule it arms: the first expiry `delay_ns` after `armed_at_ns` (the
// monotonic clock read before arming; 0 or less: at once) and the period (0: a single expiry).
void cycle_schedule_armed(int64_t armed_at_ns, int64_t delay_ns, int64_t period_ns);
// The PLC thread, after a scan that followed an expiry: the scan ran from `start_ns` to `end_ns`
// on the monotonic clock, at tick `tick`.
void cycle_scan_measured(int64_t start_ns, int64_t end_ns, uint32_t tick);
// One scan of PlcLoop (PLC_timer_notify), measured when it follows an expiry of the timer.
void measured_scan(bool timer_expired);

}  // namespace plc
