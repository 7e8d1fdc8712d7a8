// Replacing a file: rename, which replaces an existing file of the new name in one step. Files are
// real in the simulation too (its tests run in a temporary directory).
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace plat {

bool file_replace(const char* from, const char* to) {
    if (std::rename(from, to) != 0) return posix::fail(errno);
    return true;
}

}  // namespace plat
