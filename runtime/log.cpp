// The log rings: one ring of LOG_RING_BYTES per level and a 64-bit cursor per level, whose low
// half is the ring position where the next record starts and whose high half is the number of
// messages since load or ResetLogCount. A record is the message followed by its log_header; records
// lie back to back and run past the ring's end into position 0, split at any byte. Each cursor
// fills a 64-byte cache line of its own and each ring starts on a line: writers on different
// levels share no line, so they never slow one another down.
//
// Concurrency contract
//
// Who may run: LogMessage on any number of threads at once, the PLC thread among them (LOGGER
// blocks, the retain warning); GetLogMessage and GetLogCount on any host thread; ResetLogCount on
// a host thread.
//
// Who may preempt whom: anyone may preempt anyone, at any instruction, for any time; the PLC
// thread, which may run at a real-time priority, preempts host writers and readers in the middle
// of a copy and logs on the same level. Nothing here waits for another thread to make progress
// (where the platform serialises AtomicCompareExchange64 with Atomic64CS instead of an
// instruction, a claim or a reset waits the few instructions that another claim holds it). What a
// preempted thread leaves behind:
//   - a writer preempted between its claim and the end of its copy: until it has stored its
//     header, neither its record nor any older one of the level is found (a walk from the cursor
//     stops at its missing header);
//   - a writer preempted for longer than the other writers take to fill the whole ring: its
//     record, stored late, lands on newer ones, which are then found damaged or not at all;
//   - a reader preempted in the middle of a copy: it delivers the bytes it finds, which newer
//     records may have overwritten in the meantime.
//
// Who writes where:
//   - The cursor of a level changes only in AtomicCompareExchange64: in a claim (position and
//     count together) and in ResetLogCount, which zeroes each cursor with the same exchange, so
//     that a claim in progress lands wholly before the reset or wholly after it. Readers load the
//     cursor whole, without any lock.
//   - A writer owns the ring bytes of the region it claimed, from the claim until its copy ends.
//     Claims follow one another in the ring, so regions are disjoint unless newer claims have gone
//     all the way round the ring while an older writer was still copying (see above).
//   - Readers store nothing shared.
//
// How bytes are accessed: the ring is an array of aligned 64-bit words and every access to it is
// an atomic access of a whole word. A word that lies entirely inside the writer's region is stored;
// a word shared with a neighbouring region (the first and the last word of a record) is merged
// with a compare-exchange loop, because the neighbour's writer may be merging its own bytes into
// the same word at that moment.
//
// Publication: a reader trusts a header only when it carries the number that the chain from the
// cursor expects at that place (the cursor's count - 1 for the newest record, then one less at
// each step back); it must then see that whole header and that whole body. The writer stores, in
// this order:
//   1. the body (relaxed);
//   2. the header's words that hold no byte of msg_number (relaxed);
//   3. when msg_number straddles two words, the second of them (release);
//   4. the word that holds msg_number's first byte (release).
// The reader loads the header's words in increasing order, each with acquire (first those of
// msg_number and msg_size, the rest once the header is taken), so the word with msg_number's
// first byte comes first. If that load returns store 4, every store of the writer
// happens before the reader's next loads. Otherwise, when the number straddles two words, the
// first may hold older bytes that happen to equal the new number's low bytes while the second
// already holds store 3: the reader then synchronises with store 3 and sees everything but that
// first word. The first word also carries up to seven body bytes, so the writer stores them before
// store 3 already (with the number's bytes of that word complemented, so that this early store
// never reads as the expected number), and the reader copies the body after the header, loading
// that word again. So a header that reads as the expected number, new in whole or in part, comes
// with its whole record; only older bytes that equal the whole expected number can pass for a
// header, and the bounds below keep what is then read inside the ring and the caller's buffer.
//   A header that breaks the chain is never taken, even when its number equals the wanted one: a
// header being written, read half old and half new, can show any number near the new one.
//
// Reading: GetLogMessage walks back from the cursor by the headers' numbers and sizes, and accepts
// the wanted record only while the records it spans, from its first byte to the cursor, fit in the
// ring: a record some of whose bytes newer records have overwritten counts as not found, and so
// does a header whose msg_size no record can have. Every copy is reduced modulo the ring and
// bounded by the caller's capacity.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "runtime/log.h"

#include "runtime/internal/log.h"
#include "runtime/lifecycle.h"
#include "runtime/sections.h"
#include "variables/shared_memory.h"

namespace {

constexpr uint32_t kPositionMask = LOG_RING_BYTES - 1;
constexpr uint32_t kWordBytes = 8;
constexpr uint32_t kRingWords = LOG_RING_BYTES / kWordBytes;
constexpr uint32_t kWordMask = kRingWords - 1;
static_assert((LOG_RING_BYTES & kPositionMask) == 0 && LOG_RING_BYTES % kWordBytes == 0);

constexpr char kTooBigNote[] = "Logging error : message too big";
static_assert(sizeof(kTooBigNote) == 32);

constexpr uint32_t position_of(uint64_t cursor) {
    return static_cast<uint32_t>(cursor);
}
constexpr uint32_t count_of(uint64_t cursor) {
    return static_cast<uint32_t>(cursor >> 32);
}
constexpr int64_t make_cursor(uint32_t position, uint32_t count) {
    return static_cast<int64_t>(uint64_t{count} << 32 | position);
}

// Byte k of a ring word is ring byte 8 * index + k; on the little-endian targets that is bits
// 8k to 8k + 7 of the word, so bytes are moved in and out of words with shifts and masks.
static_assert(std::endian::native == std::endian::little);

std::atomic_ref<uint64_t> word_at(uint64_t* ring, uint32_t index) {
    return std::atomic_ref<uint64_t>(ring[index & kWordMask]);
}

// Bytes [first, last) of a word, 0 <= first < last <= 8.
constexpr uint64_t byte_mask(uint32_t first, uint32_t last) {
    uint64_t below_last = last == kWordBytes ? ~uint64_t{0} : (uint64_t{1} << 8 * last) - 1;
    return below_last & ~((uint64_t{1} << 8 * first) - 1);
}

// `count` (0 to 7) bytes from `from` as the low bytes of a word, assembled in registers (a word
// loaded from bytes just stored one by one would wait for them).
uint64_t load_short(const uint8_t* from, uint32_t count) {
    uint64_t value = 0;
    uint32_t at = 0;
    if (count & 4) {
        uint32_t part;
        std::memcpy(&part, from, 4);
        value = part;
        at = 4;
    }
    if (count & 2) {
        uint16_t part;
        std::memcpy(&part, from + at, 2);
        value |= uint64_t{part} << 8 * at;
        at += 2;
    }
    if (count & 1) value |= uint64_t{from[at]} << 8 * at;
    return value;
}

// Stores the bytes of `value` selected by `mask` into the word at `index` and keeps the others,
// which may belong to a neighbouring record that another writer is storing at this moment.
void store_word(uint64_t* ring, uint32_t index, uint64_t value, uint64_t mask,
                std::memory_order order) {
    std::atomic_ref<uint64_t> word = word_at(ring, index);
    if (mask == ~uint64_t{0}) {
        word.store(value, order);
        return;
    }
    uint64_t seen = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(seen, (seen & ~mask) | (value & mask), order,
                                       std::memory_order_relaxed)) {
    }
}

// Stores `count` bytes at ring position `position` onward (relaxed), continuing at position 0.
void store_bytes(uint64_t* ring, uint32_t position, const uint8_t* from, uint32_t count) {
    if (count == 0) return;
    uint32_t index = position / kWordBytes;
    uint32_t offset = position % kWordBytes;
    if (offset != 0) {
        uint32_t part = std::min(kWordBytes - offset, count);
        store_word(ring, index++, load_short(from, part) << 8 * offset,
                   byte_mask(offset, offset + part), std::memory_order_relaxed);
        from += part;
        count -= part;
    }
    while (count >= kWordBytes) {
        // The whole words up to the ring's end or the body's, whichever comes first.
        index &= kWordMask;
        uint32_t run = std::min(count / kWordBytes, kRingWords - index);
#pragma GCC unroll 4
        for (uint32_t k = 0; k < run; ++k) {
            uint64_t value;
            std::memcpy(&value, from + k * kWordBytes, kWordBytes);
            std::atomic_ref<uint64_t>(ring[index + k]).store(value, std::memory_order_relaxed);
        }
        index += run;
        from += run * kWordBytes;
        count -= run * kWordBytes;
    }
    if (count != 0) {
        store_word(ring, index, load_short(from, count), byte_mask(0, count),
                   std::memory_order_relaxed);
    }
}

// Loads `count` bytes from ring position `position` onward (relaxed), continuing at position 0.
void load_bytes(uint64_t* ring, uint32_t position, uint8_t* to, uint32_t count) {
    if (count == 0) return;
    uint32_t index = position / kWordBytes;
    uint32_t offset = position % kWordBytes;
    if (offset != 0) {
        uint32_t part = std::min(kWordBytes - offset, count);
        uint64_t value = word_at(ring, index++).load(std::memory_order_relaxed) >> 8 * offset;
        std::memcpy(to, &value, part);
        to += part;
        count -= part;
    }
    while (count >= kWordBytes) {
        index &= kWordMask;
        uint32_t run = std::min(count / kWordBytes, kRingWords - index);
#pragma GCC unroll 4
        for (uint32_t k = 0; k < run; ++k) {
            uint64_t value =
                std::atomic_ref<uint64_t>(ring[index + k]).load(std::memory_order_relaxed);
            std::memcpy(to + k * kWordBytes, &value, kWordBytes);
        }
        index += run;
        to += run * kWordBytes;
        count -= run * kWordBytes;
    }
    if (count != 0) {
        uint64_t value = word_at(ring, index).load(std::memory_order_relaxed);
        std::memcpy(to, &value, count);
    }
}

// The header as the words it makes in the ring when it starts `lead` bytes into a word: word k
// holds header bytes 8k - lead to 8k - lead + 7 (bytes before the header are 0 here).
constexpr uint32_t kTailWords = 4;
static_assert((kWordBytes - 1 + LOG_HEADER_BYTES + kWordBytes - 1) / kWordBytes <= kTailWords);

struct Tail {
    uint64_t word[kTailWords];
};

Tail header_words(const log_header& header, uint32_t lead) {
    uint64_t h0 = header.msg_number | uint64_t{header.msg_size} << 32;
    uint64_t h1 = header.tick | uint64_t{static_cast<uint32_t>(header.wall_time.tv_sec)} << 32;
    uint64_t h2 = static_cast<uint32_t>(header.wall_time.tv_nsec);
    if (lead == 0) return {{h0, h1, h2, 0}};
    uint32_t up = 8 * lead;
    uint32_t down = 64 - up;
    return {{h0 << up, h0 >> down | h1 << up, h1 >> down | h2 << up, h2 >> down}};
}

log_header header_from(const Tail& tail, uint32_t lead) {
    uint64_t h[3];
    for (uint32_t k = 0; k < 3; ++k) {
        h[k] = lead == 0 ? tail.word[k]
                         : tail.word[k] >> 8 * lead | tail.word[k + 1] << (64 - 8 * lead);
    }
    log_header header;
    header.msg_number = static_cast<uint32_t>(h[0]);
    header.msg_size = static_cast<uint32_t>(h[0] >> 32);
    header.tick = static_cast<uint32_t>(h[1]);
    header.wall_time.tv_sec = static_cast<int32_t>(static_cast<uint32_t>(h[1] >> 32));
    header.wall_time.tv_nsec = static_cast<int32_t>(static_cast<uint32_t>(h[2]));
    return header;
}

void store_record(uint64_t* ring, uint32_t position, const uint8_t* body, uint32_t size,
                  const log_header& header) {
    uint32_t header_position = (position + size) & kPositionMask;
    uint32_t lead = header_position % kWordBytes;  // bytes of the first tail word before the header
    uint32_t carried = std::min(size, lead);       // of them, this body's
    uint32_t first = lead - carried;               // this record's first byte in the tail words
    uint32_t end = lead + LOG_HEADER_BYTES;        // one past its last
    uint32_t words = (end + kWordBytes - 1) / kWordBytes;
    uint32_t index = header_position / kWordBytes;

    Tail tail = header_words(header, lead);
    tail.word[0] |= load_short(body + size - carried, carried) << 8 * first;
    uint64_t first_mask = byte_mask(first, kWordBytes);

    store_bytes(ring, position, body, size - carried);  // ends where the tail words begin

    bool straddles = lead + sizeof header.msg_number > kWordBytes;
    if (straddles) {
        store_word(ring, index, tail.word[0] ^ byte_mask(lead, kWordBytes), first_mask,
                   std::memory_order_relaxed);
    }
    for (uint32_t k = straddles ? 2 : 1; k < words; ++k) {
        uint32_t last = std::min(kWordBytes, end - k * kWordBytes);
        store_word(ring, index + k, tail.word[k], byte_mask(0, last), std::memory_order_relaxed);
    }
    if (straddles) {
        store_word(ring, index + 1, tail.word[1], ~uint64_t{0}, std::memory_order_release);
    }
    store_word(ring, index, tail.word[0], first_mask, std::memory_order_release);
}

// A header read in two steps, its words in increasing order, each with acquire: first the words
// that hold msg_number and msg_size, which the walk needs at every record, then the rest.
struct HeaderRead {
    uint32_t position;
    Tail tail;
    uint32_t msg_number;
    uint32_t msg_size;
};

HeaderRead load_header_start(uint64_t* ring, uint32_t header_position) {
    HeaderRead read{header_position, {}, 0, 0};
    uint32_t lead = header_position % kWordBytes;
    uint32_t index = header_position / kWordBytes;
    read.tail.word[0] = word_at(ring, index).load(std::memory_order_acquire);
    uint64_t start = read.tail.word[0];
    if (lead != 0) {
        read.tail.word[1] = word_at(ring, index + 1).load(std::memory_order_acquire);
        start = start >> 8 * lead | read.tail.word[1] << (64 - 8 * lead);
    }
    read.msg_number = static_cast<uint32_t>(start);
    read.msg_size = static_cast<uint32_t>(start >> 32);
    return read;
}

log_header load_header_rest(uint64_t* ring, HeaderRead& read) {
    uint32_t lead = read.position % kWordBytes;
    uint32_t words = (lead + LOG_HEADER_BYTES + kWordBytes - 1) / kWordBytes;
    uint32_t index = read.position / kWordBytes;
    for (uint32_t k = lead == 0 ? 1 : 2; k < words; ++k) {
        read.tail.word[k] = word_at(ring, index + k).load(std::memory_order_acquire);
    }
    return header_from(read.tail, lead);
}

}  // namespace

namespace plc {
LogCursorLine LogCursor[LOG_LEVEL_COUNT];
static_assert(sizeof(LogCursorLine) == 64);
alignas(64) uint64_t LogBuff[LOG_LEVEL_COUNT][kRingWords];
}  // namespace plc

using plc::LogBuff;
using plc::LogCursor;

extern "C" {

int32_t LogMessage(uint8_t level, const char* message, uint32_t size) {
    if (level >= LOG_LEVEL_COUNT) return 0;
    if (size > LOG_MESSAGE_MAX) {
        LogMessage(0, kTooBigNote, sizeof kTooBigNote);
        return 0;
    }

    log_header header;
    header.msg_size = size;
    header.tick = plc::shared_load(__tick);
    PLC_GetTime(&header.wall_time);

    int64_t* cursor = &LogCursor[level].cursor;
    int64_t seen = plc::shared_load(*cursor);
    for (;;) {
        uint64_t current = static_cast<uint64_t>(seen);
        int64_t claimed =
            make_cursor((position_of(current) + size + LOG_HEADER_BYTES) & kPositionMask,
                        count_of(current) + 1);
        int64_t found = AtomicCompareExchange64(cursor, seen, claimed);
        if (found == seen) break;
        seen = found;  // another writer or a reset came in between
    }
    header.msg_number = count_of(static_cast<uint64_t>(seen));
    store_record(LogBuff[level], position_of(static_cast<uint64_t>(seen)),
                 reinterpret_cast<const uint8_t*>(message), size, header);
    return 1;
}

uint32_t GetLogCount(uint8_t level) {
    if (level >= LOG_LEVEL_COUNT) return 0;
    return count_of(static_cast<uint64_t>(plc::shared_load(LogCursor[level].cursor)));
}

uint32_t GetLogMessage(uint8_t level, uint32_t wanted, char* buffer, uint32_t capacity,
                       uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec) {
    if (level >= LOG_LEVEL_COUNT) return 0;
    uint64_t* ring = LogBuff[level];
    uint64_t cursor = static_cast<uint64_t>(plc::shared_load(LogCursor[level].cursor));
    uint32_t expected = count_of(cursor);
    if (position_of(cursor) == 0 && expected == 0) return 0;

    HeaderRead read =
        load_header_start(ring, (position_of(cursor) - LOG_HEADER_BYTES) & kPositionMask);
    // Bytes from the current header's first byte to the cursor; 64 bits, as sizes may be garbage.
    uint64_t span = LOG_HEADER_BYTES;
    while (read.msg_number == expected - 1 && read.msg_number > wanted) {
        span += uint64_t{read.msg_size} + LOG_HEADER_BYTES;
        if (span > LOG_RING_BYTES) return 0;  // the wanted record has been overwritten
        expected = read.msg_number;
        read = load_header_start(
            ring, (read.position - read.msg_size - LOG_HEADER_BYTES) & kPositionMask);
    }
    if (read.msg_number != wanted || read.msg_number != expected - 1 ||
        read.msg_size > LOG_MESSAGE_MAX || span + read.msg_size > LOG_RING_BYTES) {
        return 0;
    }

    log_header header = load_header_rest(ring, read);
    *tick = header.tick;
    *tv_sec = static_cast<uint32_t>(header.wall_time.tv_sec);
    *tv_nsec = static_cast<uint32_t>(header.wall_time.tv_nsec);
    uint32_t body_position = (read.position - header.msg_size) & kPositionMask;
    load_bytes(ring, body_position, reinterpret_cast<uint8_t*>(buffer),
               std::min(header.msg_size, capacity));
    return header.msg_size;
}

void ResetLogCount() {
    // Through the claims' own compare-exchange: a plain store could fall between the read and the
    // store of a claim serialised by a critical section, and the claim would then undo the reset.
    for (plc::LogCursorLine& line : LogCursor) {
        int64_t seen = plc::shared_load(line.cursor);
        while (AtomicCompareExchange64(&line.cursor, seen, 0) != seen)
            seen = plc::shared_load(line.cursor);
    }
}

}  // extern "C"
