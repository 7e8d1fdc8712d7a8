// The debug pass of one scan (__publish_debug) over a synthetic table of 10,000 registered entries
// of mixed kinds, against the floor: a plain loop that copies the same values into a buffer. And a
// debugger thread looping GetDebugData/FreeDebugData against the real runtime at a 1 ms tick: the
// fraction of scans that produced a sample.
//
//   bench_debugger_publish [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"
#include "variables/plc_variables.h"

namespace {

constexpr int kKinds = 5;
constexpr int kPerKind = 2000;
constexpr int kEntries = kKinds * kPerKind;

// The cells: BOOL and UINT value_cells, STRING value_cells of 10 characters, LREAL ref_cells and
// DINT ref_cells of outputs, interleaved in the table.
value_cell<IEC_BOOL> bools[kPerKind];
value_cell<IEC_UINT> uints[kPerKind];
value_cell<IEC_STRING> strings[kPerKind];
IEC_LREAL lreal_values[kPerKind];
ref_cell<IEC_LREAL> lreals[kPerKind];
IEC_DINT dint_values[kPerKind];
ref_cell<IEC_DINT> outputs[kPerKind];

constexpr void* address_of(int entry) {
    int i = entry / kKinds;
    switch (entry % kKinds) {
        case 0:
            return &bools[i];
        case 1:
            return &uints[i];
        case 2:
            return &strings[i];
        case 3:
            return &lreals[i];
        default:
            return &outputs[i];
    }
}

constexpr int32_t code_of(int entry) {
    constexpr int32_t codes[kKinds] = {kBaseBOOL, kBaseUINT, kBaseSTRING, 20 + kBaseLREAL,
                                       40 + kBaseDINT};
    return codes[entry % kKinds];
}

}  // namespace

// 10,000 table entries, one per expansion of __COUNTER__.
#define ENTRY_AT(n) {address_of((n)-kFirstCounter - 1), code_of((n)-kFirstCounter - 1)},
#define ENTRY_WITH(n) ENTRY_AT(n)
#define E ENTRY_WITH(__COUNTER__)
#define E10 E E E E E E E E E E
#define E100 E10 E10 E10 E10 E10 E10 E10 E10 E10 E10
#define E1000 E100 E100 E100 E100 E100 E100 E100 E100 E100 E100
#define E10000 E1000 E1000 E1000 E1000 E1000 E1000 E1000 E1000 E1000 E1000

namespace plc {
constexpr int kFirstCounter = __COUNTER__;
constexpr dbgvar_desc dbgvardsc[] = {E10000};
static_assert(sizeof(dbgvardsc) / sizeof(dbgvardsc[0]) == kEntries);
const uint32_t dbgvardsc_count = kEntries;
}  // namespace plc
using plc::kFirstCounter;

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)

extern "C" {
uint64_t common_ticktime__ = 1000000;
uint32_t greatest_tick_count__ = 0;
std::atomic<uint32_t> scans{0};

void config_init__() {
    for (int i = 0; i < kPerKind; ++i) {
        strings[i].value.len = 10;
        std::memset(strings[i].value.body, 'a' + i % 26, 10);
        lreals[i].value = &lreal_values[i];
        outputs[i].value = &dint_values[i];
    }
}
void config_run__(uint32_t) {
    scans.fetch_add(1, std::memory_order_relaxed);
}
}

namespace {

// Starts the runtime (no scan for a long time: the benchmark runs the debug pass itself) with every
// entry registered.
void start_with_everything_registered(uint64_t ticktime) {
    common_ticktime__ = ticktime;
    if (startPLC(0, nullptr) != 0) std::abort();
    suspendDebug(0);
    for (uint32_t i = 0; i < kEntries; ++i)
        RegisterDebugVariable(i, nullptr);
    resumeDebug();
}

void PublishDebug(benchmark::State& state) {
    start_with_everything_registered(3600ull * 1000000000);
    uint32_t size = 0;
    for (auto _ : state) {
        FreeDebugData();
        __publish_debug();
        uint32_t tick = 0;
        void* buffer = nullptr;
        GetDebugData(&tick, &size, &buffer);
        benchmark::DoNotOptimize(buffer);
    }
    stopPLC();
    state.counters["sample_bytes"] = size;
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(PublishDebug)->Unit(benchmark::kMicrosecond);

// The floor: the same values copied into a buffer by a plain loop over the entries in table
// order, each one's address and byte count known in advance.
void Floor(benchmark::State& state) {
    config_init__();
    struct Copy {
        const void* from;
        uint32_t count;
    };
    static Copy copies[kEntries];
    for (int entry = 0; entry < kEntries; ++entry) {
        int i = entry / kKinds;
        switch (entry % kKinds) {
            case 0:
                copies[entry] = {&bools[i].value, 1};
                break;
            case 1:
                copies[entry] = {&uints[i].value, 2};
                break;
            case 2:
                copies[entry] = {&strings[i].value, strings[i].value.len + 1u};
                break;
            case 3:
                copies[entry] = {lreals[i].value, 8};
                break;
            default:
                copies[entry] = {outputs[i].value, 4};
                break;
        }
    }
    static uint8_t buffer[sizeof(debug_buffer)];
    for (auto _ : state) {
        uint8_t* at = buffer;
        for (const Copy& copy : copies) {
            std::memcpy(at, copy.from, copy.count);
            at += copy.count;
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(Floor)->Unit(benchmark::kMicrosecond);

// Fraction of scans at a 1 ms tick that produced a sample for a debugger thread that takes them in
// a loop.
void report_sampling() {
    start_with_everything_registered(1000000);
    std::atomic<uint32_t> samples{0};
    std::thread debugger([&] {
        for (;;) {
            uint32_t tick = 0;
            uint32_t size = 0;
            void* buffer = nullptr;
            if (GetDebugData(&tick, &size, &buffer) != 0 || size == 0) return;
            samples.fetch_add(1, std::memory_order_relaxed);
            FreeDebugData();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint32_t first_scans = scans.load();
    uint32_t first_samples = samples.load();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    uint32_t scanned = scans.load() - first_scans;
    uint32_t sampled = samples.load() - first_samples;
    stopPLC();
    debugger.join();
    std::printf(
        "\nDebugger thread at a 1 ms tick, %d registered entries, 5 s: %u scans, %u samples "
        "(%.2f%% of scans sampled)\n",
        kEntries, scanned, sampled, 100.0 * sampled / scanned);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report_sampling();
    return 0;
}
