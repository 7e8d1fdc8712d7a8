// The reference's stepper (compute_reference.h): LOWPASS_STEP's cells and its STEP, out of sight of
// the calls.
#include "bench/compiler/compute_reference.h"

namespace reference {

namespace {

struct LowpassStep final : Stepper {
    value_cell<IEC_BOOL> EN, ENO;
    value_cell<IEC_REAL> X, ALPHA, Y;

    float step(float in) override {
        plc::cell_set(Y, plc::cell_get(Y) + plc::cell_get(ALPHA) * (in - plc::cell_get(Y)));
        return plc::cell_get(Y);
    }
};

LowpassStep stepper;

}  // namespace

Stepper& lowpass_stepper() {
    return stepper;
}

void reset(Stepper& s) {
    auto& l = static_cast<LowpassStep&>(s);
    plc::cell_init(l.EN, IEC_BOOL{1}, 0);
    plc::cell_init(l.ENO, IEC_BOOL{1}, 0);
    plc::cell_init(l.X, 0.0f, 0);
    plc::cell_init(l.ALPHA, 0.1f, 0);
    plc::cell_init(l.Y, 0.0f, 0);
}

}  // namespace reference
