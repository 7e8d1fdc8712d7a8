// The retain writer: the thread that writes a scan's retained values to the retain file, so that a
// save costs the PLC thread a copy of the values and never a file operation.
//
// Concurrency contract:
//   - Threads. The starting thread starts the writer (__init_debug, after the restore, when
//     something is retained) and allocates and touches its two file images there. The PLC thread
//     fills an image during a scan's walk and hands it over. The writer writes handed images to
//     the file, one after the other, with the store's save steps (retain.cpp). The stopping thread
//     (__cleanup_debug, once the PLC thread has ended, also after a start that failed) makes the
//     writer write what was handed over, joins it and releases the images.
//   - Images. Each holds one save's whole file as it is written: the header (filled at start: it
//     does not change during a run), the retained values (the PLC thread's copy, in the walk's
//     order), the CRC-32 (the writer's, over that same copy). `handed` counts the images handed
//     over and only the PLC thread stores it; `written` counts those the writer has finished and
//     only the writer stores it. The writer owns image `written % 2` while written != handed; the
//     PLC thread fills only image `handed % 2`, and only while handed - written < 2.
//   - Hand-over. The PLC thread fills the image, then stores handed + 1 with release; the writer
//     loads handed with acquire, writes the image, then stores written + 1 with release, which
//     gives the image back; the PLC thread loads written with acquire before it fills that image
//     again.
//   - A save that falls due while the writer still writes the previous one waits: the scan does not
//     decide (RetainSaveNeeded is not asked, so the time of the last save stays as it is). The
//     first scan that finds the writer done only notes it, the next one decides, and saves. The
//     final scan saves in any case: its image is the other one, written next.
//   - Cache lines. What each side stores lies on a line of its own; the PLC thread loads `written`
//     only while the writer owns an image (and in the final scan), and asks for the next image's
//     lines in every scan, so a saving scan finds everything it touches in its cache.
//   - Waking. The PLC thread makes no system call here: it never wakes the writer, which looks for
//     handed images every kLookMs, waiting on its semaphore with that limit. The stopping thread
//     sets `stopping` and releases the semaphore; the writer then writes every image handed over
//     and ends, so the final scan's save is on the medium before stopPLC returns.
//   - The PLC thread waits for nobody here, and nobody waits for it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/internal/retain.h"
#include "runtime/lifecycle.h"
#include "runtime/retain.h"
#include "variables/shared_memory.h"

namespace {

// How long a handed image waits at most for the writer to look (saves come a second apart).
constexpr uint32_t kLookMs = 10;
// The part of an image that the scans keep in the PLC thread's cache (a larger one streams).
constexpr uint32_t kWarmBytes = 4096;

struct Image {
    uint8_t* bytes = nullptr;  // the file: data_offset + data_size + 4 bytes
    uint32_t tick = 0;         // __tick of the scan whose values it holds
};

Image images[2];

// What each side stores, on a cache line of its own, so that the other side's stores do not take
// the line away from it between hand-overs. With the statistics that plc::retain_writer_stats
// reports, from the writer's start on.
struct alignas(64) PlcSide {
    std::atomic<uint32_t> handed{0};
    std::atomic<uint32_t> postponed{0};  // scans in which a due save waited for the writer
    bool writer_idle = true;             // the PLC thread's own: written == handed, last it looked
};
struct alignas(64) WriterSide {
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> last_written_tick{0};
    std::atomic<uint32_t> longest_lag_ticks{0};
};
PlcSide plc_side;
WriterSide writer_side;

std::atomic<bool> stopping{false};
std::atomic<bool> running{false};  // from the start of the writer to its end
plat_sem_t stop_sem = 0;
plat_thread_t writer_thread{};

void write_image(const Image& image) {
    const uint32_t data_offset = retain_info.data_offset;
    const uint32_t data_size = retain_info.data_size;
    uint32_t crc = GenerateCRC32Sum(image.bytes + data_offset, data_size, retain_info.header_crc);
    plc::retain_write_file(image.bytes, crc);
    uint32_t lag = plc::shared_load(__tick) - image.tick;
    writer_side.last_written_tick.store(image.tick, std::memory_order_relaxed);
    if (lag > writer_side.longest_lag_ticks.load(std::memory_order_relaxed)) {
        writer_side.longest_lag_ticks.store(lag, std::memory_order_relaxed);
    }
}

uint32_t writer_main(void*) {
    uint32_t done = writer_side.written.load(std::memory_order_relaxed);
    for (;;) {
        // Read before the images: a stop seen here comes after the final scan's hand-over.
        bool stop = stopping.load(std::memory_order_acquire);
        while (done != plc_side.handed.load(std::memory_order_acquire)) {
            write_image(images[done % 2]);
            ++done;
            writer_side.written.store(done, std::memory_order_release);
        }
        if (stop) return 0;
        plat::sem_wait_for(stop_sem, kLookMs);
    }
}

void release_images() {
    for (Image& image : images) {
        std::free(image.bytes);
        image = Image{};
    }
}

}  // namespace

namespace plc {

bool retain_writer_allowed = true;

void retain_writer_start() {
    if (retain_info.data_size == 0 || !retain_writer_allowed) return;
    if (running.load(std::memory_order_relaxed)) return;
    // The file the restore read is closed now, so that no scan has a file operation to do.
    retain_close_restore_file();
    const size_t size = size_t{retain_info.data_offset} + retain_info.data_size + 4;
    for (Image& image : images) {
        image.bytes = static_cast<uint8_t*>(std::malloc(size));
        if (image.bytes == nullptr) {
            release_images();
            std::printf("Retain writer: no memory for %lu bytes; saves run in the scan\n",
                        static_cast<unsigned long>(2 * size));
            return;
        }
        // Every byte touched now: the scans' copies never fault a page in.
        std::memset(image.bytes, 0, size);
        retain_fill_header(image.bytes);
    }
    plc_side.handed.store(0, std::memory_order_relaxed);
    plc_side.writer_idle = true;
    writer_side.written.store(0, std::memory_order_relaxed);
    stopping.store(false, std::memory_order_relaxed);
    plc_side.postponed.store(0, std::memory_order_relaxed);
    writer_side.last_written_tick.store(0, std::memory_order_relaxed);
    writer_side.longest_lag_ticks.store(0, std::memory_order_relaxed);
    stop_sem = plat::sem_create(0);
    if (stop_sem == 0 || !plat::thread_create(&writer_thread, writer_main, nullptr)) {
        std::printf("Retain writer: not started (%d); saves run in the scan\n",
                    static_cast<int>(plat::last_error()));
        if (stop_sem != 0) plat::sem_close(stop_sem);
        stop_sem = 0;
        release_images();
        return;
    }
    running.store(true, std::memory_order_relaxed);
}

void retain_writer_stop() {
    if (!running.load(std::memory_order_relaxed)) return;
    stopping.store(true, std::memory_order_release);
    plat::sem_release(stop_sem);
    plat::thread_join(writer_thread);
    plat::thread_close(writer_thread);
    plat::sem_close(stop_sem);
    stop_sem = 0;
    running.store(false, std::memory_order_relaxed);
    release_images();
}

bool retain_writer_running() {
    return running.load(std::memory_order_relaxed);
}

uint8_t* retain_capture_begin() {
    const uint32_t next = plc_side.handed.load(std::memory_order_relaxed);
    const bool final_scan = ForceSaveRetainReq() != 0;
    if (!plc_side.writer_idle || final_scan) {
        // The writer stores `written` when it finishes, so the first load after that misses the
        // cache: the scan that finds the writer done leaves a due save to the next scan.
        const uint32_t owned = next - writer_side.written.load(std::memory_order_acquire);
        const bool just_finished = !plc_side.writer_idle && owned == 0;
        plc_side.writer_idle = owned == 0;
        if (owned >= 2 || (!final_scan && (owned == 1 || just_finished))) {
            // Only this thread stores it: no read-modify-write needed.
            plc_side.postponed.store(plc_side.postponed.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_relaxed);
            return nullptr;
        }
    }
    uint8_t* data = images[next % 2].bytes + retain_info.data_offset;
    // The image was last read by the writer, a save or two ago, so its lines may lie in the
    // writer's cache. A store to each line in every scan until the save keeps them in this
    // thread's cache, ready to be written (for a line already there it costs a cycle), rather
    // than each copy of the walk waiting for its line in turn. The store keeps the byte as it is.
    for (uint32_t at = 0; at < retain_info.data_size && at < kWarmBytes; at += 64) {
        volatile uint8_t* line = data + at;
        *line = *line;
    }
    if (RetainSaveNeeded() == 0) return nullptr;
    return data;
}

void retain_capture_complete() {
    uint32_t next = plc_side.handed.load(std::memory_order_relaxed);
    images[next % 2].tick = shared_load(__tick);
    plc_side.handed.store(next + 1, std::memory_order_release);
    plc_side.writer_idle = false;
}

RetainWriterStats retain_writer_stats() {
    return RetainWriterStats{plc_side.handed.load(std::memory_order_relaxed),
                             writer_side.written.load(std::memory_order_relaxed),
                             plc_side.postponed.load(std::memory_order_relaxed),
                             writer_side.last_written_tick.load(std::memory_order_relaxed),
                             writer_side.longest_lag_ticks.load(std::memory_order_relaxed)};
}

uint32_t retain_saves_handed() {
    return plc_side.handed.load(std::memory_order_relaxed);
}

}  // namespace plc
