// Flushing a file to stable storage (FlushFileBuffers): fdatasync, which writes the data and the
// metadata needed to read it back (the size), but not the time stamps. Replacing a file: rename.
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/port.h"
#include "platform/platform.h"

namespace plat {

bool file_sync(std::FILE* file) {
    int descriptor = fileno(file);
    if (descriptor < 0 || fdatasync(descriptor) != 0) {
        port::set_last_error(errno);
        return false;
    }
    return true;
}

bool file_replace(const char* from, const char* to) {
    if (std::rename(from, to) != 0) {
        port::set_last_error(errno);
        return false;
    }
    return true;
}

}  // namespace plat
