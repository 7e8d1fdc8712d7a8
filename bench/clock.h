// The clock every benchmark measures by: CLOCK_MONOTONIC in nanoseconds, read on the calling
// thread without the module (a benchmark that loads a module with dlopen has no platform layer
// of its own).
#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

inline int64_t monotonic_ns() {
    struct ::timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace bench
