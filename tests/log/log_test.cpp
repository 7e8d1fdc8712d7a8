// The log rings on the simulated platform: the test sets __tick and the virtual wall clock, so
// every stamp is known; no PLC thread runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runtime/internal/log.h"
#include "runtime/plc_main.h"
#include "tests/log/stress.h"
#include "variables/shared_memory.h"

namespace {

constexpr uint32_t kUnwritten = 0xA5A5A5A5;  // in the stamps' outputs before a read
constexpr char kGuard = '\x5A';              // in the buffer before a read
const std::string kTooBigNote("Logging error : message too big", 32);  // with its zero byte

// Message bytes that differ with the seed and the position.
std::string pattern(uint32_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed * 131 + i * 7 + i / 251);
    }
    return bytes;
}

struct Stamp {
    uint32_t tick;
    int32_t seconds;
    int32_t milliseconds;
};

struct Read {
    uint32_t result;
    std::string bytes;  // what the buffer received (up to its capacity)
    bool stamped;       // the three outputs were written
    uint32_t tick, tv_sec, tv_nsec;
};

class LogRings : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        ResetLogCount();
        stamp({0, sim::kInitialWallSeconds, 0});
    }

    static void stamp(const Stamp& s) {
        plc::shared_store(__tick, s.tick);
        sim::set_wall_clock(s.seconds, s.milliseconds);
    }

    static void log(uint8_t level, const std::string& bytes) {
        ASSERT_EQ(LogMessage(level, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    }

    // A read into a buffer of `capacity` bytes followed by guard bytes, which must stay untouched;
    // the stamps' outputs count as written when any of them changed.
    static Read read(uint8_t level, uint32_t number, uint32_t capacity = LOG_RING_BYTES) {
        std::vector<char> buffer(capacity + 64, kGuard);
        Read r{0, {}, false, kUnwritten, kUnwritten, kUnwritten};
        r.result =
            GetLogMessage(level, number, buffer.data(), capacity, &r.tick, &r.tv_sec, &r.tv_nsec);
        r.stamped = r.tick != kUnwritten || r.tv_sec != kUnwritten || r.tv_nsec != kUnwritten;
        size_t written = capacity;
        while (written > 0 && buffer[written - 1] == kGuard) {
            --written;
        }
        for (size_t i = capacity; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], kGuard) << "beyond the capacity, at " << i - capacity;
        }
        r.bytes.assign(buffer.data(), std::min<size_t>(capacity, r.result));
        if (r.result == 0) {
            EXPECT_EQ(written, 0u) << "a message that is not found wrote to the buffer";
        } else {
            EXPECT_EQ(std::string(buffer.data() + r.bytes.size(), capacity - r.bytes.size()),
                      std::string(capacity - r.bytes.size(), kGuard))
                << "bytes written beyond the message";
        }
        return r;
    }

    static void expect_found(uint8_t level, uint32_t number, const std::string& bytes,
                             const Stamp& s) {
        Read r = read(level, number);
        EXPECT_EQ(r.result, bytes.size()) << "level " << int{level} << " message " << number;
        EXPECT_TRUE(r.bytes == bytes) << "level " << int{level} << " message " << number;
        EXPECT_TRUE(r.stamped);
        EXPECT_EQ(r.tick, s.tick);
        EXPECT_EQ(r.tv_sec, static_cast<uint32_t>(s.seconds));
        EXPECT_EQ(r.tv_nsec, static_cast<uint32_t>(s.milliseconds * 1000000));
    }

    static void expect_not_found(uint8_t level, uint32_t number) {
        Read r = read(level, number);
        EXPECT_EQ(r.result, 0u) << "level " << int{level} << " message " << number;
        EXPECT_FALSE(r.stamped) << "level " << int{level} << " message " << number;
    }

    static uint32_t position_after(uint32_t position, uint32_t size) {
        return (position + size + LOG_HEADER_BYTES) % LOG_RING_BYTES;
    }

    // Logs fillers at `level`, from `position`, until its next record starts at `target`.
    // Returns the last filler's message (empty when none was needed).
    static std::string move_to(uint8_t level, uint32_t position, uint32_t target) {
        std::string filler;
        uint32_t distance = (target - position + LOG_RING_BYTES) % LOG_RING_BYTES;
        if (distance != 0 && distance < LOG_HEADER_BYTES) {
            filler = pattern(8000, 99);
            log(level, filler);
            position = position_after(position, 8000);
            distance = (target - position + LOG_RING_BYTES) % LOG_RING_BYTES;
        }
        if (distance != 0) {
            filler = pattern(distance - LOG_HEADER_BYTES, 98);
            log(level, filler);
            position = position_after(position, distance - LOG_HEADER_BYTES);
        }
        EXPECT_EQ(position, target);
        return filler;
    }
};

TEST_F(LogRings, NothingIsFoundBeforeTheFirstMessageOrAfterAReset) {
    for (uint32_t number : {0u, 1u, 819u, 0xFFFFFFFFu}) {
        for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
            expect_not_found(level, number);
        }
    }
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        for (uint32_t i = 0; i <= level; ++i) {
            log(level, pattern(30, i));
        }
    }
    ResetLogCount();
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        EXPECT_EQ(GetLogCount(level), 0u);
        for (uint32_t number : {0u, 1u, 3u, 0xFFFFFFFFu}) {
            expect_not_found(level, number);
        }
    }

    // Numbering starts again at 0.
    Stamp s{42, 1600000000, 250};
    stamp(s);
    log(1, "first");
    EXPECT_EQ(GetLogCount(1), 1u);
    expect_found(1, 0, "first", s);
    expect_not_found(1, 1);  // the number equal to the count is not yet written
    EXPECT_EQ(GetLogCount(0) + GetLogCount(2) + GetLogCount(3), 0u);
}

TEST_F(LogRings, SizesAroundTheLargestMessage) {
    struct Case {
        uint8_t level;
        uint32_t size;
        bool stored;
    };
    const Case cases[] = {
        {2, 0, true},      {2, 1, true},      {2, 16363, true},       {0, 16363, true},
        {2, 16364, false}, {0, 16364, false}, {3, 0x80000000, false}, {1, 0xFFFFFFFF, false},
    };
    uint32_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " size " + std::to_string(c.size));
        ResetLogCount();
        stamp({0, sim::kInitialWallSeconds, 0});
        log(c.level, "before");
        ++tick;
        Stamp s{tick, 1700000000 + static_cast<int32_t>(tick), 7};
        stamp(s);
        uint32_t level_count = GetLogCount(c.level);
        uint32_t note_count = GetLogCount(0);
        // Only as many bytes as a stored message has: a refused one is never read.
        std::string bytes = pattern(c.stored ? c.size : 8, tick);
        EXPECT_EQ(LogMessage(c.level, bytes.data(), c.size), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(GetLogCount(c.level), level_count + 1);
            Read r = read(c.level, level_count);
            EXPECT_EQ(r.result, c.size);
            EXPECT_TRUE(r.bytes == bytes);
            EXPECT_TRUE(r.stamped);
            EXPECT_EQ(r.tick, s.tick);
            // "before" stays whole while both records fit in the ring.
            if (6 + c.size + 2 * LOG_HEADER_BYTES <= LOG_RING_BYTES) {
                expect_found(c.level, level_count - 1, "before", {0, sim::kInitialWallSeconds, 0});
            } else {
                expect_not_found(c.level, level_count - 1);
            }
        } else {
            // The level stays as it was; level 0 receives the note as an ordinary message.
            EXPECT_EQ(GetLogCount(0), note_count + 1);
            if (c.level != 0) {
                EXPECT_EQ(GetLogCount(c.level), level_count);
                expect_found(c.level, level_count - 1, "before", {0, sim::kInitialWallSeconds, 0});
            }
            expect_found(0, note_count, kTooBigNote, s);
        }
    }
}

TEST_F(LogRings, StampsAreTheTickAndTheWallClockAtTheCall) {
    const Stamp stamps[] = {
        {0, 0, 0},
        {1, 1700000000, 999},
        {0xFFFFFFFF, 0x7FFFFFFF, 500},
        {123456, -1, 1},
    };
    uint32_t number = 0;
    for (const Stamp& s : stamps) {
        stamp(s);
        log(3, pattern(10, number));
        stamp({777, 5, 5});  // reading does not stamp
        expect_found(3, number, pattern(10, number), s);
        ++number;
    }

    // A found message of size 0 reads like a missing one but writes its stamps.
    Stamp empty{31337, 1234567890, 321};
    stamp(empty);
    ASSERT_EQ(LogMessage(3, nullptr, 0), 1);
    Read r = read(3, number);
    EXPECT_EQ(r.result, 0u);
    EXPECT_TRUE(r.stamped);
    EXPECT_EQ(r.tick, empty.tick);
    EXPECT_EQ(r.tv_sec, static_cast<uint32_t>(empty.seconds));
    EXPECT_EQ(r.tv_nsec, static_cast<uint32_t>(empty.milliseconds * 1000000));
}

TEST_F(LogRings, ABufferSmallerThanTheMessageReceivesExactlyItsCapacity) {
    const std::string bytes = pattern(100, 5);
    log(2, bytes);
    for (uint32_t capacity : {0u, 1u, 7u, 99u, 100u, 101u, 0xFFFFu}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        Read r = read(2, 0, capacity);
        EXPECT_EQ(r.result, 100u);
        EXPECT_TRUE(r.bytes == bytes.substr(0, capacity));
        EXPECT_TRUE(r.stamped);
    }
}

TEST_F(LogRings, LevelsAreIndependent) {
    // Level L receives L + 2 messages of its own.
    for (uint32_t i = 0; i < 5; ++i) {
        for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
            if (i < level + 2u) log(level, pattern(20 + level, level * 10 + i));
        }
    }
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        EXPECT_EQ(GetLogCount(level), level + 2u);
        for (uint32_t i = 0; i < level + 2u; ++i) {
            expect_found(level, i, pattern(20 + level, level * 10 + i),
                         {0, sim::kInitialWallSeconds, 0});
        }
        expect_not_found(level, level + 2u);
    }
    // A level overwritten many times over leaves the others whole.
    for (uint32_t i = 0; i < 100; ++i) {
        log(2, pattern(1000, i));
    }
    for (uint8_t level : {0, 1, 3}) {
        for (uint32_t i = 0; i < level + 2u; ++i) {
            expect_found(level, i, pattern(20 + level, level * 10 + i),
                         {0, sim::kInitialWallSeconds, 0});
        }
    }
}

TEST_F(LogRings, LevelsWithoutARingAreRefusedAndChangeNothing) {
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        log(level, pattern(40, level));
    }
    for (int level : {4, 5, 64, 128, 255}) {
        for (uint32_t size : {0u, 10u, 16364u}) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            std::string bytes = pattern(16, 1);
            EXPECT_EQ(LogMessage(static_cast<uint8_t>(level), bytes.data(), size), 0);
            EXPECT_EQ(GetLogCount(static_cast<uint8_t>(level)), 0u);
            for (uint32_t number : {0u, 1u}) {
                expect_not_found(static_cast<uint8_t>(level), number);
            }
        }
    }
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        EXPECT_EQ(GetLogCount(level), 1u) << "level " << int{level};  // no note either
        expect_found(level, 0, pattern(40, level), {0, sim::kInitialWallSeconds, 0});
    }
}

// Records placed so that the ring's end falls at every byte of the header (0: between body and
// header, 20: just after the header), and inside the body; each reads back byte for byte, with
// the records before it that it has not overwritten.
TEST_F(LogRings, RecordsRunPastTheRingsEnd) {
    struct Case {
        uint32_t size;
        uint32_t end_after;  // bytes of the record before the ring's end
    };
    std::vector<Case> cases;
    for (uint32_t size : {0u, 1u, 5u, 8u, 13u, 100u, 16300u, 16363u}) {
        for (uint32_t header_bytes = 0; header_bytes <= LOG_HEADER_BYTES; ++header_bytes) {
            cases.push_back({size, size + header_bytes});
        }
    }
    for (uint32_t size : {1u, 2u, 9u, 64u, 1001u, 16363u}) {
        for (uint32_t body_bytes : {1u, 3u, 8u, size / 2, size - 1}) {
            if (body_bytes >= 1 && body_bytes < size) cases.push_back({size, body_bytes});
        }
    }
    uint32_t tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", " + std::to_string(c.end_after) +
                     " bytes before the end");
        ResetLogCount();
        stamp({0, sim::kInitialWallSeconds, 0});
        uint32_t start = (LOG_RING_BYTES - c.end_after) % LOG_RING_BYTES;
        std::string filler = move_to(1, 0, start);
        uint32_t fillers = GetLogCount(1);
        ++tick;
        Stamp s{tick, 1000 + static_cast<int32_t>(tick), static_cast<int32_t>(tick % 1000)};
        stamp(s);
        std::string bytes = pattern(c.size, tick);
        log(1, bytes);
        expect_found(1, fillers, bytes, s);
        // The filler just before is found, whole, while the two records fit in the ring.
        if (fillers > 0) {
            if (filler.size() + c.size + 2 * LOG_HEADER_BYTES <= LOG_RING_BYTES) {
                expect_found(1, fillers - 1, filler, {0, sim::kInitialWallSeconds, 0});
            } else {
                expect_not_found(1, fillers - 1);
            }
        }
    }
}

TEST_F(LogRings, TheOldestRecordsAreOverwritten) {
    struct Case {
        std::vector<uint32_t> sizes;  // logged in this order, repeated `rounds` times
        int rounds;
    };
    const Case cases[] = {
        {{0}, 900},
        {{1}, 800},
        {{100}, 200},
        {{1000}, 40},
        {{5000}, 7},
        {{16363}, 2},
        {{3, 700, 44, 2900, 0, 17}, 25},
    };
    for (const Case& c : cases) {
        ResetLogCount();
        std::vector<uint32_t> logged;
        for (int round = 0; round < c.rounds; ++round) {
            for (uint32_t size : c.sizes) {
                log(0, pattern(size, static_cast<uint32_t>(logged.size())));
                logged.push_back(size);
            }
        }
        // From the newest back: found exactly while all the records up to the cursor fit.
        uint32_t span = 0;
        for (size_t n = logged.size(); n-- > 0;) {
            span += logged[n] + LOG_HEADER_BYTES;
            uint32_t number = static_cast<uint32_t>(n);
            SCOPED_TRACE("message " + std::to_string(number) + " of size " +
                         std::to_string(logged[n]));
            if (span <= LOG_RING_BYTES) {
                expect_found(0, number, pattern(logged[n], number),
                             {0, sim::kInitialWallSeconds, 0});
            } else {
                expect_not_found(0, number);
            }
        }
    }
}

// The walk back from the cursor meets message 0's header intact, but the newest record has been
// stored over its body's first bytes.
TEST_F(LogRings, ARecordWhoseBytesWereOverwrittenIsNotFound) {
    log(2, pattern(100, 1));    // [0, 100) and its header [100, 120)
    log(2, pattern(16244, 2));  // [120, 16364) and its header [16364, 16384)
    log(2, pattern(50, 3));     // [0, 50) and its header [50, 70)
    expect_not_found(2, 0);
    expect_found(2, 1, pattern(16244, 2), {0, sim::kInitialWallSeconds, 0});
    expect_found(2, 2, pattern(50, 3), {0, sim::kInitialWallSeconds, 0});
}

// The state between a writer's claim and the end of its copy, made by claiming through the
// compare-exchange as LogMessage does and then storing the record's bytes by hand.
class ClaimedRecord : public LogRings {
  protected:
    static constexpr uint8_t kLevel = 3;

    // Whatever earlier records left in the ring, bytes that read as no number a test expects.
    void SetUp() override {
        LogRings::SetUp();
        std::memset(plc::LogBuff[kLevel], 0xEE, LOG_RING_BYTES);
    }

    // Claims space for a message of `size` bytes; returns the record's ring position.
    static uint32_t claim(uint32_t size) {
        int64_t* cursor = &plc::LogCursor[kLevel].cursor;
        int64_t seen = *cursor;
        uint64_t value = static_cast<uint64_t>(seen);
        uint32_t position = static_cast<uint32_t>(value);
        uint64_t count = (value >> 32) + 1;
        uint64_t claimed = count << 32 | (position + size + LOG_HEADER_BYTES) % LOG_RING_BYTES;
        EXPECT_EQ(AtomicCompareExchange64(cursor, seen, static_cast<int64_t>(claimed)), seen);
        return position;
    }
    static void store(uint32_t position, const void* bytes, uint32_t count) {
        auto* ring = reinterpret_cast<uint8_t*>(plc::LogBuff[kLevel]);
        for (uint32_t i = 0; i < count; ++i) {
            ring[(position + i) % LOG_RING_BYTES] = static_cast<const uint8_t*>(bytes)[i];
        }
    }
};

TEST_F(ClaimedRecord, ARecordBeingWrittenHidesItselfAndTheOlderOnes) {
    for (uint32_t i = 0; i < 3; ++i) {
        log(kLevel, pattern(40, i));
    }
    std::string bytes = pattern(100, 7);
    uint32_t position = claim(100);
    log_header header{3, 100, 9, {10, 11000000}};
    for (uint32_t number = 0; number < 4; ++number) {
        expect_not_found(kLevel, number);
    }
    store(position, bytes.data(), 100);  // the body, not yet the header
    for (uint32_t number = 0; number < 4; ++number) {
        expect_not_found(kLevel, number);
    }
    store(position + 100, &header, sizeof header);
    for (uint32_t i = 0; i < 3; ++i) {
        expect_found(kLevel, i, pattern(40, i), {0, sim::kInitialWallSeconds, 0});
    }
    expect_found(kLevel, 3, bytes, {9, 10, 11});
}

// Bytes that were in the ring before a claim can look like the header the reader expects; the
// size such a header gives is held to what a record can be.
TEST_F(ClaimedRecord, AHeaderWithAnImpossibleSizeIsNotFound) {
    struct Case {
        uint32_t msg_size;
        bool found;
    };
    const Case cases[] = {
        {100, true}, {16363, true}, {16364, false}, {20000, false}, {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("msg_size " + std::to_string(c.msg_size));
        ResetLogCount();
        log(kLevel, pattern(40, 1));
        uint32_t position = claim(100);
        log_header stale{1, c.msg_size, 5, {6, 7000000}};
        store(position + 100, &stale, sizeof stale);
        Read r = read(kLevel, 1);
        EXPECT_EQ(r.result, c.found ? c.msg_size : 0u);
        EXPECT_EQ(r.stamped, c.found);
    }
}

// Where the newest header should be, older bytes that read as the wanted number but not as the
// number the chain expects there (a header half old, half new can read as any number near the
// new one): not taken, although message 0 itself is whole further back.
TEST_F(ClaimedRecord, AHeaderThatBreaksTheChainIsNotTaken) {
    log(kLevel, pattern(40, 1));
    uint32_t position = claim(100);
    log_header stale{0, 100, 5, {6, 7000000}};
    store(position + 100, &stale, sizeof stale);
    expect_not_found(kLevel, 0);
    expect_not_found(kLevel, 1);
}

TEST_F(LogRings, AClaimInProgressNeverUndoesAReset) {
    log(0, "kept");
    log(0, "kept");
    // A writer has read the cursor and is about to store its claim when the reset comes.
    int64_t seen = std::atomic_ref<int64_t>(plc::LogCursor[0].cursor).load();
    ResetLogCount();
    int64_t claim = seen + (int64_t{1} << 32) + 24;
    EXPECT_NE(AtomicCompareExchange64(&plc::LogCursor[0].cursor, seen, claim),
              seen);  // it must retry
    EXPECT_EQ(GetLogCount(0), 0u);
    log(0, "after");
    EXPECT_EQ(GetLogCount(0), 1u);
    EXPECT_EQ(read(0, 0).bytes, "after");
}

// Four writers and two readers on one level, with the simulated platform's critical section.
TEST(LogConcurrency, WritersAndReadersOnOneLevel) {
    sim::reset();
    log_stress::run({LogMessage, GetLogCount, GetLogMessage, ResetLogCount}, {});
}

}  // namespace
