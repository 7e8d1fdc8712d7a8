// The compute benchmark's program (compute.st) written by hand in C++, twice: in the module's
// generated form (value cells that a debugger reaches, every assignment skipped while forced, as
// application/ does by hand), and as plain C++ on plain floats.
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

}  // namespace reference
