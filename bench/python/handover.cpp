// The Python hand-over on the real platform: a probe application with one PYTHON_EVAL instance,
// linked with the whole runtime and the Linux port, and a worker thread that answers every request
// at once. For each request the program raises SUBMIT, waits for DONE, lowers SUBMIT for one scan
// and raises it again; the round trip is counted in scans from the scan of the rising edge to the
// scan that sees DONE, over a 20 ms and a 1 ms tick.
//
//   bench_python_handover [--quick]     (--quick: 100 requests per tick instead of 1000)
//
// Next to the scan counts it times, in microseconds, the hand-over to the worker (the end of the
// program in the scan that queued a request, to the worker holding the text) against a reference
// measured at the same time: the wake-up of a thread blocked on a platform semaphore released by
// another thread, which is the floor of that hand-over. A thread that has slept longer wakes
// later, so the reference's waiter sleeps as long as the worker does between two hand-overs (one
// request every kScansPerRequest scans), and its releases fall half a tick away from the scans.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "application/library_blocks.h"
#include "bench/clock.h"
#include "debugger/plc_debugger.h"
#include "platform/platform.h"
#include "python/internal.h"
#include "python/py_ext.h"
#include "runtime/plc_main.h"
#include "variables/plc_variables.h"

namespace {

constexpr uint32_t kMaxRequests = 1000;
constexpr uint32_t kScansPerRequest = 3;  // raise SUBMIT, see DONE, lower SUBMIT

using bench::monotonic_ns;

// ---- The probe application --------------------------------------------------------------------

PYTHON_EVAL RES0__EVAL0;

enum class Step { raise, await_done, lower };

// Written by the PLC thread; read by the main thread once the runtime has stopped, or through
// the atomic count while it runs.
Step step = Step::raise;
uint32_t requests_wanted = 0;
uint32_t edge_tick = 0;
uint32_t round_trip_scans[kMaxRequests];
int64_t queued_at_ns[kMaxRequests];  // end of the program in the scan that queued the request
uint32_t scans_without_lock = 0;
std::atomic<uint32_t> completed{0};

// Written by the worker thread.
int64_t called_at_ns[kMaxRequests];  // the worker called PythonIterator for this request
int64_t received_at_ns[kMaxRequests];
std::atomic<uint32_t> received{0};

void run_program() {
    uint32_t done_count = completed.load(std::memory_order_relaxed);
    if ((plc::python_bridge_state() & BRIDGE_PLC_OWNS_LOCK) == 0) ++scans_without_lock;
    if (done_count >= requests_wanted) return;
    uint32_t tick = __tick;
    switch (step) {
        case Step::raise:
            plc::cell_set(RES0__EVAL0.SUBMIT, IEC_BOOL{1});
            edge_tick = tick;
            step = Step::await_done;
            break;
        case Step::await_done:
            break;
        case Step::lower:
            plc::cell_set(RES0__EVAL0.SUBMIT, IEC_BOOL{0});
            step = Step::raise;
            break;
    }
    PYTHON_EVAL_body__(&RES0__EVAL0);
    if (plc::cell_get(RES0__EVAL0.PHASE) == EVAL_QUEUED && step == Step::await_done &&
        queued_at_ns[done_count] == 0) {
        queued_at_ns[done_count] = monotonic_ns();
    }
    if (step == Step::await_done && plc::cell_true(RES0__EVAL0.DONE)) {
        round_trip_scans[done_count] = tick - edge_tick;
        step = Step::lower;
        completed.store(done_count + 1, std::memory_order_release);
    }
}

}  // namespace

namespace plc {
constexpr dbgvar_desc dbgvardsc[] = {
    {&RES0__EVAL0.SUBMIT, kBaseBOOL},
    {&RES0__EVAL0.DONE, kBaseBOOL},
    {&RES0__EVAL0.REPLY, kBaseSTRING},
};
const uint32_t dbgvardsc_count = std::size(dbgvardsc);
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    PYTHON_EVAL_init__(&RES0__EVAL0, 0);
    plc::cell_set(RES0__EVAL0.SCRIPT, IEC_STRING{4, {'p', 'i', 'n', 'g'}});
}

void config_run__(uint32_t) {
    run_program();
}

}  // extern "C"

// ---- Measurement ------------------------------------------------------------------------------

namespace {

struct Percentiles {
    double p50, p99, max;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.50), at(0.99), values.back()};
}

void worker() {
    const char* reply = nullptr;
    for (;;) {
        void* id = nullptr;
        int64_t called_at = monotonic_ns();
        const char* request = PythonIterator(reply, &id);
        if (request == nullptr) return;
        uint32_t index = received.load(std::memory_order_relaxed);
        if (index < kMaxRequests) {
            received_at_ns[index] = monotonic_ns();
            called_at_ns[index] = called_at;
        }
        received.store(index + 1, std::memory_order_release);
        reply = "pong";
    }
}

// The floor: a thread blocked in sem_wait, woken by sem_release from another thread at
// first_due_ns + k * gap_ns, each time about gap_ns after it began to wait.
std::vector<double> semaphore_wakeups(uint32_t count, int64_t first_due_ns, int64_t gap_ns) {
    plat_sem_t go = plat::sem_create(0);
    plat_sem_t back = plat::sem_create(0);
    std::atomic<int64_t> released_at{0};
    std::vector<double> wakeups;
    std::thread waiter([&] {
        for (uint32_t i = 0; i < count; ++i) {
            plat::sem_release(back);
            plat::sem_wait(go);
            wakeups.push_back(static_cast<double>(monotonic_ns() - released_at.load()) / 1000.0);
        }
    });
    for (uint32_t i = 0; i < count; ++i) {
        plat::sem_wait(back);  // the waiter is about to block
        int64_t due_ns = first_due_ns + int64_t{i} * gap_ns;
        struct ::timespec due;
        due.tv_sec = due_ns / 1000000000;
        due.tv_nsec = due_ns % 1000000000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        released_at.store(monotonic_ns());
        plat::sem_release(go);
    }
    waiter.join();
    plat::sem_close(go);
    plat::sem_close(back);
    return wakeups;
}

struct Run {
    uint32_t requests;
    uint32_t in_one_scan, in_two_scans, in_more_scans, max_scans;
    uint32_t scans_without_lock;
    std::vector<double> handover_us;
    std::vector<double> gap_us;  // the worker's call to the release of its request
    std::vector<double> reference_us;
};

Run measure(uint32_t tick_ms, uint32_t requests) {
    common_ticktime__ = uint64_t{tick_ms} * 1000000;
    step = Step::raise;
    requests_wanted = requests;
    scans_without_lock = 0;
    std::memset(queued_at_ns, 0, sizeof queued_at_ns);
    completed.store(0);
    received.store(0);

    int64_t tick_ns = int64_t{tick_ms} * 1000000;
    int64_t gap_ns = kScansPerRequest * tick_ns;
    std::vector<double> reference_us;
    int64_t started_at = monotonic_ns();
    if (startPLC(0, nullptr) != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        std::exit(1);
    }
    std::thread python(worker);
    std::thread reference([&] {
        reference_us = semaphore_wakeups(requests, started_at + tick_ns / 2 + gap_ns, gap_ns);
    });
    while (completed.load(std::memory_order_acquire) < requests) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms * 10));
    }
    stopPLC();
    python.join();
    reference.join();

    Run run{requests, 0, 0, 0, 0, scans_without_lock, {}, {}, std::move(reference_us)};
    for (uint32_t i = 0; i < requests; ++i) {
        uint32_t scans = round_trip_scans[i];
        run.max_scans = std::max(run.max_scans, scans);
        if (scans <= 1) {
            ++run.in_one_scan;
        } else if (scans == 2) {
            ++run.in_two_scans;
        } else {
            ++run.in_more_scans;
        }
        if (queued_at_ns[i] != 0) {
            run.handover_us.push_back(static_cast<double>(received_at_ns[i] - queued_at_ns[i]) /
                                      1000.0);
            run.gap_us.push_back(static_cast<double>(queued_at_ns[i] - called_at_ns[i]) / 1000.0);
        }
    }
    return run;
}

void report(uint32_t tick_ms, uint32_t requests) {
    Run run = measure(tick_ms, requests);
    auto percent = [&](uint32_t n) { return 100.0 * n / run.requests; };
    std::printf("\nTick %u ms, %u requests\n", tick_ms, run.requests);
    std::printf(
        "  round trip, SUBMIT edge to DONE:  1 scan %6.2f %%   2 scans %6.2f %%   "
        "more %6.2f %%   max %u scans\n",
        percent(run.in_one_scan), percent(run.in_two_scans), percent(run.in_more_scans),
        run.max_scans);
    std::printf("  scans that found the bridge lock taken: %u\n", run.scans_without_lock);
    if (run.handover_us.empty()) return;
    Percentiles p = percentiles(run.handover_us);
    Percentiles floor = percentiles(run.reference_us);
    std::printf(
        "  the worker waited (median, us)     %8.1f between hand-overs; the reference %.1f\n",
        percentiles(run.gap_us).p50, kScansPerRequest * tick_ms * 1000.0);
    std::printf("  hand-over to the worker (us)       p50 %8.1f   p99 %8.1f   max %8.1f\n", p.p50,
                p.p99, p.max);
    std::printf("  semaphore wake-up, same wait (us)  p50 %8.1f   p99 %8.1f   max %8.1f\n",
                floor.p50, floor.p99, floor.max);
    std::printf("  ratio to the semaphore wake-up     p50 %8.2f   p99 %8.2f\n",
                floor.p50 > 0 ? p.p50 / floor.p50 : 0.0, floor.p99 > 0 ? p.p99 / floor.p99 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    uint32_t requests = quick ? 100 : kMaxRequests;
    report(20, requests);
    report(1, requests);
    return 0;
}
