// Files: opening a regular file of its own (CreateFileA on the name itself, never through a
// reparse point, then a C runtime stream over the handle), a flush to stable storage
// (FlushFileBuffers), a stream's error and the system's texts (FormatMessageA), absolute names
// (GetFullPathNameA), replacing a file (MoveFileExA).
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace {

using plat::FileOpen;

FileOpen kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileOpen::kSymbolicLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileOpen::kDirectory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileOpen::kDevice;
    return FileOpen::kOpened;
}

std::FILE* failed(FileOpen* outcome, DWORD error) {
    *outcome = FileOpen::kFailed;
    plat::port::fail_with(error);
    return nullptr;
}

std::FILE* failed_closing(FileOpen* outcome, HANDLE handle) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    return failed(outcome, error);
}

std::FILE* refused(FileOpen* outcome, FileOpen what, HANDLE handle) {
    CloseHandle(handle);
    *outcome = what;
    return nullptr;
}

}  // namespace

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

std::FILE* file_open_own(const char* name, FileMode mode, FileOpen* outcome) {
    const bool replace = mode == FileMode::kReplace;
    // The attributes of the name itself (a reparse point's own): a directory cannot be opened as
    // a file at all, so it is told here.
    DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (*outcome = kind_of(attributes)) != FileOpen::kOpened) {
        return nullptr;
    }
    // Read and write access: a pipe opened so never waits for its other end.
    HANDLE handle = CreateFileA(name, replace ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                replace ? OPEN_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (!replace && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            *outcome = FileOpen::kMissing;
            port::fail_with(error);
            return nullptr;
        }
        return failed(outcome, error);
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_PIPE:
            return refused(outcome, FileOpen::kFifo, handle);
        default:
            return refused(outcome, FileOpen::kDevice, handle);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return failed_closing(outcome, handle);
    }
    FileOpen what = kind_of(information.dwFileAttributes);
    if (what == FileOpen::kOpened && information.nNumberOfLinks != 1) what = FileOpen::kOtherNames;
    if (what != FileOpen::kOpened) return refused(outcome, what, handle);

    if (replace && (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                    SetEndOfFile(handle) == 0)) {
        return failed_closing(outcome, handle);
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                     (replace ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return failed(outcome, ERROR_TOO_MANY_OPEN_FILES);
    }
    std::FILE* stream = _fdopen(descriptor, replace ? "w+b" : "rb");
    if (stream == nullptr) {
        _close(descriptor);  // closes the handle too
        return failed(outcome, ERROR_TOO_MANY_OPEN_FILES);
    }
    *outcome = FileOpen::kOpened;
    return stream;
}

int32_t stream_error() {
    // A failed write or flush leaves the system's error in _doserrno; a failure of the C runtime's
    // own (no system call) leaves only errno, mapped here to the nearest system code.
    // Read once and cleared, so a later failure of the C runtime's own finds no stale code.
    unsigned long system_error = _doserrno;
    _doserrno = 0;
    if (system_error != 0) return static_cast<int32_t>(system_error);
    return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

void error_text(int32_t code, char* text, size_t capacity) {
    if (capacity == 0) return;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, static_cast<DWORD>(capacity), nullptr);
    if (length == 0) {
        _snprintf(text, capacity, "system error %ld", static_cast<long>(code));
        text[capacity - 1] = '\0';
        return;
    }
    // The system's texts end in a line break and often a full stop.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        text[--length] = '\0';
    }
}

void absolute_path(const char* name, char* path, size_t capacity) {
    if (capacity == 0) return;
    DWORD length = GetFullPathNameA(name, static_cast<DWORD>(capacity), path, nullptr);
    if (length == 0 || length >= capacity) {
        _snprintf(path, capacity, "%s", name);
        path[capacity - 1] = '\0';
    }
}

}  // namespace plat
