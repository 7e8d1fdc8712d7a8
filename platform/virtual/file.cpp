// Flushing a file to stable storage. A virtual run has no power to lose: the data stays where the
// stream's flush put it (with the system), so a retain save costs what the stream's writes cost
// and a long run, with a save every virtual second, is not held up by the disk. Files themselves
// are real (replacing one: posix/file.cpp).
#include <cstdio>

#include "platform/platform.h"

namespace plat {

bool file_sync(std::FILE*) {
    return true;
}

}  // namespace plat
