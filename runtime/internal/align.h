// The tick alignment's module-private state, read and replaced whole by tests, on the thread that
// calls align_tick and never during a call.
#pragma once

#include <cstdint>

#include "variables/iec_types.h"

namespace plc {

struct align_state {
    int32_t calibration_count;  // -1 not calibrated; n >= 0 calibrating (events after the first);
                                // -2 calibrated
    timespec cal_begin;         // clock at the first calibration event
    int64_t Tsync;              // measured mean period of the event, ns
    int32_t Nticks;             // whole base ticks in Tsync
    int64_t FreqCorr;           // frequency correction, ns
    uint32_t last_tick;         // __tick at the last alignment in the short-event mode
};
align_state get_align_state();
void set_align_state(const align_state& state);

}  // namespace plc
