// The process image: the module's byte images of inputs (%I), outputs (%Q) and memory (%M), the
// located variables that are views of them, and the exchange with host threads. Addresses, the
// overlapping views and the byte order are in io/address.h; what generated code must provide is
// in io/README.md.
//
// Contract:
//   - A located variable is an ordinary value cell of its program, resource or configuration
//     instance: it is in the variable table, sampled, forced and retained like any other. The
//     application lists its located variables in a constant table of Located entries (those of
//     %I first, then %Q, then %M, each area's in declaration order) and defines
//     the images with PLC_DEFINE_PROCESS_IMAGE, which sizes each area (kDefault*Bytes unless the
//     program says otherwise) and checks the table when it compiles. An application without the
//     macro has images of 0 bytes.
//   - The cycle, on the PLC thread, at fixed points of every scan:
//       scan begin (before config_run__): the writes of host threads queued since the last scan
//         land in the images, in the order they were queued; then every %I variable takes its
//         view's value (inputs are latched at the start of every scan), and every %Q and %M
//         variable of an area that a write reached takes its view's value;
//       scan end (after the debugger's walk): every %Q and %M variable whose value differs from
//         its view is stored into the image (a variable the scan did not change leaves the bytes
//         that other views wrote), in table order; then the three images are published as this
//         scan's.
//     A forced variable is never loaded: a forced input keeps its forced value, and a forced
//     output or memory variable keeps it and so stores it into the image. The %I image holds what
//     host threads wrote; the PLC thread never writes it. Within a scan each variable is its own
//     cell: a change of %QX0.3 shows in %QB0 from the next scan on.
//   - startPLC (after the retained values are restored) makes the images from the variables'
//     values: zeros, then every located variable's value in table order; and publishes them.
//   - The PLC thread never waits for a host thread and allocates nothing: the images, the queue of
//     writes and the two published copies are the application's static storage. A host write is
//     a record in a bounded queue (refused as busy while it is full: retry after the next scan);
//     a host read copies a published copy under a sequence count and tries again when the PLC
//     thread republished meanwhile (it does so once per scan, alternating between two copies, so
//     a read repeats only when it took longer than a scan). Every read sees one scan's images,
//     every batch of writes lands in one scan.
//   - On the virtual flavour the same code runs in the scans the host asks for: writes queued
//     between two scans land in the next one, so a run is the same every time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "io/address.h"
#include "platform/platform.h"
#include "variables/plc_variables.h"

namespace plc::io {

// One located variable.
struct Located {
    void* cell;         // its value_cell (codes 0 to 19)
    int32_t type_code;  // its code in the variable table; it must fit the view (type_fits)
    Address address;
};

// Whether every entry fits its area and its view, for images of these sizes.
template <class Table>
constexpr bool table_fits(const Table& table, uint32_t input_bytes, uint32_t output_bytes,
                          uint32_t memory_bytes) {
    const uint32_t bytes[kAreaCount] = {input_bytes, output_bytes, memory_bytes};
    for (uint32_t area = 0; area < kAreaCount; ++area) {
        if (bytes[area] > kMaxAreaBytes) return false;
    }
    Area previous = Area::input;
    for (const Located& entry : table) {
        const Address& address = entry.address;
        if (address.area < previous) return false;  // %I first, then %Q, then %M
        previous = address.area;
        if (entry.cell == nullptr || !type_fits(address.width, entry.type_code)) return false;
        if (address.width == Width::bit ? address.bit > 7 : address.bit != 0) return false;
        if (address.offset % width_bytes(address.width) != 0) return false;
        if (address.end() > bytes[static_cast<uint32_t>(address.area)]) return false;
    }
    return true;
}

// The queue of host writes: a power of two, room for every area written whole twice over.
constexpr uint32_t write_queue_bytes(uint32_t input_bytes, uint32_t output_bytes,
                                     uint32_t memory_bytes) {
    uint32_t wanted = 2 * (input_bytes + output_bytes + memory_bytes) + 4096;
    uint32_t bytes = 4096;
    while (bytes < wanted)
        bytes *= 2;
    return bytes;
}

// What one area of the application's storage holds: the PLC thread's image and its two
// published copies.
struct AreaBuffers {
    uint8_t* image;
    uint8_t* published[2];
    uint32_t bytes;
};

// The application's static storage, sized by its program.
template <uint32_t InputBytes, uint32_t OutputBytes, uint32_t MemoryBytes>
struct Storage {
    static constexpr uint32_t kBytes[kAreaCount] = {InputBytes, OutputBytes, MemoryBytes};
    static constexpr uint32_t kQueueBytes = write_queue_bytes(InputBytes, OutputBytes, MemoryBytes);
    // Words, so that copies move whole aligned words.
    alignas(8) uint8_t input[3][InputBytes == 0 ? 8 : (InputBytes + 7) / 8 * 8];
    alignas(8) uint8_t output[3][OutputBytes == 0 ? 8 : (OutputBytes + 7) / 8 * 8];
    alignas(8) uint8_t memory[3][MemoryBytes == 0 ? 8 : (MemoryBytes + 7) / 8 * 8];
    alignas(8) uint8_t queue[kQueueBytes];

    AreaBuffers buffers(Area area) {
        switch (area) {
            case Area::input:
                return {input[0], {input[1], input[2]}, InputBytes};
            case Area::output:
                return {output[0], {output[1], output[2]}, OutputBytes};
            case Area::memory:
                break;
        }
        return {memory[0], {memory[1], memory[2]}, MemoryBytes};
    }
};

// Gives the runtime the application's table and storage; once, while the module loads (the
// registration object of PLC_DEFINE_PROCESS_IMAGE).
void install(const Located* table, uint32_t count, const AreaBuffers (&areas)[kAreaCount],
             uint8_t* queue, uint32_t queue_bytes);

template <class S>
struct Registration {
    Registration(const Located* table, uint32_t count, S& storage) {
        const AreaBuffers areas[kAreaCount] = {storage.buffers(Area::input),
                                               storage.buffers(Area::output),
                                               storage.buffers(Area::memory)};
        install(table, count, areas, storage.queue, S::kQueueBytes);
    }
};

// The runtime core's calls (runtime/lifecycle.cpp): image_start from startPLC once the values are
// initialised and restored, before the PLC thread exists; the other two on the PLC thread around
// the application's run in every scan.
void image_start();
void image_scan_begin();
void image_scan_end();

}  // namespace plc::io

// The application's images: TABLE a constexpr array (or std::array) of plc::io::Located, and the
// sizes of the %I, %Q and %M images in bytes (each at most 65536). Once, at namespace scope, beside
// the variable table.
#define PLC_DEFINE_PROCESS_IMAGE(table, input_bytes, output_bytes, memory_bytes)               \
    static_assert(plc::io::table_fits(table, (input_bytes), (output_bytes), (memory_bytes)),   \
                  "a located variable does not fit its view, lies beyond its area's image or " \
                  "comes before one of an earlier area");                                      \
    namespace {                                                                                \
    plc::io::Storage<(input_bytes), (output_bytes), (memory_bytes)> plc_image_storage;         \
    const plc::io::Registration<decltype(plc_image_storage)> plc_image_registration{           \
        std::data(table), static_cast<uint32_t>(std::size(table)), plc_image_storage};         \
    }

// ---- Extension: the process image for host threads -----------------------------------------
// exports/extensions/process_image.exports. Any host thread, at any time (before the start and
// after the stop too); none of them waits for the PLC thread, and the PLC thread never waits for
// them.

extern "C" {

enum {
    QUENBAR_IMAGE_INPUT = 0,   // %I
    QUENBAR_IMAGE_OUTPUT = 1,  // %Q
    QUENBAR_IMAGE_MEMORY = 2,  // %M
};

// A range to read: `size` bytes of `area` from byte `offset` into `data`.
typedef struct quenbar_image_range {
    uint32_t area;
    uint32_t offset;
    uint32_t size;
    void* data;
} quenbar_image_range;

enum {
    QUENBAR_IMAGE_BYTES = 0,  // `count` bytes from byte `start`
    QUENBAR_IMAGE_BITS = 1,   // `count` bits from bit `start` (byte start / 8, bit start % 8),
                              // packed in `data` from the lowest bit of its first byte on
};

// A write: what `data` holds goes into `area` at `start`.
typedef struct quenbar_image_update {
    uint32_t area;
    uint32_t kind;  // QUENBAR_IMAGE_BYTES or QUENBAR_IMAGE_BITS
    uint32_t start;
    uint32_t count;
    const void* data;
} quenbar_image_update;

// Bytes of an area's image (0 for an unknown area, or a module without images).
PLC_EXPORT uint32_t quenbar_image_size(uint32_t area);

// Copies every range from the same scan's images; *publication (may be null) gets that scan's
// publication number, which grows by one with every scan that publishes and with every start.
// 0: copied; -1: a range lies outside its area or names no area (nothing copied).
PLC_EXPORT int32_t quenbar_image_read(const quenbar_image_range* ranges, uint32_t count,
                                      uint32_t* publication);

// Queues the writes to land together, in order, at the start of the next scan. 0: queued; 1: busy
// (the queue is full: try again after the next scan), nothing queued; -1: a write lies outside
// its area, names no area or kind, or the batch is larger than the queue (nothing queued).
PLC_EXPORT int32_t quenbar_image_write(const quenbar_image_update* writes, uint32_t count);

}  // extern "C"
