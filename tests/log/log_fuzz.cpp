// Arbitrary sequences of logging, reading (any level, number and capacity) and resetting, run on
// the log rings and on a byte-by-byte model of them; any difference, or any access outside the
// rings and the caller's buffer (AddressSanitizer), is a failure.
//
// Input: a sequence of operations, each a code byte and its operands (missing bytes read as 0):
//   log     level, size (2 bytes, see size_from), start of the body in the input (2 bytes)
//   read    level, how to pick the number (1 byte, 4 bytes), capacity (2 bytes)
//   reset
//   stamp   __tick (4 bytes), wall-clock seconds (4 bytes) and milliseconds (2 bytes)
//   count   level
// A level operand below 0xF0 selects level operand % 4; 0xF0 and above is taken as it is, a
// level without a ring.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "variables/shared_memory.h"

namespace {

// ---- The model ------------------------------------------------------------------------------

struct Message {
    uint32_t number;
    std::vector<uint8_t> bytes;
    log_header header;
};

struct ModelLevel {
    uint8_t ring[LOG_RING_BYTES] = {};
    uint32_t position = 0;
    uint32_t count = 0;
    std::deque<Message> messages;  // since the last reset, oldest first
};

ModelLevel model[LOG_LEVEL_COUNT];

void model_put(ModelLevel& level, uint32_t position, const void* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        level.ring[(position + i) % LOG_RING_BYTES] = static_cast<const uint8_t*>(bytes)[i];
    }
}

void model_get(const ModelLevel& level, uint32_t position, void* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        static_cast<uint8_t*>(bytes)[i] = level.ring[(position + i) % LOG_RING_BYTES];
    }
}

int32_t model_log(uint32_t level, const uint8_t* bytes, uint32_t size, uint32_t tick,
                  plc::timespec time) {
    if (level >= LOG_LEVEL_COUNT) return 0;
    if (size > LOG_MESSAGE_MAX) {
        static const char note[] = "Logging error : message too big";
        model_log(0, reinterpret_cast<const uint8_t*>(note), sizeof note, tick, time);
        return 0;
    }
    ModelLevel& m = model[level];
    log_header header{m.count, size, tick, time};
    model_put(m, m.position, bytes, size);
    model_put(m, m.position + size, &header, sizeof header);
    m.messages.push_back({m.count, std::vector<uint8_t>(bytes, bytes + size), header});
    m.position = (m.position + size + LOG_HEADER_BYTES) % LOG_RING_BYTES;
    ++m.count;
    // Keep only what can still be whole: at most 819 records fit.
    while (m.messages.size() > LOG_RING_BYTES / LOG_HEADER_BYTES) {
        m.messages.pop_front();
    }
    return 1;
}

struct Result {
    uint32_t size;
    bool found;
    log_header header;
    uint32_t body_position;
};

// The walk, as simply as it can be said: back from the cursor by the numbers, one less at each
// step; the wanted record counts only when reached so, and only while everything from its first
// byte to the cursor fits in the ring.
Result model_read(uint32_t level, uint32_t wanted) {
    Result r{};
    if (level >= LOG_LEVEL_COUNT) return r;
    const ModelLevel& m = model[level];
    if (m.position == 0 && m.count == 0) return r;
    uint32_t expected = m.count;
    int64_t h = static_cast<int64_t>(m.position) - LOG_HEADER_BYTES;
    for (;;) {
        if (static_cast<int64_t>(m.position) - h > LOG_RING_BYTES) return r;
        model_get(m, static_cast<uint32_t>(h % LOG_RING_BYTES + LOG_RING_BYTES) % LOG_RING_BYTES,
                  &r.header, sizeof r.header);
        if (r.header.msg_number != expected - 1 || r.header.msg_number <= wanted) break;
        expected = r.header.msg_number;
        h -= static_cast<int64_t>(r.header.msg_size) + LOG_HEADER_BYTES;
    }
    int64_t body = h - static_cast<int64_t>(r.header.msg_size);
    if (r.header.msg_number != wanted || r.header.msg_number != expected - 1 ||
        r.header.msg_size > LOG_MESSAGE_MAX ||
        static_cast<int64_t>(m.position) - body > LOG_RING_BYTES) {
        return r;
    }
    r.found = true;
    r.size = r.header.msg_size;
    r.body_position =
        static_cast<uint32_t>((body % LOG_RING_BYTES + LOG_RING_BYTES) % LOG_RING_BYTES);
    return r;
}

void model_reset() {
    for (ModelLevel& m : model) {
        m.position = 0;
        m.count = 0;
        m.messages.clear();
    }
}

// ---- Running both ---------------------------------------------------------------------------

[[noreturn]] void fail(const char* what, uint32_t a, uint32_t b) {
    std::fprintf(stderr, "log fuzz: %s (%u, %u)\n", what, a, b);
    std::abort();
}

void check(bool ok, const char* what, uint32_t a = 0, uint32_t b = 0) {
    if (!ok) fail(what, a, b);
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint32_t take(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= uint32_t{at < size ? data[at] : uint8_t{0}} << (8 * i);
            ++at;
        }
        return value;
    }
    uint8_t level() {
        uint32_t raw = take(1);
        return static_cast<uint8_t>(raw >= 0xF0 ? raw : raw % LOG_LEVEL_COUNT);
    }
};

// Small sizes, any size up to the ring, sizes around the largest message, huge sizes.
uint32_t size_from(uint32_t raw) {
    uint32_t v = raw & 0x3FFF;
    switch (raw >> 14) {
        case 0:
            return v & 0x3F;
        case 1:
            return v;
        case 2:
            return LOG_MESSAGE_MAX - 8 + (v & 0xF);
        default:
            return 0xFFFFFFFFu - (v & 0xFF);
    }
}

uint32_t tick_now = 0;
plc::timespec time_now{sim::kInitialWallSeconds, 0};

void do_log(Input& in) {
    uint8_t level = in.level();
    uint32_t size = size_from(in.take(2));
    uint32_t from = in.take(2);
    // The body: the input's own bytes from `from` on, over and over, so that it can hold
    // anything, headers included. Allocated to its exact size.
    uint32_t stored = size <= LOG_MESSAGE_MAX ? size : 0;
    std::vector<uint8_t> body(stored);
    for (uint32_t i = 0; i < stored; ++i) {
        body[i] = in.data[(from + i) % in.size];
    }
    int32_t expected = model_log(level, body.data(), size, tick_now, time_now);
    int32_t got = LogMessage(level, reinterpret_cast<const char*>(body.data()), size);
    check(got == expected, "LogMessage", static_cast<uint32_t>(got), level);
}

void compare_read(uint8_t level, uint32_t wanted, uint32_t capacity) {
    constexpr uint32_t kUnwritten = 0xC3C3C3C3;
    constexpr uint8_t kGuard = 0x3C;
    // Exactly as large as the copy may be, so that AddressSanitizer sees one byte too many.
    uint32_t room = capacity < LOG_RING_BYTES ? capacity : LOG_RING_BYTES;
    uint8_t* buffer = new uint8_t[room];
    std::memset(buffer, kGuard, room);
    uint32_t tick = kUnwritten, sec = kUnwritten, nsec = kUnwritten;
    uint32_t got =
        GetLogMessage(level, wanted, reinterpret_cast<char*>(buffer), capacity, &tick, &sec, &nsec);
    Result r = model_read(level, wanted);
    check(got == r.size, "result", got, r.size);
    uint32_t copied = r.found ? (r.size < capacity ? r.size : capacity) : 0;
    if (r.found) {
        check(tick == r.header.tick && sec == static_cast<uint32_t>(r.header.wall_time.tv_sec) &&
                  nsec == static_cast<uint32_t>(r.header.wall_time.tv_nsec),
              "stamps", level, wanted);
        std::vector<uint8_t> expected(copied);
        model_get(model[level], r.body_position, expected.data(), copied);
        check(copied == 0 || std::memcmp(buffer, expected.data(), copied) == 0, "bytes", level,
              wanted);
    } else {
        check(tick == kUnwritten && sec == kUnwritten && nsec == kUnwritten, "stamps written",
              level, wanted);
    }
    for (uint32_t i = copied; i < room; ++i) {
        check(buffer[i] == kGuard, "beyond the copy", i);
    }
    delete[] buffer;

    // What the model says independently of ring bytes: a message whose record and the newer
    // ones fit in the ring is found, whole.
    if (level >= LOG_LEVEL_COUNT) return;
    const ModelLevel& m = model[level];
    uint64_t span = 0;
    for (auto it = m.messages.rbegin(); it != m.messages.rend(); ++it) {
        span += it->bytes.size() + LOG_HEADER_BYTES;
        if (span > LOG_RING_BYTES) break;
        if (it->number == wanted) {
            check(r.found && r.size == it->bytes.size() && r.header.tick == it->header.tick,
                  "a whole message not found", level, wanted);
            std::vector<uint8_t> now(it->bytes.size());
            model_get(m, r.body_position, now.data(), r.size);
            check(now == it->bytes, "a whole message changed", level, wanted);
        }
    }
}

void do_read(Input& in) {
    uint8_t level = in.level();
    uint32_t mode = in.take(1);
    uint32_t raw = in.take(4);
    uint32_t capacity = size_from(in.take(2));
    uint32_t count = level < LOG_LEVEL_COUNT ? model[level].count : 0;
    uint32_t wanted;
    switch (mode % 3) {
        case 0:
            wanted = count - 1 - raw % 1024;  // the newest and those just before
            break;
        case 1:
            wanted = count + raw % 4;  // not yet written
            break;
        default:
            wanted = raw;
    }
    compare_read(level, wanted, capacity);
}

void do_stamp(Input& in) {
    tick_now = in.take(4);
    time_now.tv_sec = static_cast<int32_t>(in.take(4));
    time_now.tv_nsec = static_cast<int32_t>(in.take(2) % 1000) * 1000000;
    plc::shared_store(__tick, tick_now);
    sim::set_wall_clock(time_now.tv_sec, time_now.tv_nsec / 1000000);
}

// Both sides start every input from the same ring bytes, whatever the inputs before left: a
// message that covers all of a ring but one byte, and an empty one over that byte.
void start_input() {
    sim::reset();
    tick_now = 0;
    time_now = {sim::kInitialWallSeconds, 0};
    plc::shared_store(__tick, tick_now);
    ResetLogCount();
    model_reset();
    static const std::vector<uint8_t> zeros(LOG_MESSAGE_MAX);
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        for (uint32_t size : {LOG_MESSAGE_MAX, 0u}) {
            model_log(level, zeros.data(), size, tick_now, time_now);
            LogMessage(level, reinterpret_cast<const char*>(zeros.data()), size);
        }
    }
    ResetLogCount();
    model_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_input();
    if (size == 0) return 0;
    Input in{data, size};
    while (!in.done()) {
        switch (in.take(1) % 8) {
            case 0:
            case 1:
            case 2:
                do_log(in);
                break;
            case 3:
            case 4:
                do_read(in);
                break;
            case 5:
                ResetLogCount();
                model_reset();
                break;
            case 6:
                do_stamp(in);
                break;
            default: {
                uint8_t level = in.level();
                uint32_t expected = level < LOG_LEVEL_COUNT ? model[level].count : 0;
                check(GetLogCount(level) == expected, "GetLogCount", level, expected);
            }
        }
    }
    // The newest messages of every level, each into a buffer of its own size.
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        const std::deque<Message>& messages = model[level].messages;
        size_t newest = messages.size() < 32 ? messages.size() : 32;
        for (size_t i = messages.size() - newest; i < messages.size(); ++i) {
            compare_read(level, messages[i].number,
                         static_cast<uint32_t>(messages[i].bytes.size()));
        }
    }
    return 0;
}
