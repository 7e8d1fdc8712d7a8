// Flushing a file to stable storage (FlushFileBuffers): fdatasync, which writes the data and the
// metadata needed to read it back (the size), but not the time stamps.
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace plat {

bool file_sync(std::FILE* file) {
    int descriptor = fileno(file);
    if (descriptor < 0 || fdatasync(descriptor) != 0) return posix::fail(errno);
    return true;
}

}  // namespace plat
