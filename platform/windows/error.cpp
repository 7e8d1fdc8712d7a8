// Last error: the thread's own GetLastError. The port's own failures (a handle that is not one of
// its open objects, a bad argument) set it with SetLastError, so the runtime's messages always
// print a Windows error code.
#include "platform/platform.h"
#include "platform/windows/port.h"

namespace plat {
int32_t last_error() {
    return static_cast<int32_t>(GetLastError());
}
}  // namespace plat
