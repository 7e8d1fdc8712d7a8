// The log rings on the real platform, with two references measured in the same run:
//
//   Floor   one wall-clock read (PLC_GetTime) and the record's bytes, body and header, copied
//           into a ring with memcpy: what storing a stamped message costs at the least.
//   Mutex   a ring of the same layout guarded by a std::mutex, as one would write it by hand: the
//           stamps read before the lock, the claim and both copies inside it; its reader walks
//           the same headers under the lock.
//
//   cmake --build build --target bench_log && build/bench/log/bench_log
//
// Compare LogMessage/N with Floor/N (one writer), LogMessage_4Writers_1Level with
// Mutex_4Writers_1Ring (items_per_second), GetLogMessage/B with Mutex_Get/B.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "runtime/plc_main.h"
#include "variables/shared_memory.h"

namespace {

// Wraps a ring offset with one AND, which is valid only while LOG_RING_BYTES is a power of two.
constexpr uint32_t kMask = LOG_RING_BYTES - 1;

char message_bytes[LOG_MESSAGE_MAX];

// The constructor of the static object fills the payload before main starts, so no benchmark has
// to prepare it. The pattern repeats every 256 bytes.
struct Init {
    Init() {
        for (uint32_t i = 0; i < sizeof message_bytes; ++i) {
            message_bytes[i] = static_cast<char>(i);
        }
    }
} init;

// ---- The references -------------------------------------------------------------------------

struct alignas(64) RefRing {
    uint8_t bytes[LOG_RING_BYTES];
    // Offset of the next byte to write, kept below LOG_RING_BYTES. The newest record's header ends
    // just before it, which is where mutex_get starts.
    uint32_t position;
    // Number the next message will get. It keeps rising when old records are overwritten; 0 means
    // nothing has been stored.
    uint32_t count;
    std::mutex lock;
};

// The 64-byte alignment also pads each ring, so writers on different rings do not meet in one
// 64-byte block.
RefRing ref_rings[LOG_LEVEL_COUNT];

// Splits the copy at the ring's end: with 10 bytes left, a count of 64 puts 10 at the end and 54
// at offset 0. Needs position < LOG_RING_BYTES and count <= LOG_RING_BYTES; without a wrap the
// second memcpy copies 0 bytes.
void copy_in(uint8_t* ring, uint32_t position, const void* from, uint32_t count) {
    uint32_t first = std::min(count, LOG_RING_BYTES - position);
    std::memcpy(ring + position, from, first);
    std::memcpy(ring, static_cast<const uint8_t*>(from) + first, count - first);
}

void copy_out(const uint8_t* ring, uint32_t position, void* to, uint32_t count) {
    uint32_t first = std::min(count, LOG_RING_BYTES - position);
    std::memcpy(to, ring + position, first);
    std::memcpy(static_cast<uint8_t*>(to) + first, ring, count - first);
}

// The header goes after the body, so a reader can walk backwards from position. A 64-byte message
// at position 0 fills 0 to 63, its header starts at 64, and position becomes 64 +
// LOG_HEADER_BYTES. Takes no lock: callers that share a ring must hold it.
void store(RefRing& r, const char* message, log_header& header) {
    header.msg_number = r.count;
    copy_in(r.bytes, r.position, message, header.msg_size);
    copy_in(r.bytes, (r.position + header.msg_size) & kMask, &header, LOG_HEADER_BYTES);
    r.position = (r.position + header.msg_size + LOG_HEADER_BYTES) & kMask;
    ++r.count;
}

// Neither locks nor checks the size, so it suits one thread and sizes up to LOG_MESSAGE_MAX. The
// tick stays 0.
void floor_log(RefRing& r, const char* message, uint32_t size) {
    log_header header{0, size, 0, {}};
    PLC_GetTime(&header.wall_time);
    store(r, message, header);
}

int32_t mutex_log(RefRing& r, const char* message, uint32_t size) {
    if (size > LOG_MESSAGE_MAX) return 0;
    log_header header{0, size, plc::shared_load(__tick), {}};
    // Since the time is taken before the lock, a higher message number can carry an earlier time
    // when several writers compete.
    PLC_GetTime(&header.wall_time);
    std::lock_guard<std::mutex> guard(r.lock);
    store(r, message, header);
    return 1;
}

// Walks from the newest header back to the wanted number, so the cost grows with the message's
// age. The walk relies on the wanted record and the newer ones still being whole in the ring.
// Returns 0 when the number is not found.
uint32_t mutex_get(RefRing& r, uint32_t wanted, char* buffer, uint32_t capacity, uint32_t* tick) {
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.count == 0) return 0;
    // The unsigned subtraction may wrap below zero; the mask brings it back, so position 0 gives
    // LOG_RING_BYTES - LOG_HEADER_BYTES.
    uint32_t h = (r.position - LOG_HEADER_BYTES) & kMask;
    log_header header;
    copy_out(r.bytes, h, &header, LOG_HEADER_BYTES);
    while (header.msg_number > wanted) {
        // Steps over this record's own body, then over the header of the record before it.
        h = (h - header.msg_size - LOG_HEADER_BYTES) & kMask;
        copy_out(r.bytes, h, &header, LOG_HEADER_BYTES);
    }
    // Catches a number not written yet: with 150 messages the newest is 149, so for 150 the loop
    // never runs.
    if (header.msg_number != wanted) return 0;
    *tick = header.tick;
    // A short buffer gets a truncated body, yet the full message size is returned.
    copy_out(r.bytes, (h - header.msg_size) & kMask, buffer, std::min(header.msg_size, capacity));
    return header.msg_size;
}

// ---- One writer -----------------------------------------------------------------------------

void Floor(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        floor_log(ref_rings[0], message_bytes, size);
        // floor_log returns nothing to keep alive, so this forces its stores to really happen.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void LogMessage(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        // The :: selects the runtime's function; the plain name here is this benchmark.
        benchmark::DoNotOptimize(::LogMessage(0, message_bytes, size));
    }
    state.SetItemsProcessed(state.iterations());
}

void Mutex(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex_log(ref_rings[0], message_bytes, size));
    }
    state.SetItemsProcessed(state.iterations());
}

// Sizes must stay within LOG_MESSAGE_MAX: beyond it Floor would read past message_bytes and Mutex
// would time only the early return.
BENCHMARK(Floor)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(LogMessage)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(Mutex)->Arg(16)->Arg(64)->Arg(1024);

// ---- Four writers ---------------------------------------------------------------------------

constexpr uint32_t kShared = 64;

void LogMessage_4Writers_1Level(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(::LogMessage(1, message_bytes, kShared));
    }
    state.SetItemsProcessed(state.iterations());
}

void Mutex_4Writers_1Ring(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex_log(ref_rings[1], message_bytes, kShared));
    }
    state.SetItemsProcessed(state.iterations());
}

void LogMessage_4Writers_4Levels(benchmark::State& state) {
    // With fewer than four levels some threads share one.
    uint8_t level = static_cast<uint8_t>(state.thread_index() % LOG_LEVEL_COUNT);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::LogMessage(level, message_bytes, kShared));
    }
    state.SetItemsProcessed(state.iterations());
}

void Mutex_4Writers_4Rings(benchmark::State& state) {
    RefRing& ring = ref_rings[state.thread_index() % LOG_LEVEL_COUNT];
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex_log(ring, message_bytes, kShared));
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall-clock time counts the periods a writer spends blocked, which CPU time would leave out of
// the rates.
BENCHMARK(LogMessage_4Writers_1Level)->Threads(4)->UseRealTime();
BENCHMARK(Mutex_4Writers_1Ring)->Threads(4)->UseRealTime();
BENCHMARK(LogMessage_4Writers_4Levels)->Threads(4)->UseRealTime();
BENCHMARK(Mutex_4Writers_4Rings)->Threads(4)->UseRealTime();

// ---- Reading --------------------------------------------------------------------------------

constexpr uint8_t kReadLevel = 2;
constexpr uint32_t kReadMessages = 150;  // 64 bytes each: all of them fit in the ring

void GetLogMessage(benchmark::State& state) {
    ResetLogCount();
    for (uint32_t i = 0; i < kReadMessages; ++i) {
        ::LogMessage(kReadLevel, message_bytes, kShared);
    }
    // Argument 0 asks for message 149, the newest; 100 asks for 49, a hundred records back. This
    // relies on numbering from 0 after the reset, and the argument must stay below kReadMessages
    // or the subtraction wraps.
    uint32_t wanted = kReadMessages - 1 - static_cast<uint32_t>(state.range(0));
    char buffer[kShared];
    uint32_t tick, sec, nsec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ::GetLogMessage(kReadLevel, wanted, buffer, sizeof buffer, &tick, &sec, &nsec));
        benchmark::ClobberMemory();
    }
    // A failed lookup would yield a meaningless time, so it is reported as an error.
    if (::GetLogMessage(kReadLevel, wanted, buffer, sizeof buffer, &tick, &sec, &nsec) == 0) {
        state.SkipWithError("message not found");
    }
}

void Mutex_Get(benchmark::State& state) {
    RefRing& ring = ref_rings[kReadLevel];
    // The four-ring benchmark also writes this ring; starting over makes the numbers run from 0 to
    // 149 again.
    ring.position = 0;
    ring.count = 0;
    for (uint32_t i = 0; i < kReadMessages; ++i) {
        mutex_log(ring, message_bytes, kShared);
    }
    uint32_t wanted = kReadMessages - 1 - static_cast<uint32_t>(state.range(0));
    char buffer[kShared];
    uint32_t tick;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex_get(ring, wanted, buffer, sizeof buffer, &tick));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(GetLogMessage)->Arg(0)->Arg(100);
BENCHMARK(Mutex_Get)->Arg(0)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
