// Last error: a per-thread code, like GetLastError. On the POSIX ports the codes are errno values.
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {
thread_local int32_t last_error_code = 0;
}

namespace plat {
int32_t last_error() {
    return last_error_code;
}
}  // namespace plat

namespace plat::posix {
void set_last_error(int32_t code) {
    last_error_code = code;
}
}  // namespace plat::posix
