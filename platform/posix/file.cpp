// Files: opening a regular file of its own, a stream's error and the system's texts, absolute
// names, replacing a file. Files are real in the simulation too (its tests run in a temporary
// directory).
//
// file_open_own looks before it opens: lstat tells what stands at the name, and anything but a
// regular file with one name is refused without being opened (opening a FIFO would block, opening
// a device can act on it). The open itself follows no symbolic link and does not wait
// (O_NOFOLLOW | O_NONBLOCK), and fstat checks that the file opened is the one looked at, so a
// name swapped in between is refused too. Only then is a file to be replaced emptied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

using plat::FileOpen;

FileOpen kind_of(const struct stat& found) {
    if (S_ISLNK(found.st_mode)) return FileOpen::kSymbolicLink;
    if (S_ISDIR(found.st_mode)) return FileOpen::kDirectory;
    if (S_ISFIFO(found.st_mode)) return FileOpen::kFifo;
    if (S_ISSOCK(found.st_mode)) return FileOpen::kSocket;
    if (!S_ISREG(found.st_mode)) return FileOpen::kDevice;
    if (found.st_nlink != 1) return FileOpen::kOtherNames;
    return FileOpen::kOpened;
}

std::FILE* failed(FileOpen* outcome, int32_t error) {
    *outcome = FileOpen::kFailed;
    plat::posix::set_last_error(error);
    return nullptr;
}

std::FILE* failed_closing(FileOpen* outcome, int descriptor) {
    int32_t error = errno;
    close(descriptor);
    return failed(outcome, error);
}

}  // namespace

namespace plat {

std::FILE* file_open_own(const char* name, FileMode mode, FileOpen* outcome) {
    const bool replace = mode == FileMode::kReplace;
    struct stat found;
    const bool exists = lstat(name, &found) == 0;
    if (!exists && errno != ENOENT) return failed(outcome, errno);
    if (!exists && !replace) {
        *outcome = FileOpen::kMissing;
        posix::set_last_error(ENOENT);
        return nullptr;
    }
    if (exists && (*outcome = kind_of(found)) != FileOpen::kOpened) return nullptr;

    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (replace ? O_RDWR : O_RDONLY);
    if (!exists) flags |= O_CREAT | O_EXCL;  // a name that appeared meanwhile is not opened
    int descriptor = open(name, flags, 0666);
    if (descriptor < 0) {
        if (errno == ELOOP) {  // a symbolic link put there meanwhile
            *outcome = FileOpen::kSymbolicLink;
            return nullptr;
        }
        return failed(outcome, errno);
    }
    struct stat opened;
    if (fstat(descriptor, &opened) != 0) return failed_closing(outcome, descriptor);
    *outcome = kind_of(opened);
    if (*outcome == FileOpen::kOpened && exists &&
        (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino)) {
        *outcome = FileOpen::kOtherNames;  // not the file that was looked at
    }
    if (*outcome != FileOpen::kOpened) {
        close(descriptor);
        return nullptr;
    }
    if (replace && ftruncate(descriptor, 0) != 0) return failed_closing(outcome, descriptor);
    if (fcntl(descriptor, F_SETFL, flags & O_ACCMODE) != 0) {  // blocking reads and writes
        return failed_closing(outcome, descriptor);
    }
    // fdopen's "w+" empties nothing: the file is empty already.
    std::FILE* stream = fdopen(descriptor, replace ? "wb+" : "rb");
    if (stream == nullptr) return failed_closing(outcome, descriptor);
    *outcome = FileOpen::kOpened;
    return stream;
}

int32_t stream_error() {
    return errno;
}

void error_text(int32_t code, char* text, size_t capacity) {
    if (capacity == 0) return;
    char buffer[256];
    // GNU strerror_r: the text is in `buffer` or in a static string.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    std::snprintf(text, capacity, "%s", message);
}

void absolute_path(const char* name, char* path, size_t capacity) {
    if (capacity == 0) return;
    char directory[4096];
    if (name[0] == '/' || getcwd(directory, sizeof directory) == nullptr) {
        std::snprintf(path, capacity, "%s", name);
    } else {
        std::snprintf(path, capacity, "%s/%s", directory, name);
    }
}

bool file_replace(const char* from, const char* to) {
    if (std::rename(from, to) != 0) return posix::fail(errno);
    return true;
}

}  // namespace plat
