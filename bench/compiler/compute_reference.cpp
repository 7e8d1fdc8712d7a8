/*
 * Runs one numeric workload over two data layouts: Compute, whose values sit in flagged cells
 * reached through accessors, and Plain, which holds bare floats. Each init must run before its
 * body, because phase and filter outputs carry over from run to run. A body makes 256 sine
 * samples, reduces them to an energy, filters every sixteenth one and finds the peak. The
 * arithmetic is written twice, so a change to one body belongs in the other too. A separate loop
 * chains calls to a Stepper.
 */
#include "bench/compiler/compute_reference.h"

#include <cmath>

namespace reference {

using plc::cell_get;
using plc::cell_init;
using plc::cell_set;

void init(Compute& p) {
    for (auto& c : p.SAMPLES)
        cell_init(c, 0.0f, 0);
    for (auto& c : p.WEIGHTS)
        cell_init(c, 0.5f, 0);
    for (Lowpass& f : p.FILTERS) {
        cell_init(f.EN, IEC_BOOL{1}, 0);
        cell_init(f.ENO, IEC_BOOL{1}, 0);
        cell_init(f.X, 0.0f, 0);
        cell_init(f.ALPHA, 0.1f, 0);
        cell_init(f.Y, 0.0f, 0);
    }
    for (auto* c : {&p.PHASE, &p.ENERGY, &p.PEAK, &p.SMOOTH})
        cell_init(*c, 0.0f, 0);
}

static void lowpass(Lowpass& f) {
    bool on = plc::cell_true(f.EN);
    plc::cell_set_bool(f.ENO, on);
    if (!on) return;
    // With ALPHA 0.1, X 10 and Y 0, successive runs give 1, then 1.9, closing a tenth of the gap
    // each time.
    cell_set(f.Y, cell_get(f.Y) + cell_get(f.ALPHA) * (cell_get(f.X) - cell_get(f.Y)));
}

void body(Compute& p) {
    cell_set(p.PHASE, cell_get(p.PHASE) + 0.01f);
    for (int i = 0; i < 256; ++i)
        cell_set(p.SAMPLES[i], std::sin(cell_get(p.PHASE) + static_cast<float>(i) * 0.05f) * 10.0f);
    float acc = 0.0f;
    for (int i = 0; i < 256; ++i)
        acc += cell_get(p.SAMPLES[i]) * cell_get(p.WEIGHTS[i]);
    cell_set(p.ENERGY, std::sqrt(std::fabs(acc)));
    for (int i = 0; i < 16; ++i) {
        // Filters 0 to 15 take samples 0, 16, up to 240.
        cell_set(p.FILTERS[i].X, cell_get(p.SAMPLES[i * 16]));
        lowpass(p.FILTERS[i]);
    }
    cell_set(p.SMOOTH, cell_get(p.FILTERS[15].Y));
    // Cleared first, or the peak of an earlier run would survive.
    cell_set(p.PEAK, 0.0f);
    for (int i = 0; i < 256; ++i) {
        float v = std::fabs(cell_get(p.SAMPLES[i]));
        if (v > cell_get(p.PEAK)) cell_set(p.PEAK, v);
    }
}

float step_1000(Stepper& s, float acc) {
    // Each call takes the previous result, so the calls cannot be reordered or overlapped.
    for (int i = 1; i <= 1000; ++i)
        acc = s.step(acc + 1.0f);
    return acc;
}

void init(Plain& p) {
    p = Plain{};
    for (float& w : p.weights)
        w = 0.5f;
    for (float& a : p.alpha)
        a = 0.1f;
}

void body(Plain& p) {
    p.phase += 0.01f;
    for (int i = 0; i < 256; ++i)
        p.samples[i] = std::sin(p.phase + static_cast<float>(i) * 0.05f) * 10.0f;
    float acc = 0.0f;
    for (int i = 0; i < 256; ++i)
        acc += p.samples[i] * p.weights[i];
    p.energy = std::sqrt(std::fabs(acc));
    for (int i = 0; i < 16; ++i)
        p.filters[i] += p.alpha[i] * (p.samples[i * 16] - p.filters[i]);
    p.smooth = p.filters[15];
    p.peak = 0.0f;
    for (int i = 0; i < 256; ++i) {
        float v = std::fabs(p.samples[i]);
        if (v > p.peak) p.peak = v;
    }
}

}  // namespace reference
