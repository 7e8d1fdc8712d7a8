/*
 * Obtains the token either from a file the caller names or from one kept in a directory. Both ways
 * open the file, let unfit() judge the open descriptor, take the first line and check it with
 * valid_token(). read_token_file() fails with an error when any step does, whereas stored_token()
 * always returns a token: it generates a replacement, tries to keep it, and tells through the note
 * what went wrong.
 */
#include "host/http_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/web_server.h"

namespace host {

namespace {

// The first line of the open file `fd` (at most 4 KiB), without its line end.
std::string first_line(int fd) {
    char buffer[4096];
    size_t got = 0;
    // A read may return less than asked, so it repeats until end of file, an error or a full
    // buffer. A line cut at 4096 bytes is still far over the 100 that valid_token() allows.
    for (;;) {
        ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buffer) break;
    }
    std::string text(buffer, got);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Why an open file may not hold a token, or empty: it must be a regular file of this user that
// nobody else may read or write.
std::string unfit(int fd) {
    struct stat status {};
    // Asking the descriptor, not the path, ensures that the file judged is the one then read.
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_uid != geteuid()) return "belongs to another user";
    // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 gives
    // 0.
    if ((status.st_mode & 077) != 0) return "may be read by other users";
    return "";
}

}  // namespace

bool valid_token(const std::string& token) {
    // These characters need no escaping in a URL. An empty line fails on its length.
    return token.size() >= 8 && token.size() <= 100 &&
           token.find_first_not_of(
               "0123456789abcdefghijklmnopqrstuvwxyz"
               "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~") == std::string::npos;
}

bool read_token_file(const std::string& path, std::string& token, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which unfit()
    // then refuses.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string why = unfit(fd);
    if (why.empty()) token = first_line(fd);
    close(fd);
    if (why == "may be read by other users") {
        error = path + " " + why + " (chmod 600 it)";
        return false;
    }
    if (!why.empty()) {
        error = path + " " + why;
        return false;
    }
    // The token is already assigned here, so the caller may use it only when the result is true.
    if (!valid_token(token)) {
        error = "the token in " + path + " must be " + kTokenRule;
        return false;
    }
    return true;
}

std::string stored_token(const std::string& directory, std::string& note) {
    std::string path = directory + "/" + kStoredTokenName;
    note.clear();
    // Unlike read_token_file(), a symbolic link is not followed: the open fails and the link is
    // replaced below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        std::string why = unfit(fd);
        std::string token = why.empty() ? first_line(fd) : "";
        close(fd);
        if (why.empty() && valid_token(token)) return token;
        note = path +
               (why == "may be read by other users" ? " may have been read by other users"
                : why.empty()                       ? " holds no valid token"
                                                    : " " + why) +
               ": a new token replaces it";
    } else if (errno != ENOENT) {
        // A file that does not exist leaves the note empty, as on a first start.
        note = path + " cannot be read (" + std::strerror(errno) + "): a new token replaces it";
    }
    std::string token = generate_token();
    // Written whole beside it, then renamed over it (which replaces even a link, never follows
    // it): a reader finds the old token or the new one.
    std::string temporary = path + ".XXXXXX";
    // Replaces the X's in place with a unique name. Being in the same directory, the file can be
    // renamed without crossing file systems.
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    bool kept = fd >= 0 && fchmod(fd, 0600) == 0;
    std::string line = token + "\n";
    kept = kept && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved now because close() and unlink() may change errno.
    int error = errno;
    // The descriptor is closed in every case, but a failing close sets the error only if nothing
    // failed earlier.
    if (fd >= 0 && close(fd) != 0 && kept) {
        kept = false;
        error = errno;
    }
    if (kept && rename(temporary.c_str(), path.c_str()) != 0) {
        kept = false;
        error = errno;
    }
    if (!kept) {
        if (fd >= 0) unlink(temporary.c_str());
        note = (note.empty() ? "" : note + "; ") + "the token cannot be kept in " + directory +
               " (" + std::strerror(error) + "): after a restart, open the new address";
    }
    return token;
}

}  // namespace host
