// The process image's cycle and its exchange with host threads (see io/process_image.h).
//
// Host writes go through a single-consumer queue of records in the application's storage: writers
// take turns under a critical section that the PLC thread never enters, append their records and
// publish them with one store of the tail; the PLC thread takes every record up to the tail at the
// start of a scan and gives the room back with one store of the head. Reads copy one of two
// published copies under its sequence count (odd while the PLC thread rewrites it): the PLC
// thread's release stores of the copy's words and the readers' acquire loads of them order the
// counts without fences.
#include "io/process_image.h"

#include <algorithm>
#include <cstring>

#include "variables/shared_memory.h"

namespace plc::io {

namespace {

// A queued write; its data follows it, and the record is padded to a multiple of 16 bytes. A
// record of 0 bytes marks the end of the queue's memory: the next one starts at its beginning.
struct Record {
    uint32_t bytes;  // the whole record
    uint8_t area;
    uint8_t kind;
    uint16_t unused;
    uint32_t start;
    uint32_t count;
};
static_assert(sizeof(Record) == 16);
constexpr uint32_t kRecordAlignment = 16;

// One published copy of the three images.
struct Copy {
    std::atomic<uint32_t> sequence{0};  // odd while the PLC thread writes it
    std::atomic<uint32_t> publication{0};
    uint32_t generation[kAreaCount] = {};  // of each area's image when last copied (PLC thread)
};

struct State {
    bool installed = false;
    const Located* table = nullptr;
    uint32_t count = 0;
    uint32_t first[kAreaCount + 1] = {};  // the first entry of each area in the table, and its end
    AreaBuffers areas[kAreaCount] = {};
    uint8_t* queue = nullptr;
    uint32_t queue_bytes = 0;  // a power of two
    plat_critical_section_t writers{};
    // Free-running positions in the queue: the writers' end, the PLC thread's start.
    std::atomic<uint32_t> tail{0};
    std::atomic<uint32_t> head{0};
    // The PLC thread's (and the starting thread's, while no PLC thread runs).
    uint32_t generation[kAreaCount] = {};  // changes of each image
    uint32_t publications = 0;
    Copy copies[2];
    std::atomic<uint32_t> latest{0};  // the copy readers take
};

// Constant-initialised: the application's registration may run before any dynamic initialiser here.
constinit State state;

uint32_t record_bytes(uint32_t data_bytes) {
    return (static_cast<uint32_t>(sizeof(Record)) + data_bytes + kRecordAlignment - 1) /
           kRecordAlignment * kRecordAlignment;
}

uint32_t data_bytes(uint32_t kind, uint32_t count) {
    return kind == QUENBAR_IMAGE_BITS ? (count + 7) / 8 : count;
}

const AreaBuffers& buffers(Area area) {
    return state.areas[static_cast<uint32_t>(area)];
}

// A value cell's flags follow its value, which is as wide as its view (the type fits it).
bool forced(const Located& entry) {
    const uint8_t* flags =
        static_cast<const uint8_t*>(entry.cell) + width_bytes(entry.address.width);
    return (shared_load(*flags) & FLAG_FORCED) != 0;
}

// A view's bytes in the image as a word, little-endian (the machine's order: see
// variables/shared_memory.h).
// Each width a load of its own size: a scan moves a thousand of them.
template <class T>
uint64_t image_load(const uint8_t* at) {
    T word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

uint64_t image_word(const uint8_t* at, uint32_t bytes) {
    switch (bytes) {
        case 1:
            return *at;
        case 2:
            return image_load<uint16_t>(at);
        case 4:
            return image_load<uint32_t>(at);
        default:
            return image_load<uint64_t>(at);
    }
}

void put_image_word(uint8_t* at, uint64_t word, uint32_t bytes) {
    switch (bytes) {
        case 1:
            *at = static_cast<uint8_t>(word);
            break;
        case 2: {
            auto value = static_cast<uint16_t>(word);
            std::memcpy(at, &value, sizeof value);
            break;
        }
        case 4: {
            auto value = static_cast<uint32_t>(word);
            std::memcpy(at, &value, sizeof value);
            break;
        }
        default:
            std::memcpy(at, &word, sizeof word);
    }
}

// The variable takes its view's value, unless it is forced: one whole store of the cell's value.
[[gnu::always_inline]] inline void load(const Located& entry, const uint8_t* image) {
    if (forced(entry)) return;
    const Address& address = entry.address;
    const uint8_t* at = image + address.offset;
    auto cell = reinterpret_cast<uintptr_t>(entry.cell);
    if (address.width == Width::bit) {
        detail::store_word(cell, 1, (*at >> address.bit) & 1u);
    } else {
        uint32_t bytes = width_bytes(address.width);
        detail::store_word(cell, bytes, image_word(at, bytes));
    }
}

// The variable's value goes into its view (one whole load of the cell's value); true when the
// image changed.
[[gnu::always_inline]] inline bool store(const Located& entry, uint8_t* image) {
    const Address& address = entry.address;
    uint8_t* at = image + address.offset;
    auto cell = reinterpret_cast<uintptr_t>(entry.cell);
    if (address.width == Width::bit) {
        auto mask = static_cast<uint8_t>(1u << address.bit);
        uint8_t before = *at;
        uint8_t after = detail::load_word(cell, 1) != 0 ? static_cast<uint8_t>(before | mask)
                                                        : static_cast<uint8_t>(before & ~mask);
        *at = after;
        return after != before;
    }
    uint32_t bytes = width_bytes(address.width);
    uint64_t value = detail::load_word(cell, bytes);
    if (value == image_word(at, bytes)) return false;
    put_image_word(at, value, bytes);
    return true;
}

void apply(const Record& record, const uint8_t* data) {
    uint8_t* image = state.areas[record.area].image;
    if (record.kind == QUENBAR_IMAGE_BYTES) {
        std::memcpy(image + record.start, data, record.count);
        return;
    }
    for (uint32_t i = 0; i < record.count; ++i) {
        uint32_t bit = record.start + i;
        auto mask = static_cast<uint8_t>(1u << (bit % 8));
        if (((data[i / 8] >> (i % 8)) & 1) != 0) {
            image[bit / 8] = static_cast<uint8_t>(image[bit / 8] | mask);
        } else {
            image[bit / 8] = static_cast<uint8_t>(image[bit / 8] & ~mask);
        }
    }
}

// Takes every queued write into the images; `written` gets the areas they reached.
void take_writes(bool (&written)[kAreaCount]) {
    uint32_t tail = state.tail.load(std::memory_order_acquire);
    uint32_t head = state.head.load(std::memory_order_relaxed);
    if (head == tail) return;
    const uint32_t mask = state.queue_bytes - 1;
    while (head != tail) {
        uint32_t at = head & mask;
        Record record;
        std::memcpy(&record, state.queue + at, sizeof record);
        if (record.bytes == 0) {
            head += state.queue_bytes - at;
            continue;
        }
        apply(record, state.queue + at + sizeof record);
        written[record.area] = true;
        head += record.bytes;
    }
    // The writers may reuse the room once the records have been read.
    state.head.store(head, std::memory_order_release);
    for (uint32_t area = 0; area < kAreaCount; ++area) {
        if (written[area]) ++state.generation[area];
    }
}

// The PLC thread's image into a published copy, whole words (the storage rounds each area up to
// 8 bytes), each a release store: a reader whose acquire load sees a word of this round also sees
// the odd sequence count stored before it, and tries again.
void copy_words(uint8_t* to, const uint8_t* from, uint32_t bytes) {
    for (uint32_t at = 0; at < bytes; at += 8) {
        uint64_t word;
        std::memcpy(&word, from + at, sizeof word);
        __atomic_store_n(reinterpret_cast<detail::u64_alias*>(to + at), word, __ATOMIC_RELEASE);
    }
}

// `size` bytes from `offset` of a published copy, through acquire loads of the whole words that
// hold them, so that the sequence count read after them is read after them.
void read_words(void* destination, const uint8_t* copy, uint32_t offset, uint32_t size) {
    auto* to = static_cast<uint8_t*>(destination);
    uint32_t end = offset + size;
    for (uint32_t word_at = offset / 8 * 8; word_at < end; word_at += 8) {
        uint64_t word = __atomic_load_n(reinterpret_cast<const detail::u64_alias*>(copy + word_at),
                                        __ATOMIC_ACQUIRE);
        uint8_t bytes[8];
        std::memcpy(bytes, &word, sizeof bytes);
        uint32_t first = std::max(offset, word_at);
        uint32_t last = std::min(end, word_at + 8);
        std::memcpy(to + (first - offset), bytes + (first - word_at), last - first);
    }
}

// The images as this scan's: into the copy readers do not take, which then becomes theirs.
void publish() {
    uint32_t index = 1 - state.latest.load(std::memory_order_relaxed);
    Copy& copy = state.copies[index];
    uint32_t sequence = copy.sequence.load(std::memory_order_relaxed);
    copy.sequence.store(sequence + 1, std::memory_order_relaxed);
    for (uint32_t area = 0; area < kAreaCount; ++area) {
        if (copy.generation[area] == state.generation[area]) continue;
        const AreaBuffers& area_buffers = state.areas[area];
        copy_words(area_buffers.published[index], area_buffers.image, area_buffers.bytes);
        copy.generation[area] = state.generation[area];
    }
    copy.publication.store(++state.publications, std::memory_order_relaxed);
    copy.sequence.store(sequence + 2, std::memory_order_release);
    state.latest.store(index, std::memory_order_release);
}

bool is_area(uint32_t area) {
    return area < kAreaCount;
}

// Whether [start, start + count) lies within `limit`, without overflow.
bool within(uint32_t start, uint32_t count, uint32_t limit) {
    return start <= limit && count <= limit - start;
}

}  // namespace

void install(const Located* table, uint32_t count, const AreaBuffers (&areas)[kAreaCount],
             uint8_t* queue, uint32_t queue_bytes) {
    state.table = table;
    state.count = count;
    // The table comes sorted by area (checked when it compiles).
    uint32_t entry = 0;
    for (uint32_t area = 0; area <= kAreaCount; ++area) {
        while (entry < count && static_cast<uint32_t>(table[entry].address.area) < area)
            ++entry;
        state.first[area] = entry;
    }
    for (uint32_t area = 0; area < kAreaCount; ++area)
        state.areas[area] = areas[area];
    state.queue = queue;
    state.queue_bytes = queue_bytes;
    plat::cs_init(&state.writers);
    state.installed = true;
}

void image_start() {
    if (!state.installed) return;
    for (const AreaBuffers& area : state.areas)
        std::memset(area.image, 0, area.bytes);
    for (uint32_t i = 0; i < state.count; ++i) {
        const Located& entry = state.table[i];
        store(entry, buffers(entry.address.area).image);
    }
    for (uint32_t& generation : state.generation)
        ++generation;
    publish();
}

void image_scan_begin() {
    if (!state.installed) return;
    bool written[kAreaCount] = {};
    take_writes(written);
    written[static_cast<uint32_t>(Area::input)] = true;  // inputs are latched in every scan
    // Locals: the cells' stores may alias anything, so the state would be read again each time.
    const Located* const table = state.table;
    for (uint32_t area = 0; area < kAreaCount; ++area) {
        if (!written[area]) continue;
        const uint8_t* const image = state.areas[area].image;
        const Located* const end = table + state.first[area + 1];
        for (const Located* entry = table + state.first[area]; entry != end; ++entry)
            load(*entry, image);
    }
}

void image_scan_end() {
    if (!state.installed) return;
    const Located* const table = state.table;
    for (uint32_t area = static_cast<uint32_t>(Area::output); area < kAreaCount; ++area) {
        bool changed = false;
        uint8_t* const image = state.areas[area].image;
        const Located* const end = table + state.first[area + 1];
        for (const Located* entry = table + state.first[area]; entry != end; ++entry)
            changed = store(*entry, image) || changed;
        if (changed) ++state.generation[area];
    }
    publish();
}

}  // namespace plc::io

using plc::io::state;

extern "C" {

uint32_t quenbar_image_size(uint32_t area) {
    return plc::io::is_area(area) ? state.areas[area].bytes : 0;
}

int32_t quenbar_image_read(const quenbar_image_range* ranges, uint32_t count,
                           uint32_t* publication) {
    if (count > 0 && ranges == nullptr) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        const quenbar_image_range& range = ranges[i];
        if (!plc::io::is_area(range.area) ||
            !plc::io::within(range.offset, range.size, state.areas[range.area].bytes) ||
            (range.size > 0 && range.data == nullptr))
            return -1;
    }
    for (;;) {
        uint32_t index = state.latest.load(std::memory_order_acquire);
        plc::io::Copy& copy = state.copies[index];
        uint32_t sequence = copy.sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0) continue;  // the PLC thread came round to this copy again
        for (uint32_t i = 0; i < count; ++i) {
            const quenbar_image_range& range = ranges[i];
            plc::io::read_words(range.data, state.areas[range.area].published[index], range.offset,
                                range.size);
        }
        uint32_t number = copy.publication.load(std::memory_order_acquire);
        if (copy.sequence.load(std::memory_order_relaxed) != sequence) continue;
        if (publication != nullptr) *publication = number;
        return 0;
    }
}

int32_t quenbar_image_write(const quenbar_image_update* writes, uint32_t count) {
    if (count > 0 && writes == nullptr) return -1;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const quenbar_image_update& write = writes[i];
        if (!plc::io::is_area(write.area)) return -1;
        uint32_t bytes = state.areas[write.area].bytes;
        bool fits = write.kind == QUENBAR_IMAGE_BYTES
                        ? plc::io::within(write.start, write.count, bytes)
                        : write.kind == QUENBAR_IMAGE_BITS &&
                              uint64_t{write.start} + write.count <= uint64_t{bytes} * 8;
        if (!fits || (write.count > 0 && write.data == nullptr)) return -1;
        total += plc::io::record_bytes(plc::io::data_bytes(write.kind, write.count));
    }
    if (count == 0) return 0;
    // A batch always fits an empty queue, whatever padding its end needs.
    if (total > state.queue_bytes / 2) return -1;

    plat::cs_enter(&state.writers);
    const uint32_t mask = state.queue_bytes - 1;
    uint32_t head = state.head.load(std::memory_order_acquire);
    uint32_t start = state.tail.load(std::memory_order_relaxed);
    // Where the records go: each one whole, after a wrap marker where the memory ends first.
    uint32_t end = start;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bytes =
            plc::io::record_bytes(plc::io::data_bytes(writes[i].kind, writes[i].count));
        uint32_t at = end & mask;
        if (at + bytes > state.queue_bytes) end += state.queue_bytes - at;
        end += bytes;
    }
    if (end - head > state.queue_bytes) {
        plat::cs_leave(&state.writers);
        return 1;
    }
    uint32_t position = start;
    for (uint32_t i = 0; i < count; ++i) {
        const quenbar_image_update& write = writes[i];
        uint32_t data = plc::io::data_bytes(write.kind, write.count);
        uint32_t bytes = plc::io::record_bytes(data);
        uint32_t at = position & mask;
        if (at + bytes > state.queue_bytes) {
            plc::io::Record marker{};
            std::memcpy(state.queue + at, &marker, sizeof marker);
            position += state.queue_bytes - at;
            at = 0;
        }
        plc::io::Record record{bytes,
                               static_cast<uint8_t>(write.area),
                               static_cast<uint8_t>(write.kind),
                               0,
                               write.start,
                               write.count};
        std::memcpy(state.queue + at, &record, sizeof record);
        if (data > 0) std::memcpy(state.queue + at + sizeof record, write.data, data);
        position += bytes;
    }
    state.tail.store(position, std::memory_order_release);
    plat::cs_leave(&state.writers);
    return 0;
}

}  // extern "C"
