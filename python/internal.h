// The Python bridge's state word, private to the module (tests and benchmarks read it).
#pragma once

#include <cstdint>

// Bits of the bridge's state word.
constexpr uint32_t BRIDGE_PLC_OWNS_LOCK = 0x1;  // the PLC thread holds the lock this scan
constexpr uint32_t BRIDGE_WAKE_WORKER = 0x2;    // a request was queued this scan
constexpr uint32_t BRIDGE_CLOSED = 0x4;         // shut down by the stop

namespace plc {

// The bridge's state word (BRIDGE_* bits) as last set.
uint32_t python_bridge_state();

}  // namespace plc
