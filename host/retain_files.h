// The module's retain files as plc-run guards them: "retain_buffer_file" and its backup
// "retain_buffer_file.bak" in the current directory, which the module reads at start and writes
// after scans. plc-run reads them itself, with a reader of its own (CRC-32 and identity, the rules
// of the module's check), never through the module, and only when the module retains anything:
//   - before the start, it takes a lock for the directory's retain files that lasts as long as the
//     process (the system drops it when the process ends, a crash included), so a second run in
//     the same directory cannot overwrite the first one's values;
//   - before the start, it settles what the module will restore (host/retain_layout.h): a valid
//     file of another program is refused (unless told to discard it), one of this program before
//     its retained variables changed has its values moved to the program's layout, a fall-back
//     to the backup is said, and so is a start from initial values when no file is usable;
//   - during the run, it reports the first save failure of each kind with its reason and the path,
//     and counts them;
//   - after the stop, it checks that what is on disk is the final scan's values.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/output.h"

namespace host {

// One retain file as plc-run's reader finds it.
struct RetainFileState {
    enum class Kind {
        missing,   // no such file
        unusable,  // not a regular file of its own, or it cannot be read: `reason` says which
        damaged,   // read, but no complete save: `reason` says how
        valid,     // a complete save of the program `identity`
    } kind = Kind::missing;
    std::string reason;
    std::vector<uint8_t> identity;
    std::vector<uint8_t> data;  // the retained values, for a valid file: all bytes between the
                                // identity and the CRC
    uint32_t data_size = 0;     // what the header states of them (a save writes data.size())
    uint64_t content = 0;       // content_hash of the whole file, for a valid file
};

// Reads the file at `path` without following a symbolic link and without waiting on a FIFO.
RetainFileState read_retain_file(const std::string& path);

// The CRC-32 of IEEE 802.3 of the retain files, plc-run's own (not the module's).
uint32_t retain_crc32(const std::vector<uint8_t>& bytes);

// A 64-bit hash of bytes (FNV-1a): what tells one file's content or one layout from another.
uint64_t content_hash(const uint8_t* bytes, size_t size);

// Writes `bytes` as the file `name` of `directory` so that it is there whole or not at all, also
// after a crash or a power loss: into "NAME.new" beside it, flushed to stable storage, renamed over
// NAME, the directory flushed. False with the reason in `error`.
bool write_file_atomically(const std::string& directory, const std::string& name,
                           const std::vector<uint8_t>& bytes, std::string& error);

// Writes a complete save of `data` for `identity` as the retain file `name` of `directory`
// ("retain_buffer_file" or "retain_buffer_file.bak"), the bytes the module's save writes, whole or
// not at all (as above). With `keep_backup` the file that is there becomes NAME.bak first, as the
// module's saves do with a complete save.
bool write_retain_file(const std::string& directory, const std::string& name,
                       const std::vector<uint8_t>& identity, const std::vector<uint8_t>& data,
                       bool keep_backup, std::string& error);

// An identity as --plc-id writes it (hexadecimal, two digits a byte), or "none" when it is empty.
std::string identity_text(const std::vector<uint8_t>& identity);

// The lock of a directory's retain files, held from take() to the end of the process.
class RetainLock {
  public:
    RetainLock() = default;
    RetainLock(const RetainLock&) = delete;
    RetainLock& operator=(const RetainLock&) = delete;
    ~RetainLock();

    enum class Outcome {
        taken,
        held,         // by another process, which `error` names
        unavailable,  // the lock file cannot be used (a read-only directory): `error` says why
    };
    // Takes the lock in `directory` (the lock file "retain_buffer_file.lock" there, created when
    // missing).
    Outcome take(const std::string& directory, std::string& error);

  private:
    int fd_ = -1;
};

// A save that failed, as the module or plc-run's own checks report it.
struct SaveFailure {
    std::string kind;    // what failed: the module's kinds (create, refused, write, sync, close,
                         // backup, restore) or plc-run's own: final
    int32_t error = 0;   // the system's error code; 0 when there is none
    std::string reason;  // the system's error text, or what plc-run found
    std::string path;
};

// Follows the failures of the module's retain store and reports the first of each kind as an
// event, with its reason and path; counts all of them. The module tells of its failures through
// the extension quenbar_retain_failures when it has it (polled once a second on a thread of its
// own, and once more after the stop); plc-run adds what it finds itself.
class RetainMonitor {
  public:
    RetainMonitor(const ModuleApi& api, Output& output);
    ~RetainMonitor();

    void start();
    // Ends the thread, then reads the module's records once more.
    void stop();
    // A failure plc-run found itself.
    void report(const SaveFailure& failure);
    // Reads the module's records and reports what is new; the thread's work, also for a caller
    // that runs no thread (a virtual run, between scans).
    void poll();

    // Every failure so far: the module's counts, asked for now, and plc-run's own.
    uint64_t failures() const { return own_.load(std::memory_order_relaxed) + module_count(); }

  private:
    uint64_t module_count() const;

    const ModuleApi& api_;
    Output& output_;
    std::mutex lock_;                    // poll() and report() on different threads
    std::vector<std::string> reported_;  // kinds reported once already
    std::atomic<uint64_t> own_{0};
    std::jthread thread_;
};

}  // namespace host
