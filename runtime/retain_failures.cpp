// The retain store's record of its failures, and the extension through which a host reads it.
//
// Concurrency contract: the thread that starts the runtime (the files at start), the retain writer
// (the saves) or a host that drives the exported save steps itself records; any number of host
// threads read, at any time. The records are copied in and out under a spin lock that is held
// for a copy of a record and nothing else (a few microseconds at most, a few times a second at
// most), so nobody waits long, and the PLC thread never comes here.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "runtime/internal/retain.h"
#include "runtime/retain.h"

namespace {

quenbar_retain_failure records[QUENBAR_RETAIN_FAILURE_KINDS];
std::atomic<bool> records_busy{false};

void lock_records() {
    while (records_busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}
void unlock_records() {
    records_busy.store(false, std::memory_order_release);
}

const char* refusal_text(plat::FileOpen found) {
    switch (found) {
        case plat::FileOpen::kSymbolicLink:
            return "refused: a symbolic link stands in place of the file";
        case plat::FileOpen::kOtherNames:
            return "refused: the file has another name too (a hard link)";
        case plat::FileOpen::kDirectory:
            return "refused: a directory stands in place of the file";
        case plat::FileOpen::kFifo:
            return "refused: a FIFO stands in place of the file";
        case plat::FileOpen::kDevice:
            return "refused: a device stands in place of the file";
        case plat::FileOpen::kSocket:
            return "refused: a socket stands in place of the file";
        default:
            return "refused";
    }
}

void record(uint32_t kind, int32_t error, const char* text, const char* name) {
    if (kind >= QUENBAR_RETAIN_FAILURE_KINDS) return;
    lock_records();
    quenbar_retain_failure next = records[kind];
    unlock_records();
    ++next.count;
    next.last_error = error;
    std::snprintf(next.last_text, sizeof next.last_text, "%s", text);
    plat::absolute_path(name, next.last_path, sizeof next.last_path);
    if (next.count == 1) {
        next.first_error = next.last_error;
        std::memcpy(next.first_text, next.last_text, sizeof next.first_text);
        std::memcpy(next.first_path, next.last_path, sizeof next.first_path);
    }
    lock_records();
    records[kind] = next;
    unlock_records();
}

}  // namespace

namespace plc {

void retain_report_failure(uint32_t kind, int32_t error, const char* name) {
    char text[sizeof(quenbar_retain_failure::last_text)];
    plat::error_text(error, text, sizeof text);
    record(kind, error, text, name);
}

void retain_report_refusal(uint32_t kind, plat::FileOpen found, const char* name) {
    record(kind, 0, refusal_text(found), name);
}

}  // namespace plc

extern "C" {

uint32_t quenbar_retain_failures(uint32_t kind, quenbar_retain_failure* out) {
    if (kind >= QUENBAR_RETAIN_FAILURE_KINDS) return 0;
    lock_records();
    quenbar_retain_failure copy = records[kind];
    unlock_records();
    if (out != nullptr) *out = copy;
    return copy.count;
}

}  // extern "C"
