// The compute benchmark's program (compute.st) written by hand in C++, twice: in the module's
// generated form (value cells that a debugger reaches, every assignment skipped while forced, as
// application/ does by hand), and as plain C++ on plain floats. And its calls: the low-pass step
// of LOWPASS_STEP.STEP as a C++ virtual function on the generated form's cells.
#pragma once

#include "variables/plc_variables.h"

namespace reference {

struct Lowpass {
    value_cell<IEC_BOOL> EN, ENO;
    value_cell<IEC_REAL> X, ALPHA, Y;
};

struct Compute {
    value_cell<IEC_REAL> SAMPLES[256];
    value_cell<IEC_REAL> WEIGHTS[256];
    Lowpass FILTERS[16];
    value_cell<IEC_REAL> PHASE, ENERGY, PEAK, SMOOTH;
};

void init(Compute& p);
void body(Compute& p);

struct Plain {
    float samples[256];
    float weights[256];
    float filters[16];
    float alpha[16];
    float phase, energy, peak, smooth;
};

void init(Plain& p);
void body(Plain& p);

struct Stepper {
    virtual float step(float in) = 0;

  protected:
    ~Stepper() = default;
};

// The step's instance, from another translation unit (dispatch_reference.cpp), whose type the
// calls do not see: they stay virtual.
Stepper& lowpass_stepper();
void reset(Stepper& s);
// 1,000 steps from `acc`, as CALLS_THROUGH_INTERFACE runs them: acc := STEP(acc + 1.0).
float step_1000(Stepper& s, float acc);

}  // namespace reference
