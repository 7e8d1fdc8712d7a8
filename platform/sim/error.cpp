// Per-thread last error of the simulated port.
#include "platform/platform.h"
#include "platform/sim/world.h"

namespace {
thread_local int32_t last_error_code = 0;
}

namespace plat {
int32_t last_error() {
    return last_error_code;
}
}  // namespace plat

namespace sim::internal {
void set_last_error(int32_t code) {
    last_error_code = code;
}
}  // namespace sim::internal
