// The process image of the real module and of its virtual flavour, loaded as a host loads them:
// reads from host threads never see two scans at once while the PLC thread republishes at a 1 ms
// tick, a batch of writes lands in one scan, and on virtual time a run is the same every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "io/process_image.h"
#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;

struct Image {
    explicit Image(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          size(m.get<uint32_t(uint32_t)>("quenbar_image_size")),
          read(m.get<int32_t(const quenbar_image_range*, uint32_t, uint32_t*)>(
              "quenbar_image_read")),
          write(m.get<int32_t(const quenbar_image_update*, uint32_t)>("quenbar_image_write")),
          ticktime(m.get<uint64_t>("common_ticktime__")) {}
    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    uint32_t (*size)(uint32_t);
    int32_t (*read)(const quenbar_image_range*, uint32_t, uint32_t*);
    int32_t (*write)(const quenbar_image_update*, uint32_t);
    uint64_t* ticktime;
};

// %QL2 (four registers of the scan's count), %QD6 and %QD7 (two variables of the same count):
// read as one request, they are of one scan or the read is torn.
struct Scanned {
    uint16_t registers[4];
    uint32_t qd6;
    uint32_t qd7;
    bool whole() const {
        return registers[0] == registers[1] && registers[1] == registers[2] &&
               registers[2] == registers[3] && qd6 == qd7 && (qd6 & 0xFFFF) == registers[0];
    }
};

TEST(ImageModule, ReadsFromHostThreadsAreNeverTorn) {
    Module module(IO_PROBE);
    ASSERT_TRUE(module.loaded()) << dlerror();
    Image image(module);
    *image.ticktime = 1000000;  // 1 ms: many publications while the readers read
    ASSERT_EQ(image.startPLC(0, nullptr), 0);
    constexpr int kReaders = 2;
    constexpr int kReads = 1000000;
    std::atomic<int> torn{0};
    std::atomic<uint32_t> publications[kReaders];
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            uint32_t first = 0;
            uint32_t last = 0;
            auto deadline = std::chrono::steady_clock::now() + 60s;
            // A million reads, and at least 50 scans among them however fast the reads are.
            for (int i = 0;
                 (i < kReads || last - first < 50) && std::chrono::steady_clock::now() < deadline;
                 ++i) {
                Scanned scanned{};
                quenbar_image_range ranges[2] = {{QUENBAR_IMAGE_OUTPUT, 16, 8, scanned.registers},
                                                 {QUENBAR_IMAGE_OUTPUT, 24, 8, &scanned.qd6}};
                uint32_t publication = 0;
                if (image.read(ranges, 2, &publication) != 0 || !scanned.whole()) ++torn;
                if (i == 0) first = publication;
                last = publication;
            }
            publications[r] = last - first;
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    image.stopPLC();
    EXPECT_EQ(torn.load(), 0);
    for (int r = 0; r < kReaders; ++r)
        EXPECT_GE(publications[r].load(), 50u) << "reader " << r;
}

TEST(ImageModule, ABatchOfWritesLandsInOneScan) {
    Module module(IO_PROBE);
    ASSERT_TRUE(module.loaded()) << dlerror();
    Image image(module);
    *image.ticktime = 1000000;
    ASSERT_EQ(image.startPLC(0, nullptr), 0);
    std::atomic<bool> writing{true};
    // %IW20..%IW23 written together with one value; the program copies them to %QW20..%QW23.
    std::thread writer([&] {
        for (uint16_t k = 0; writing; ++k) {
            uint16_t words[4] = {k, k, k, k};
            quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 40, 8, words};
            while (image.write(&update, 1) == 1)
                std::this_thread::yield();  // the queue is full until the next scan
        }
    });
    int torn = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0;
         (i < 200000 || last - first < 50) && std::chrono::steady_clock::now() < deadline; ++i) {
        uint16_t words[4];
        quenbar_image_range range{QUENBAR_IMAGE_OUTPUT, 40, 8, words};
        ASSERT_EQ(image.read(&range, 1, &last), 0);
        if (i == 0) first = last;
        if (words[0] != words[1] || words[1] != words[2] || words[2] != words[3]) ++torn;
    }
    writing = false;
    writer.join();
    image.stopPLC();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(last - first, 50u);
}

#if defined(IO_PROBE_VIRTUAL)
// Scans on virtual time: the same writes between the same scans give the same outputs, byte for
// byte, in two runs of the flavour.
std::vector<uint8_t> virtual_run() {
    Module module(IO_PROBE_VIRTUAL);
    EXPECT_TRUE(module.loaded()) << dlerror();
    if (!module.loaded()) return {};
    Image image(module);
    auto scan = module.get<int32_t(uint32_t)>("quenbar_virtual_scan");
    EXPECT_EQ(image.startPLC(0, nullptr), 0);
    std::vector<uint8_t> outputs;
    for (uint16_t k = 1; k <= 20; ++k) {
        uint16_t word = static_cast<uint16_t>(k * 7);
        quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 2, 2, &word};
        EXPECT_EQ(image.write(&update, 1), 0);
        EXPECT_EQ(scan(1), 1);
        uint8_t bytes[32];
        quenbar_image_range range{QUENBAR_IMAGE_OUTPUT, 0, sizeof bytes, bytes};
        EXPECT_EQ(image.read(&range, 1, nullptr), 0);
        uint16_t qw1;
        std::memcpy(&qw1, bytes + 2, 2);
        EXPECT_EQ(qw1, word + 1) << "the write landed in the scan after it";
        outputs.insert(outputs.end(), bytes, bytes + sizeof bytes);
    }
    image.stopPLC();
    return outputs;
}

TEST(ImageModule, VirtualRunsExchangeBetweenScansTheSameEveryTime) {
    std::vector<uint8_t> first = virtual_run();
    std::vector<uint8_t> second = virtual_run();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}
#endif

}  // namespace
