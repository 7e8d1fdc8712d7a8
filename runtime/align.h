// Tick alignment: locks the base tick to an external periodic event that a host thread reports.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern "C" {

// Once per external event, from one thread at a time, before or while the runtime runs. Negative:
// a calibration event (a series of them measures the event's period). 0 or more: an alignment
// event at that position of the tick, in percent; once calibrated, it re-arms the tick timer
// (PLC_SetTimer) so that the events fall there, correcting the event's distance from the nearest
// point of that position (never a whole tick), so that no alignment holds back or adds a scan.
// Before any calibration it does nothing.
PLC_EXPORT void align_tick(int32_t phase_percent);

}  // extern "C"
