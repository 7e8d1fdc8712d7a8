// The scan of a compute-heavy compiled program (compute.st: loops, REAL math, arrays, function
// block calls) against the same program written by hand in C++, built with the same flags in the
// same run: in the module's generated form (cells, forcing) and as plain C++ on plain floats.
// Before timing, the three are run side by side and must agree.
//
//   bench_compiler_scan [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/compiler/compute_reference.h"
#include "runtime/plc_main.h"

extern "C" {
// The compiled program's record, seen as the bytes of its cells.
extern uint8_t RES0__INSTANCE0[];
}

namespace {

reference::Compute generated_form;
reference::Plain plain;

float compiled_cell(size_t offset) {
    float v;
    std::memcpy(&v, RES0__INSTANCE0 + offset, sizeof v);
    return v;
}

// The compiled record has the generated form's layout: the same cells in the same order.
constexpr size_t kPeak = offsetof(reference::Compute, PEAK);
constexpr size_t kEnergy = offsetof(reference::Compute, ENERGY);
constexpr size_t kSmooth = offsetof(reference::Compute, SMOOTH);

void check_agreement() {
    config_init__();
    reference::init(generated_form);
    reference::init(plain);
    for (uint32_t tick = 1; tick <= 100; ++tick) {
        config_run__(tick);
        reference::body(generated_form);
        reference::body(plain);
    }
    float values[3][3] = {
        {compiled_cell(kPeak), compiled_cell(kEnergy), compiled_cell(kSmooth)},
        {generated_form.PEAK.value, generated_form.ENERGY.value, generated_form.SMOOTH.value},
        {plain.peak, plain.energy, plain.smooth}};
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(values[0][k] - values[1][k]) > 1e-4f ||
            std::fabs(values[0][k] - values[2][k]) > 1e-4f) {
            std::fprintf(stderr, "the three programs disagree: %g %g %g\n", values[0][k],
                         values[1][k], values[2][k]);
            std::exit(1);
        }
    }
}

void BM_CompiledScan(benchmark::State& state) {
    config_init__();
    uint32_t tick = 0;
    for (auto _ : state)
        config_run__(++tick);
}
BENCHMARK(BM_CompiledScan);

void BM_HandWrittenGeneratedForm(benchmark::State& state) {
    reference::init(generated_form);
    for (auto _ : state) {
        reference::body(generated_form);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HandWrittenGeneratedForm);

void BM_HandWrittenPlain(benchmark::State& state) {
    reference::init(plain);
    for (auto _ : state) {
        reference::body(plain);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HandWrittenPlain);

}  // namespace

int main(int argc, char** argv) {
    check_agreement();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
