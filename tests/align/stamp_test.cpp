// align_tick on a host thread while the PLC thread scans every millisecond on the real platform:
// the tick and the start time of the tick that an alignment uses come from one and the same scan,
// and the PLC thread never waits for it.
//
// The test is linked with --wrap=PLC_SetTimer and --wrap=PLC_GetTime: align.cpp's calls come to the
// wrappers below, which record the arm without arming (the tick keeps its schedule) and record the
// clock reading. In the short-event mode the period handed to the timer is next_tick and the delay
// next_tick - since_tick, so the reading minus their difference is the tick start that the
// alignment used, and last_tick is its tick: both must be what that scan stamped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/internal/align.h"
#include "runtime/plc_main.h"

namespace {

constexpr uint64_t kTickNs = 1000000;
constexpr int64_t kTsync = 100000;  // shorter than the tick: the short-event mode
constexpr int64_t kFreqCorr = (kTsync - static_cast<int64_t>(kTickNs % kTsync)) % kTsync;
constexpr uint32_t kTicks = 1 << 16;  // scans recorded, more than the test runs

// What each scan stamped, written by the PLC thread in config_run__.
std::atomic<uint32_t> stamped_tick[kTicks];
std::atomic<int64_t> stamped_ns[kTicks];

// Written by the wrappers, which only align_tick calls, on the test's thread.
plc::timespec last_reading = {0, 0};
uint64_t last_delay_ns = 0;
uint64_t last_period_ns = 0;
int arms = 0;

int64_t ns_of(const plc::timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

extern "C" {

void __real_PLC_GetTime(plc::timespec* now);
void __wrap_PLC_GetTime(plc::timespec* now) {
    __real_PLC_GetTime(now);
    last_reading = *now;
}
void __wrap_PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns) {
    last_delay_ns = delay_ns;
    last_period_ns = period_ns;
    ++arms;
}

uint64_t common_ticktime__ = kTickNs;
uint32_t greatest_tick_count__ = 0;

void config_init__() {}
void config_run__(uint32_t tick) {
    // The PLC thread reads its own stamp.
    stamped_ns[tick % kTicks].store(ns_of(__CURRENT_TIME), std::memory_order_relaxed);
    stamped_tick[tick % kTicks].store(tick, std::memory_order_release);
}

}  // extern "C"

namespace {

// The stamp that scan `tick` recorded, once config_run__ has run (the scan runs it just after it
// stamps the tick; the host may look before that).
int64_t stamp_of(uint32_t tick) {
    while (stamped_tick[tick % kTicks].load(std::memory_order_acquire) != tick) {
    }
    return stamped_ns[tick % kTicks].load(std::memory_order_relaxed);
}

TEST(AlignStamp, TickAndTickStartComeFromOneScan) {
    for (auto& t : stamped_tick)
        t.store(UINT32_MAX, std::memory_order_relaxed);
    const plc::align_state short_event = {-2, {0, 0}, kTsync, 0, kFreqCorr, 0};
    ASSERT_EQ(startPLC(0, nullptr), 0);

    // A second of alignments back to back: a torn read (the tick of one scan, the time of
    // another) would show as a tick start that the scan did not stamp.
    long alignments = 0;
    long mismatches = 0;
    uint32_t first_tick = 0;
    uint32_t tick = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        plc::set_align_state(short_event);  // last_tick 0: every call after the first scan aligns
        int arms_before = arms;
        align_tick(0);
        if (arms == arms_before) continue;  // no scan yet (tick 0)
        tick = plc::get_align_state().last_tick;
        if (alignments++ == 0) first_tick = tick;
        auto since_tick = static_cast<int64_t>(last_period_ns - last_delay_ns);
        if (stamp_of(tick) != ns_of(last_reading) - since_tick) ++mismatches;
    }
    EXPECT_EQ(stopPLC(), 1);

    EXPECT_EQ(mismatches, 0) << "of " << alignments << " alignments over ticks " << first_tick
                             << " to " << tick;
    EXPECT_GT(tick - first_tick, 100u);  // the PLC scanned all the while
}

}  // namespace
