// Last error: a per-thread code, like GetLastError. Here the codes are errno values.
#include "platform/linux/port.h"
#include "platform/platform.h"

namespace {
thread_local int32_t last_error_code = 0;
}

namespace plat {
int32_t last_error() {
    return last_error_code;
}
}  // namespace plat

namespace plat::port {
void set_last_error(int32_t code) {
    last_error_code = code;
}
}  // namespace plat::port
