// The clocks on virtual time, and the timer-resolution requests (which change nothing here).
#include "platform/virtual/port.h"

namespace plat {

// The clock that times the tick timer is the virtual one: it stands still within a scan, so a
// virtual run's scans are never late and take no time.
int64_t monotonic_ns() {
    return vtime::world().now_ns.load(std::memory_order_acquire);
}

void wall_clock(int32_t* seconds_out, int32_t* milliseconds_out) {
    int64_t now = vtime::world().now_ns.load(std::memory_order_acquire);
    *seconds_out = static_cast<int32_t>(now / 1000000000);
    *milliseconds_out = static_cast<int32_t>(now % 1000000000 / 1000000);
}

void time_begin_period(uint32_t) {}
void time_end_period(uint32_t) {}

}  // namespace plat
