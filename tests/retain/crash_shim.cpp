// A fault-injection shim, preloaded into a host process: it watches the module's operations on the
// primary retain file, kills the process with SIGKILL at a chosen one, and journals what every save
// wrote so that a test knows which saves completed and with which bytes.
//
//   QUENBAR_JOURNAL=<path>       append one line per operation:
//                                  open <save> | seek <offset> <whence> | write <hex bytes> |
//                                  flushed | synced | closed | rename | killed <op> <save> <n>
//   QUENBAR_KILL=<op>:<save>:<n> kill before the n-th <op> of save number <save> of this process,
//                                op one of rename open write flush sync close. A save begins at its
//                                open of "retain_buffer_file" for writing (open(2) with write
//                                access; the stream over it comes from fdopen); its rename, when it
//                                has one, comes just before and counts as the same save.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPrimary = "retain_buffer_file";

FILE* save_file = nullptr;
int save_descriptor = -1;  // the primary opened for writing, until its stream is made
int saves = 0;             // opens of the primary for writing so far
int journal = -2;
char kill_op[16] = {};
int kill_save = 0;
int kill_n = 0;
int counted = 0;  // occurrences of kill_op in kill_save so far

void setup() {
    if (journal != -2) return;
    journal = -1;
    if (const char* path = std::getenv("QUENBAR_JOURNAL")) {
        journal = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    if (const char* setting = std::getenv("QUENBAR_KILL")) {
        std::sscanf(setting, "%15[a-z]:%d:%d", kill_op, &kill_save, &kill_n);
    }
}

void note(const char* format, ...) {
    if (journal < 0) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length > 0) {
        ssize_t written = write(journal, line, static_cast<size_t>(length));
        (void)written;
    }
}

void before(const char* op, int save) {
    setup();
    if (kill_n == 0 || save != kill_save || std::strcmp(op, kill_op) != 0) return;
    if (++counted == kill_n) {
        note("killed %s %d %d\n", op, save, kill_n);
        raise(SIGKILL);
    }
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_watched(const char* name, const char* path, int flags, mode_t mode) {
    bool primary_for_writing = std::strcmp(path, kPrimary) == 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (primary_for_writing) {
        setup();
        ++saves;
        before("open", saves);
    }
    int descriptor = real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
    if (primary_for_writing) {
        save_descriptor = descriptor;
        note("open %d\n", saves);
    }
    return descriptor;
}

mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    if (std::strcmp(from, kPrimary) == 0) {
        before("rename", saves + 1);
        note("rename\n");
    }
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_watched("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_watched("open64", path, flags, mode);
}

__attribute__((visibility("default"))) FILE* fdopen(int descriptor, const char* mode) {
    FILE* file = real<FILE* (*)(int, const char*)>("fdopen")(descriptor, mode);
    if (save_descriptor >= 0 && descriptor == save_descriptor) {
        save_file = file;
        save_descriptor = -1;
    }
    return file;
}

__attribute__((visibility("default"))) int fseek(FILE* file, long offset, int whence) {
    if (save_file != nullptr && file == save_file) note("seek %ld %d\n", offset, whence);
    return real<int (*)(FILE*, long, int)>("fseek")(file, offset, whence);
}

__attribute__((visibility("default"))) size_t fwrite(const void* data, size_t size, size_t count,
                                                     FILE* file) {
    if (save_file != nullptr && file == save_file) {
        before("write", saves);
        const auto* bytes = static_cast<const unsigned char*>(data);
        char hex[2 * 512 + 1] = {};
        size_t total = size * count < 512 ? size * count : 512;
        for (size_t i = 0; i < total; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
        note("write %s\n", hex);
    }
    return real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(data, size, count, file);
}

__attribute__((visibility("default"))) int fflush(FILE* file) {
    bool watched = save_file != nullptr && file == save_file;
    if (watched) before("flush", saves);
    int result = real<int (*)(FILE*)>("fflush")(file);
    if (watched && result == 0) note("flushed\n");
    return result;
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    bool watched = save_file != nullptr && fd == fileno(save_file);
    if (watched) before("sync", saves);
    int result = real<int (*)(int)>("fdatasync")(fd);
    if (watched && result == 0) note("synced\n");
    return result;
}

__attribute__((visibility("default"))) int fclose(FILE* file) {
    bool watched = save_file != nullptr && file == save_file;
    if (watched) {
        before("close", saves);
        save_file = nullptr;
    }
    int result = real<int (*)(FILE*)>("fclose")(file);
    if (watched) note("closed\n");
    return result;
}

}  // extern "C"
