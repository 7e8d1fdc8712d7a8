// The simulated wall clock and timer-resolution requests.
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "platform/sim/world.h"

namespace plat {

// Serves both clocks from the shared World under its lock, a queued wall reading going ahead of
// the wall clock itself, and keeps a balance of resolution requests that affects neither clock.
int64_t monotonic_ns() {
    return sim::now_ns();
}

void wall_clock(int32_t* seconds_out, int32_t* milliseconds_out) {
    sim::internal::World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    if (!w.queued_wall_readings.empty()) {
        *seconds_out = w.queued_wall_readings.front().first;
        *milliseconds_out = w.queued_wall_readings.front().second;
        w.queued_wall_readings.pop_front();
        return;
    }
    int64_t seconds = w.wall_ns / 1000000000;
    int64_t rest = w.wall_ns % 1000000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1500000000 ns
    // splits into -1 and -500000000, which become -2 s and 500 ms.
    if (rest < 0) {
        seconds -= 1;
        rest += 1000000000;
    }
    *seconds_out = static_cast<int32_t>(seconds);
    *milliseconds_out = static_cast<int32_t>(rest / 1000000);
}

void time_begin_period(uint32_t) {
    std::lock_guard<std::mutex> lock(sim::internal::world().lock);
    ++sim::internal::world().period_requests;
}

void time_end_period(uint32_t) {
    std::lock_guard<std::mutex> lock(sim::internal::world().lock);
    --sim::internal::world().period_requests;
}

}  // namespace plat
