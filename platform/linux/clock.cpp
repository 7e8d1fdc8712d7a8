// The wall clock (_ftime) and the timer-resolution request (timeBeginPeriod / timeEndPeriod).
//
// Where this differs from Windows: Linux timers are already high-resolution; what delays a timed
// wake-up is the waiting thread's timer slack (50 us by default). While a resolution request is
// active, threads started by thread_create run with a slack of 1 us. The request does not change
// threads that are already running.
#include <time.h>

#include <atomic>

#include "platform/linux/port.h"
#include "platform/platform.h"

namespace {
std::atomic<int32_t> active_requests{0};
constexpr int64_t kRequestedSlackNs = 1000;
}  // namespace

namespace plat {

int64_t monotonic_ns() {
    return port::monotonic_ns();
}

void wall_clock(int32_t* seconds_out, int32_t* milliseconds_out) {
    struct ::timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *seconds_out = static_cast<int32_t>(now.tv_sec);
    *milliseconds_out = static_cast<int32_t>(now.tv_nsec / 1000000);
}

void time_begin_period(uint32_t /*resolution_ms*/) {
    active_requests.fetch_add(1, std::memory_order_relaxed);
}

void time_end_period(uint32_t /*resolution_ms*/) {
    int32_t current = active_requests.load(std::memory_order_relaxed);
    while (current > 0 && !active_requests.compare_exchange_weak(current, current - 1,
                                                                 std::memory_order_relaxed)) {
    }
}

}  // namespace plat

namespace plat::port {
int64_t requested_timer_slack_ns() {
    return active_requests.load(std::memory_order_relaxed) > 0 ? kRequestedSlackNs : 0;
}
}  // namespace plat::port
