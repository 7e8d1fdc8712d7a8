// Flushing a file to stable storage: FlushFileBuffers on the system handle beneath the stream.
#include <io.h>
#include <stdio.h>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace plat {

bool file_sync(std::FILE* file) {
    intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) {  // INVALID_HANDLE_VALUE: the stream has no file beneath it
        port::fail_with(ERROR_INVALID_HANDLE);
        return false;
    }
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool file_replace(const char* from, const char* to) {
    // The write-through flag returns only once the move is on the disk.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace plat
