// Start, stop, the PLC thread and the scan cycle.
//
// startPLC and stopPLC run on host threads, never concurrently with each other (the host's
// contract). The PLC thread alone writes __tick, __CURRENT_TIME and PLC_shutdown after the start;
// it waits only on the tick timer and never on a host thread. Stopping is done through the timer:
// closing it makes the PLC thread's wait fail, and the thread runs one final scan with
// PLC_shutdown = 1 before it ends.
#include <clocale>
#include <cstdio>

#include "runtime/lifecycle.h"

#include "io/process_image.h"
#include "platform/platform.h"
#include "runtime/cycle_stats.h"
#include "runtime/faults.h"
#include "runtime/hooks.h"
#include "runtime/internal/lifecycle.h"
#include "runtime/sections.h"
#include "variables/shared_memory.h"

extern "C" {
uint32_t __tick = 0;
plc::timespec __CURRENT_TIME = {0, 0};
int32_t PLC_shutdown = 0;
plat_timer_t PLC_timer = 0;
plat_thread_t PLC_thread{};
}

namespace {

// 1 once the debug side is initialised and the Python bridge's initialisation has been entered.
int32_t init_level = 0;
// startPLC succeeded and stopPLC has not yet run.
bool running = false;
// Odd while the PLC thread rewrites __tick and __CURRENT_TIME (see plc::read_scan_stamp).
std::atomic<uint32_t> scan_stamp_seq{0};

constexpr uint32_t kTimerResolutionMs = 1;

void close_semaphore(plat_sem_t& handle) {
    plat_sem_t sem = plc::shared_load(handle);
    if (sem != 0) plat::sem_close(sem);
}

void close_semaphores() {
    close_semaphore(debug_wait_sem);
    close_semaphore(debug_sem);
    close_semaphore(python_wait_sem);
    close_semaphore(python_sem);
}

// Releases what a failed start created, in the order a stop releases it, and forgets the handles.
void release_failed_start(bool period_requested) {
    plat_timer_t timer = plc::shared_load(PLC_timer);
    if (timer != 0) plat::timer_close(timer);
    close_semaphores();
    if (period_requested) plat::time_end_period(kTimerResolutionMs);
    plc::shared_store(PLC_timer, plat_timer_t{0});
    plc::shared_store(debug_wait_sem, plat_sem_t{0});
    plc::shared_store(debug_sem, plat_sem_t{0});
    plc::shared_store(python_wait_sem, plat_sem_t{0});
    plc::shared_store(python_sem, plat_sem_t{0});
}

bool create_semaphore(plat_sem_t& handle, uint32_t initial_count, const char* failure_format) {
    plat_sem_t sem = plat::sem_create(initial_count);
    plc::shared_store(handle, sem);
    if (sem != 0) return true;
    std::printf(failure_format, static_cast<int>(plat::last_error()));
    return false;
}

}  // namespace

extern "C" {

int32_t startPLC(int32_t argc, char** argv) {
    if (running) return 1;

    std::setlocale(LC_NUMERIC, "C");

    if (!create_semaphore(debug_sem, 1, "startPLC CreateSemaphore debug_sem error: %d\n") ||
        !create_semaphore(debug_wait_sem, 0,
                          "startPLC CreateSemaphore debug_wait_sem error: %d\n") ||
        !create_semaphore(python_sem, 1, "startPLC CreateSemaphore python_sem error: %d\n") ||
        !create_semaphore(python_wait_sem, 0,
                          "startPLC CreateSemaphore python_wait_sem error: %d\n")) {
        release_failed_start(false);
        return 1;
    }

    plat::time_begin_period(kTimerResolutionMs);

    plat_timer_t timer = plat::timer_create();
    plc::shared_store(PLC_timer, timer);
    if (timer == 0) {
        std::printf("CreateWaitableTimer failed (%d)\n", static_cast<int>(plat::last_error()));
        release_failed_start(true);
        return 1;
    }

    if (__init(argc, argv) != 0) {
        __cleanup();
        release_failed_start(true);
        return 1;
    }

    PLC_SetTimer(common_ticktime__, common_ticktime__);

    if (!plat::thread_create(&PLC_thread, PlcLoop, nullptr)) {
        std::printf("startPLC CreateThread error: %d\n", static_cast<int>(plat::last_error()));
        __cleanup();
        release_failed_start(true);
        return 1;
    }

    running = true;
    return 0;
}

int32_t stopPLC() {
    if (!running) return 0;
    running = false;

    plat::timer_close(plc::shared_load(PLC_timer));
    plat::thread_join(PLC_thread);
    __cleanup();
    close_semaphores();
    plat::time_end_period(kTimerResolutionMs);
    return plat::thread_close(PLC_thread) ? 1 : 0;
}

int32_t __init(int32_t argc, char** argv) {
    init_level = 0;
    if (common_ticktime__ == 0) common_ticktime__ = plc::kZeroTicktimeReplacement;
    plc::faults_start();  // this run's faults
    config_init__();
    __init_debug();
    plc::io::image_start();  // from the values just initialised and restored
    init_level = 1;
    return __init_py_ext(argc, argv);
}

void __run() {
    __retrieve_py_ext();
    plc::io::image_scan_begin();  // host writes land, inputs are latched
    config_run__(plc::shared_load(__tick));
    __publish_debug();
    plc::io::image_scan_end();  // outputs and memory published
    __publish_py_ext();
}

void __cleanup() {
    if (init_level > 0) __cleanup_py_ext();
    __cleanup_debug();
}

uint32_t PlcLoop(void*) {
    plc::shared_store(PLC_shutdown, int32_t{0});
    for (;;) {
        // The timer is auto-reset: expiries that passed during a long scan collapse into one.
        bool expired = plat::timer_wait(plc::shared_load(PLC_timer));
        if (!expired) plc::shared_store(PLC_shutdown, int32_t{1});
        plc::measured_scan(expired);
        if (plc::shared_load(PLC_shutdown) != 0) return 0;
    }
}

void PLC_timer_notify() {
    plc::timespec now;
    PLC_GetTime(&now);

    uint32_t tick = plc::shared_load(__tick) + 1;
    if (greatest_tick_count__ != 0) tick %= greatest_tick_count__;

    // A reader that sees any of the new values also sees the odd count stored before them.
    uint32_t seq = scan_stamp_seq.load(std::memory_order_relaxed);
    scan_stamp_seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(__CURRENT_TIME.tv_sec).store(now.tv_sec, std::memory_order_release);
    std::atomic_ref<int32_t>(__CURRENT_TIME.tv_nsec).store(now.tv_nsec, std::memory_order_release);
    std::atomic_ref<uint32_t>(__tick).store(tick, std::memory_order_release);
    scan_stamp_seq.store(seq + 2, std::memory_order_release);

    __run();
}

void PLC_GetTime(plc::timespec* now) {
    int32_t seconds = 0;
    int32_t milliseconds = 0;
    plat::wall_clock(&seconds, &milliseconds);
    now->tv_sec = seconds;
    now->tv_nsec = milliseconds * 1000000;
}

void PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns) {
    // The delay is read as signed and truncated toward zero; below 100 ns it expires at once.
    int64_t first_expiry_100ns = static_cast<int64_t>(delay_ns) / 100;
    int32_t period_ms =
        period_ns >= 1000000 ? static_cast<int32_t>(period_ns / 1000000) : int32_t{1};
    // The schedule as the timer reckons it, from a clock read just before it is armed.
    int64_t armed_at = plat::monotonic_ns();
    if (!plat::timer_set(plc::shared_load(PLC_timer), first_expiry_100ns, period_ms)) {
        std::printf("SetWaitableTimer failed (%d)\n", static_cast<int>(plat::last_error()));
        return;
    }
    plc::cycle_schedule_armed(armed_at, first_expiry_100ns * 100, int64_t{period_ms} * 1000000);
}

int32_t ForceSaveRetainReq() {
    return plc::shared_load(PLC_shutdown);
}

}  // extern "C"

namespace plc {

void measured_scan(bool timer_expired) {
    int64_t start = plat::monotonic_ns();
    PLC_timer_notify();
    // The final scan of a stop follows no expiry: it has no lateness to tell.
    if (timer_expired) cycle_scan_measured(start, plat::monotonic_ns(), shared_load(__tick));
}

void read_scan_stamp(uint32_t* tick, timespec* time) {
    for (;;) {
        uint32_t seq = scan_stamp_seq.load(std::memory_order_acquire);
        if ((seq & 1) != 0) continue;  // the PLC thread is between its three stores
        time->tv_sec =
            std::atomic_ref<int32_t>(__CURRENT_TIME.tv_sec).load(std::memory_order_acquire);
        time->tv_nsec =
            std::atomic_ref<int32_t>(__CURRENT_TIME.tv_nsec).load(std::memory_order_acquire);
        *tick = std::atomic_ref<uint32_t>(__tick).load(std::memory_order_acquire);
        if (scan_stamp_seq.load(std::memory_order_relaxed) == seq) return;
    }
}

}  // namespace plc
