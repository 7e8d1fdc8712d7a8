// The retain store's record of its failures, and the extension through which a host reads it.
//
// Concurrency contract: one thread at a time records (the thread that starts the runtime, for the
// files at start; the retain writer, for the saves; a host that drives the exported save steps
// itself while nothing runs), any number of host threads read at any time. Each kind's record is
// guarded by a sequence count: the recording thread makes it odd, rewrites the record in whole
// atomic words, and makes it even again; a reader copies the record in whole atomic words and
// keeps the copy only when the count was even and unchanged around it. Nobody waits for a lock,
// and the PLC thread never comes here.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "runtime/internal/retain.h"
#include "runtime/retain.h"
#include "runtime/shared_memory.h"

namespace {

struct Record {
    std::atomic<uint32_t> sequence{0};
    quenbar_retain_failure failure{};
};

Record records[QUENBAR_RETAIN_FAILURE_KINDS];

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
    Record& slot = records[kind];
    // Only this thread writes the record, so its plain read here races with nothing.
    quenbar_retain_failure next = slot.failure;
    ++next.count;
    next.last_error = error;
    std::snprintf(next.last_text, sizeof next.last_text, "%s", text);
    plat::absolute_path(name, next.last_path, sizeof next.last_path);
    if (next.count == 1) {
        next.first_error = next.last_error;
        std::memcpy(next.first_text, next.last_text, sizeof next.first_text);
        std::memcpy(next.first_path, next.last_path, sizeof next.first_path);
    }
    uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    plc::shared_copy(&slot.failure, &next, sizeof next);
    slot.sequence.store(sequence + 2, std::memory_order_release);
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
    Record& slot = records[kind];
    quenbar_retain_failure copy;
    for (;;) {
        uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            plc::shared_read(&copy, &slot.failure, sizeof copy);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.sequence.load(std::memory_order_relaxed) == before) break;
        }
        std::this_thread::yield();  // the recording thread is inside its copy
    }
    if (out != nullptr) *out = copy;
    return copy.count;
}

}  // extern "C"
