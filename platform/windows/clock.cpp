// The wall clock (_ftime) and the timer-resolution request (timeBeginPeriod / timeEndPeriod of
// winmm, which the system counts itself).
#include <sys/timeb.h>

#include "platform/platform.h"
#include "platform/windows/port.h"

// After windows.h, which it needs.
#include <mmsystem.h>

namespace plat {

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
