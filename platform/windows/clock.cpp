// The wall clock (_ftime) and the timer-resolution request (timeBeginPeriod / timeEndPeriod of
// winmm, which the system counts itself).
#include <sys/timeb.h>

#include "platform/platform.h"
#include "platform/windows/port.h"

// After windows.h, which it needs.
#include <mmsystem.h>

namespace {
int64_t counter_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}
}  // namespace

namespace plat {

int64_t monotonic_ns() {
    static const int64_t frequency = counter_frequency();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Whole seconds and the rest apart, so that the product does not overflow.
    return now.QuadPart / frequency * 1000000000 +
           now.QuadPart % frequency * 1000000000 / frequency;
}

void wall_clock(int32_t* seconds_out, int32_t* milliseconds_out) {
    struct _timeb now;
    _ftime(&now);
    *seconds_out = static_cast<int32_t>(now.time);  // 32 bits, as the module's timespec
    *milliseconds_out = static_cast<int32_t>(now.millitm);
}

void time_begin_period(uint32_t resolution_ms) {
    timeBeginPeriod(resolution_ms);
}

void time_end_period(uint32_t resolution_ms) {
    timeEndPeriod(resolution_ms);
}

}  // namespace plat
