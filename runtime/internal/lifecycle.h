// What the runtime core shares with the other parts of the module (nothing here is exported).
#pragma once

#include <cstdint>

#include "variables/iec_types.h"

namespace plc {

// The base tick that a start makes of a common_ticktime__ of 0, ns.
constexpr uint64_t kZeroTicktimeReplacement = 1000000;

// __tick and __CURRENT_TIME of one and the same scan, read on any thread without making the PLC
// thread wait (a sequence count around the PLC thread's two writes).
void read_scan_stamp(uint32_t* tick, timespec* time);

}  // namespace plc
