#include "tests/log/stress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace log_stress {
namespace {

constexpr uint32_t kRingBytes = 16384;
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kFixedBytes = 9;  // writer, sequence number, checksum
constexpr uint32_t kMaxSize = kFixedBytes + 199;
constexpr uint32_t kMaxRecord = kMaxSize + kHeaderBytes;

uint32_t size_of(uint32_t writer, uint32_t seq) {
    return kFixedBytes + (writer * 7919 + seq * 104729) % (kMaxSize - kFixedBytes + 1);
}

uint32_t checksum(const char* bytes, uint32_t count) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < count; ++i) {
        hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 16777619u;
    }
    return hash;
}

// Writer, sequence number, a payload that depends on both, a checksum of all that.
std::string message(uint32_t writer, uint32_t seq) {
    std::string bytes(size_of(writer, seq), '\0');
    bytes[0] = static_cast<char>(writer);
    std::memcpy(&bytes[1], &seq, 4);
    for (uint32_t i = 5; i + 4 < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(writer * 31 + seq * 17 + i * 13);
    }
    uint32_t sum = checksum(bytes.data(), static_cast<uint32_t>(bytes.size()) - 4);
    std::memcpy(&bytes[bytes.size() - 4], &sum, 4);
    return bytes;
}

struct Id {
    uint32_t writer;
    uint32_t seq;
    bool operator==(const Id&) const = default;
    bool operator<(const Id& other) const {
        return writer != other.writer ? writer < other.writer : seq < other.seq;
    }
};

// The message in `bytes` is exactly one that a writer logged; its identity goes to `id`.
bool whole(const char* bytes, uint32_t size, int writers, Id* id) {
    if (size < kFixedBytes || size > kMaxSize) return false;
    id->writer = static_cast<uint8_t>(bytes[0]);
    std::memcpy(&id->seq, bytes + 1, 4);
    if (id->writer >= static_cast<uint32_t>(writers)) return false;
    std::string expected = message(id->writer, id->seq);
    return expected.size() == size && std::memcmp(expected.data(), bytes, size) == 0;
}

struct Observation {
    uint32_t number;
    Id id;
};

struct Damaged {
    uint32_t number;
    std::string what;
};

struct Reader {
    std::vector<Observation> seen;
    std::vector<Damaged> damaged;
    uint64_t not_found = 0;
    uint64_t overwritten = 0;  // found, but newer records may have been stored over it meanwhile
};

void read_while(const Api& api, const Settings& settings, const std::atomic<bool>& writing,
                uint32_t seed, Reader* reader) {
    std::minstd_rand random(seed);
    char buffer[kMaxSize + 64];
    while (writing.load(std::memory_order_acquire)) {
        uint32_t count = api.count(settings.level);
        // Mostly messages that stay whole while they are read; now and then far enough back to
        // reach records being overwritten and records already gone.
        uint32_t back = static_cast<uint32_t>(random() % 4 == 0 ? random() % 160 : random() % 64);
        if (back >= count) continue;
        uint32_t wanted = count - 1 - back;
        uint32_t tick = 0, sec = 0, nsec = 0;
        uint32_t size = api.get(settings.level, wanted, buffer, sizeof buffer, &tick, &sec, &nsec);
        if (size == 0) {
            ++reader->not_found;
            continue;
        }
        // Newer records may have been stored over it while it was copied: it proves nothing.
        uint32_t now = api.count(settings.level);
        if (uint64_t{now - wanted} * kMaxRecord > kRingBytes) {
            ++reader->overwritten;
            continue;
        }
        Id id;
        if (whole(buffer, size, settings.writers, &id)) {
            reader->seen.push_back({wanted, id});
        } else if (reader->damaged.size() < 100) {
            reader->damaged.push_back({wanted, "message " + std::to_string(wanted) + " of size " +
                                                   std::to_string(size) + " is damaged (count " +
                                                   std::to_string(count) + " then " +
                                                   std::to_string(now) + ")"});
        }
    }
}

// A writer whose call lasted while the others filled the ring may store its record over newer
// ones, which then stay damaged: the counts before and after such calls.
struct LateWrites {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> spans;

    // A lap of the ring takes more than kRingBytes / kMaxRecord records.
    static constexpr uint32_t kSuspect = kRingBytes / kMaxRecord - 2;

    void note(uint32_t before, uint32_t after) {
        if (after - before < kSuspect) return;
        std::lock_guard<std::mutex> guard(lock);
        spans.emplace_back(before, after);
    }
    bool explain(uint32_t number) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [before, after] : spans) {
            if (number - before <= after - before) return true;
        }
        return false;
    }
};

// Every number names one message and every message one number; each writer's numbers increase
// with its sequence numbers.
void expect_consistent(const std::vector<Observation>& observations) {
    std::map<uint32_t, Id> by_number;
    std::map<Id, uint32_t> by_id;
    for (const Observation& o : observations) {
        auto [n, new_number] = by_number.emplace(o.number, o.id);
        EXPECT_TRUE(n->second == o.id) << "number " << o.number << " names two messages";
        auto [i, new_id] = by_id.emplace(o.id, o.number);
        EXPECT_EQ(i->second, o.number) << "writer " << o.id.writer << " message " << o.id.seq;
    }
    std::map<uint32_t, uint32_t> last_seq;  // writer -> sequence number at the last number seen
    for (const auto& [number, id] : by_number) {
        auto last = last_seq.find(id.writer);
        if (last != last_seq.end()) {
            EXPECT_LT(last->second, id.seq) << "writer " << id.writer << " at number " << number;
        }
        last_seq[id.writer] = id.seq;
    }
}

}  // namespace

void run(const Api& api, const Settings& settings) {
    api.reset();
    std::atomic<bool> writing{true};
    std::atomic<int> writers_left{settings.writers};
    std::vector<Reader> readers(static_cast<size_t>(settings.readers));
    std::vector<std::thread> threads;
    for (int r = 0; r < settings.readers; ++r) {
        threads.emplace_back(read_while, std::cref(api), std::cref(settings), std::cref(writing),
                             static_cast<uint32_t>(r + 1), &readers[static_cast<size_t>(r)]);
    }
    std::atomic<int> refused{0};
    LateWrites late;
    for (int w = 0; w < settings.writers; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t seq = 0; seq < settings.messages_per_writer; ++seq) {
                std::string bytes = message(static_cast<uint32_t>(w), seq);
                uint32_t before = api.count(settings.level);
                if (api.log(settings.level, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
                    1) {
                    refused.fetch_add(1);
                }
                late.note(before, api.count(settings.level));
            }
            if (writers_left.fetch_sub(1) == 1) writing.store(false, std::memory_order_release);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(refused.load(), 0);
    std::vector<Observation> observations;
    uint64_t not_found = 0, overwritten = 0, damaged_late = 0;
    for (const Reader& reader : readers) {
        for (const Damaged& d : reader.damaged) {
            if (late.explain(d.number)) {
                ++damaged_late;
            } else {
                ADD_FAILURE() << d.what;
            }
        }
        observations.insert(observations.end(), reader.seen.begin(), reader.seen.end());
        not_found += reader.not_found;
        overwritten += reader.overwritten;
    }
    size_t seen_while_writing = observations.size();

    // Quiet now: the newest messages are all whole, then nothing older is found. A late writer
    // may have damaged some, or broken the chain of headers.
    uint32_t count = api.count(settings.level);
    EXPECT_EQ(count, static_cast<uint32_t>(settings.writers) * settings.messages_per_writer);
    char buffer[kMaxSize + 64];
    uint32_t number = count;
    uint64_t span = 0;
    while (number > 0) {
        uint32_t tick, sec, nsec;
        uint32_t size =
            api.get(settings.level, number - 1, buffer, sizeof buffer, &tick, &sec, &nsec);
        if (size == 0) break;
        --number;
        Id id;
        if (whole(buffer, size, settings.writers, &id)) {
            observations.push_back({number, id});
        } else {
            EXPECT_TRUE(late.explain(number)) << "message " << number << " is damaged";
        }
        span += size + kHeaderBytes;
    }
    EXPECT_LE(span, kRingBytes);
    if (span + kMaxRecord <= kRingBytes) {
        EXPECT_TRUE(late.explain(number - 1)) << "found only " << count - number << " messages";
    }
    for (uint32_t older = number; older > 0 && number - older < 100; --older) {
        uint32_t tick, sec, nsec;
        EXPECT_EQ(api.get(settings.level, older - 1, buffer, sizeof buffer, &tick, &sec, &nsec), 0u)
            << "message " << older - 1;
    }
    expect_consistent(observations);
    std::printf(
        "[ stress   ] while writing: %zu whole, %llu not found, %llu overwritten while "
        "read, %llu damaged by a late writer; at the end: %u found\n",
        seen_while_writing, static_cast<unsigned long long>(not_found),
        static_cast<unsigned long long>(overwritten), static_cast<unsigned long long>(damaged_late),
        count - number);
}

}  // namespace log_stress
