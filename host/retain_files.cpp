/*
 * Reads, checks and writes the retain files, locks their directory and reports failed saves. A
 * file is a header of two sizes, the identity, the values and a CRC over all of it;
 * read_retain_file() takes apart what write_retain_file() puts together. Both writers share one
 * sequence: a new file beside the target, flushed, then renamed, then the directory flushed, and a
 * failed step ends it. RetainMonitor polls the module on its own thread while other threads may
 * call report(), so the list of kinds already reported is kept under a mutex.
 */
#include "host/retain_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "host/events.h"
#include "host/stoppable.h"

namespace host {

namespace {

constexpr uint32_t kCrcResidue = 0x2144DF1C;  // CRC-32 of any bytes followed by their own CRC
constexpr size_t kHeaderSize = 8;             // data_size, id_size
constexpr size_t kCrcSize = 4;

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320): plc-run's own, not the module's.
constexpr std::array<uint32_t, 256> make_crc_table() {
    // Entry i is the register after eight bit steps from i. For i = 0x80 seven shifts leave 1 and
    // the eighth step gives the polynomial itself, 0xEDB88320.
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) != 0 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        table[i] = reg;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

}  // namespace

// The register starts at all ones and is inverted at the end; kCrcResidue holds only with both, so
// they belong together. No bytes at all give 0.
uint32_t retain_crc32(const std::vector<uint8_t>& bytes) {
    uint32_t reg = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
        reg = (reg >> 8) ^ kCrcTable[(reg ^ byte) & 0xFF];
    return ~reg;
}

namespace {

// The low byte goes first whatever the byte order of the machine: 300 (0x12C) becomes 2C 01 00 00,
// which le32() reads back.
void append_le32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads errno, so it has to be called before another system call can change it.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// write() may take fewer bytes than asked for, so the loop goes on from `done`. A signal is
// retried; a result of 0 counts as a failure, as repeating it might never end.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// The new file "NAME.new" of `directory`, written and flushed to stable storage; its path.
bool write_new_file(const std::string& directory, const std::string& name,
                    const std::vector<uint8_t>& bytes, std::string& path, std::string& error) {
    path = directory + "/" + name + ".new";
    // Whatever an earlier run left there (a crash in between) goes; nothing it names is followed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = system_error("cannot remove", path);
        return false;
    }
    // With O_EXCL the open fails if the name exists again after the unlink, so the bytes go into a
    // newly created file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = system_error("cannot create", path);
        return false;
    }
    // The flush comes before the caller's rename: otherwise the new name could reach the disk
    // ahead of the bytes it stands for.
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    if (!ok) error = system_error("cannot write", path);
    // A failing close counts too, but it does not overwrite the reason of an earlier failure.
    if (close(fd) != 0 && ok) {
        error = system_error("cannot write", path);
        ok = false;
    }
    if (!ok) unlink(path.c_str());
    return ok;
}

// A rename changes the directory, not the file, so it lasts through a power loss only once the
// directory itself is flushed.
bool sync_directory(const std::string& directory, std::string& error) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    // The message is built before close(), which could change errno.
    if (!ok) error = system_error("cannot flush the directory", directory);
    if (fd >= 0) close(fd);
    return ok;
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

// The bytes are widened to uint32_t before the shift; as int, a top byte of 0x80 or more shifted
// by 24 would reach the sign bit.
uint32_t le32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

const char* what_stands_there(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return "not a regular file";
}

}  // namespace

// The kind follows the progress: missing until the open succeeds or fails otherwise, unusable
// until the file proves to be a regular one of its own, damaged while its content is unproven, and
// valid once all checks pass.
RetainFileState read_retain_file(const std::string& path) {
    using Kind = RetainFileState::Kind;
    RetainFileState state;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return state;
        state.kind = Kind::unusable;
        state.reason = errno == ELOOP ? "a symbolic link, not a file of its own"
                                      : std::string("cannot be read: ") + std::strerror(errno);
        return state;
    }
    struct stat info {};
    std::vector<uint8_t> bytes;
    state.kind = Kind::unusable;
    if (fstat(fd, &info) != 0) {
        state.reason = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        state.reason = what_stands_there(info.st_mode);
    } else if (info.st_nlink > 1) {
        state.reason = "a file with another name too (a hard link), not a file of its own";
    } else {
        state.kind = Kind::damaged;
        uint8_t chunk[65536];
        for (;;) {
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                state.kind = Kind::unusable;
                state.reason = std::string("cannot be read: ") + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    }
    close(fd);
    if (state.kind != Kind::damaged) return state;
    // The least is 12 bytes: header and CRC around an empty identity and no values.
    if (bytes.size() < kHeaderSize + kCrcSize) {
        state.reason = fmt::format("too short for a retain file ({} bytes)", bytes.size());
        return state;
    }
    // The CRC runs over the whole file, its stored CRC included, and an intact file then gives the
    // constant residue.
    if (retain_crc32(bytes) != kCrcResidue) {
        state.reason = "its CRC is wrong (an incomplete or damaged save)";
        return state;
    }
    // Held in 64 bits so that the sum below cannot wrap: in 32 bits a stated size of 0xFFFFFFFF
    // plus 12 would be 11 and pass.
    uint64_t identity_size = le32(bytes.data() + 4);
    if (kHeaderSize + identity_size + kCrcSize > bytes.size()) {
        state.reason = "its header does not fit the file";
        return state;
    }
    state.kind = Kind::valid;
    auto identity = bytes.begin() + kHeaderSize;
    auto data = identity + static_cast<std::ptrdiff_t>(identity_size);
    state.identity.assign(identity, data);
    state.data.assign(data, bytes.end() - kCrcSize);
    state.data_size = le32(bytes.data());
    state.content = content_hash(bytes.data(), bytes.size());
    return state;
}

// Each byte is mixed in before the multiplication, so the order of the bytes counts.
uint64_t content_hash(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3u;
    }
    return hash;
}

// False does not mean that the old content is still there: when just the directory flush failed,
// the name already holds the new bytes.
bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::vector<uint8_t>& bytes, std::string& error) {
    std::string written;
    return write_new_file(directory, name, bytes, written, error) &&
           rename_file(written, directory + "/" + name, error) && sync_directory(directory, error);
}

// An identity of 10 bytes with 6 bytes of values makes a file of 8 + 10 + 6 + 4 = 28 bytes. With
// keep_backup a file must exist under `name`, as the rename to the backup fails otherwise and ends
// the save.
bool write_retain_file(const std::string& directory, const std::string& name,
                       const std::vector<uint8_t>& identity, const std::vector<uint8_t>& data,
                       bool keep_backup, std::string& error) {
    std::vector<uint8_t> file;
    append_le32(file, static_cast<uint32_t>(data.size()));
    append_le32(file, static_cast<uint32_t>(identity.size()));
    file.insert(file.end(), identity.begin(), identity.end());
    file.insert(file.end(), data.begin(), data.end());
    append_le32(file, retain_crc32(file));
    const std::string path = directory + "/" + name;
    std::string written;
    // A crash between the two renames leaves the backup and no primary: the module, and the next
    // run, restore the backup.
    return write_new_file(directory, name, file, written, error) &&
           (!keep_backup || rename_file(path, path + ".bak", error)) &&
           rename_file(written, path, error) && sync_directory(directory, error);
}

std::string identity_text(const std::vector<uint8_t>& identity) {
    if (identity.empty()) return "none";
    std::string text;
    for (uint8_t byte : identity)
        text += fmt::format("{:02X}", byte);
    return text;
}

// Closing the descriptor gives up the lock, so the object has to live as long as the retain files
// are to be held. A record lock also goes when the process closes any other descriptor of the same
// file.
RetainLock::~RetainLock() {
    if (fd_ >= 0) close(fd_);
}

RetainLock::Outcome RetainLock::take(const std::string& directory, std::string& error) {
    std::string path = directory + "/retain_buffer_file.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot use the lock file " + path + ": " + std::strerror(errno);
        return Outcome::unavailable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        error = "the lock file " + path + " is not a regular file of its own";
        close(fd);
        return Outcome::unavailable;
    }
    // A record lock belongs to the process: the system drops it when the process ends, however
    // it ends, and tells who holds it.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // l_start and l_len stay 0, which locks the whole file however long it grows.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) == 0) {
            fd_ = fd;
            std::string pid = std::to_string(getpid()) + "\n";
            if (ftruncate(fd, 0) == 0) {
                ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
                (void)written;  // for people only: the lock itself says who holds it
            }
            return Outcome::taken;
        }
        // Both codes mean that another process holds a conflicting lock; anything else is a
        // failure of locking itself.
        if (errno != EACCES && errno != EAGAIN) {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            close(fd);
            return Outcome::unavailable;
        }
        // F_GETLK overwrites the structure with the conflicting lock, or sets F_UNLCK when there
        // is none left, so it works on a copy.
        struct flock holder = lock;
        if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            error = fmt::format(
                "another run (process {}) holds the retain files of {}: a second run there would "
                "overwrite its retained values",
                holder.l_pid, directory);
            close(fd);
            return Outcome::held;
        }
        // The holder ended in between: try again.
    }
    error = "cannot lock " + path;
    close(fd);
    return Outcome::unavailable;
}

namespace {
constexpr auto kPollPeriod = std::chrono::seconds(1);
// An index into kRetainFailureKinds is also the number handed to the module, so the order of that
// list is part of the interface.
constexpr uint32_t kModuleKinds = sizeof kRetainFailureKinds / sizeof kRetainFailureKinds[0];
}  // namespace

// Both references are kept, so the module's interface and the output must outlive the monitor.
RetainMonitor::RetainMonitor(const ModuleApi& api, Output& output) : api_(api), output_(output) {}

RetainMonitor::~RetainMonitor() {
    stop();
}

void RetainMonitor::start() {
    if (api_.retain_failures == nullptr) return;
    thread_ = std::jthread([this](std::stop_token stop) {
        while (sleep_for(stop, kPollPeriod))
            poll();
    });
}

// The poll after the join catches failures recorded since the thread's last round. Without a
// running thread this does nothing, so a caller that never started one polls for itself.
void RetainMonitor::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    poll();
}

void RetainMonitor::poll() {
    if (api_.retain_failures == nullptr) return;
    for (uint32_t kind = 0; kind < kModuleKinds; ++kind) {
        RetainFailureRecord record{};
        if (api_.retain_failures(kind, &record) == 0) continue;
        // Both texts are cut at their last byte, so reading them as strings stays inside the
        // record even if the module filled them to the end.
        record.first_text[sizeof record.first_text - 1] = '\0';
        record.first_path[sizeof record.first_path - 1] = '\0';
        // Taken after the module has answered, and held over both the search and the emit, so two
        // threads cannot report the same kind twice.
        std::lock_guard<std::mutex> guard(lock_);
        if (std::find(reported_.begin(), reported_.end(), kRetainFailureKinds[kind]) !=
            reported_.end())
            continue;
        reported_.push_back(kRetainFailureKinds[kind]);
        output_.emit(event::RetainFailure{.kind = kRetainFailureKinds[kind],
                                          .error = record.first_error,
                                          .reason = record.first_text,
                                          .path = record.first_path});
    }
}

void RetainMonitor::report(const SaveFailure& failure) {
    // Counted before the search for duplicates: repeats produce no event but still show in
    // failures().
    own_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(reported_.begin(), reported_.end(), failure.kind) != reported_.end()) return;
    reported_.push_back(failure.kind);
    output_.emit(event::RetainFailure{.kind = failure.kind,
                                      .error = failure.error,
                                      .reason = failure.reason,
                                      .path = failure.path});
}

// Sums the module's running counts anew at each call; the record is needed for the call and its
// content is ignored.
uint64_t RetainMonitor::module_count() const {
    if (api_.retain_failures == nullptr) return 0;
    uint64_t total = 0;
    for (uint32_t kind = 0; kind < kModuleKinds; ++kind) {
        RetainFailureRecord record{};
        total += api_.retain_failures(kind, &record);
    }
    return total;
}

}  // namespace host
