// The scan of a compute-heavy compiled program (compute.st: loops, REAL math, arrays, function
// block calls) against the same program written by hand in C++, built with the same flags in the
// same run: in the module's generated form (cells, forcing) and as plain C++ on plain floats.
// Before timing, the three are run side by side and must agree.
//
// And the calls: 1,000 low-pass steps a run as a method called through an interface, as a method
// of a known instance and as a block's body (compute.st's CALLS_THROUGH_INTERFACE, METHOD_CALLS,
// BLOCK_CALLS), against the same step as a C++ virtual function (the reference); each with its
// time per call. They too must agree before timing.
//
//   bench_compiler_scan [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/compiler/compute_reference.h"
#include "runtime/plc_main.h"

extern "C" {
// The compiled program's record, seen as the bytes of its cells.
extern uint8_t RES0__INSTANCE0[];
// The instances of the calls (the configuration's globals) and their bodies.
extern uint8_t CONFIG0__THROUGH_INTERFACE[], CONFIG0__OF_INSTANCE[], CONFIG0__OF_BLOCK[];
void CALLS_THROUGH_INTERFACE_body__(void* instance);
void METHOD_CALLS_body__(void* instance);
void BLOCK_CALLS_body__(void* instance);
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

// A REAL of the compiled program by its path in the variable table.
float compiled_real(const char* path) {
    uint32_t count = 0;
    const quenbar_variable* list = quenbar_variable_list(&count);
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(list[i].path, path) == 0) {
            return static_cast<const value_cell<IEC_REAL>*>(plc::dbgvardsc[i].address)->value;
        }
    }
    std::fprintf(stderr, "no variable %s\n", path);
    std::exit(1);
}

void check_calls_agree() {
    config_init__();
    CALLS_THROUGH_INTERFACE_body__(CONFIG0__THROUGH_INTERFACE);
    METHOD_CALLS_body__(CONFIG0__OF_INSTANCE);
    BLOCK_CALLS_body__(CONFIG0__OF_BLOCK);
    reference::Stepper& stepper = reference::lowpass_stepper();
    reference::reset(stepper);
    float expected = reference::step_1000(stepper, 0.0f);
    for (const char* path :
         {"CONFIG0.THROUGH_INTERFACE.OUT", "CONFIG0.OF_INSTANCE.OUT", "CONFIG0.OF_BLOCK.OUT"}) {
        if (std::fabs(compiled_real(path) - expected) > 1e-4f) {
            std::fprintf(stderr, "%s is %g, the reference's %g\n", path, compiled_real(path),
                         expected);
            std::exit(1);
        }
    }
}

// The time of one of the 1,000 calls of a run.
void count_calls(benchmark::State& state) {
    state.counters["call"] =
        benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MethodThroughInterface(benchmark::State& state) {
    config_init__();
    for (auto _ : state)
        CALLS_THROUGH_INTERFACE_body__(CONFIG0__THROUGH_INTERFACE);
    count_calls(state);
}
BENCHMARK(BM_MethodThroughInterface);

void BM_MethodOfInstance(benchmark::State& state) {
    config_init__();
    for (auto _ : state)
        METHOD_CALLS_body__(CONFIG0__OF_INSTANCE);
    count_calls(state);
}
BENCHMARK(BM_MethodOfInstance);

void BM_BlockCall(benchmark::State& state) {
    config_init__();
    for (auto _ : state)
        BLOCK_CALLS_body__(CONFIG0__OF_BLOCK);
    count_calls(state);
}
BENCHMARK(BM_BlockCall);

void BM_CppVirtualCall(benchmark::State& state) {
    reference::Stepper& stepper = reference::lowpass_stepper();
    reference::reset(stepper);
    float acc = 0.0f;
    for (auto _ : state) {
        acc = reference::step_1000(stepper, acc);
        benchmark::DoNotOptimize(acc);
    }
    count_calls(state);
}
BENCHMARK(BM_CppVirtualCall);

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
    check_calls_agree();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
