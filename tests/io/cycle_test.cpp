// The process image's cycle on the simulated platform: inputs latched at the start of a scan,
// outputs and memory published after it, host writes landing before the next scan, forcing
// winning over both, the byte order of the overlapping views, and the refusals of the extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/process_image.h"
#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "tests/support/io_app.h"
#include "variables/shared_memory.h"

namespace {

constexpr int64_t kMs = 1000000;

std::vector<uint8_t> read_image(uint32_t area, uint32_t offset, uint32_t size,
                                uint32_t* publication = nullptr) {
    std::vector<uint8_t> bytes(size);
    quenbar_image_range range{area, offset, size, bytes.data()};
    EXPECT_EQ(quenbar_image_read(&range, 1, publication), 0);
    return bytes;
}

template <class T>
T read_value(uint32_t area, uint32_t offset) {
    std::vector<uint8_t> bytes = read_image(area, offset, sizeof(T));
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

int32_t write_bytes(uint32_t area, uint32_t offset, std::vector<uint8_t> bytes) {
    quenbar_image_update update{area, QUENBAR_IMAGE_BYTES, offset,
                                static_cast<uint32_t>(bytes.size()), bytes.data()};
    return quenbar_image_write(&update, 1);
}

template <class T>
void force(value_cell<T>& cell, T value) {
    plc::shared_store(cell.value, value);
    plc::shared_or(cell.flags, FLAG_FORCED);
}

class Cycle : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
    void TearDown() override {
        stopPLC();
        sim::reset();
        // The start initialises values, not flags: no test leaves a force to the next.
        plc::for_each_variable([](const dbgvar_desc* desc) { plc::flags_byte(desc) = 0; });
    }
    static void scan() { ASSERT_TRUE(sim::step_tick()); }
    PROGRAM0& program = RES0__INSTANCE0;
};

TEST_F(Cycle, AreaSizesAreTheApplicationsAndStartPublishesTheInitialValues) {
    EXPECT_EQ(quenbar_image_size(QUENBAR_IMAGE_INPUT), plc::io::kDefaultInputBytes);
    EXPECT_EQ(quenbar_image_size(QUENBAR_IMAGE_OUTPUT), plc::io::kDefaultOutputBytes);
    EXPECT_EQ(quenbar_image_size(QUENBAR_IMAGE_MEMORY), plc::io::kDefaultMemoryBytes);
    EXPECT_EQ(quenbar_image_size(3), 0u);
    EXPECT_EQ(read_value<IEC_INT>(QUENBAR_IMAGE_MEMORY, 4), kIoAppInitialMW2);
    uint32_t first = 0;
    read_image(QUENBAR_IMAGE_OUTPUT, 0, 1, &first);
    scan();
    uint32_t second = 0;
    read_image(QUENBAR_IMAGE_OUTPUT, 0, 1, &second);
    EXPECT_EQ(second, first + 1);  // one publication per scan
}

// The views of one image, little-endian: what each variable reads from the same input bytes.
TEST_F(Cycle, OverlappingViewsReadTheImageLittleEndian) {
    float real = 1.5f;
    uint8_t real_bytes[4];
    std::memcpy(real_bytes, &real, 4);
    std::vector<uint8_t> image = {
        0x81,          0x7F,          0xFE, 0x12,  // IX0.0/IX0.7, IB1, IW1 (IB2)
        0x78,          0x56,          0x34, 0x92,  // ID1
        real_bytes[0], real_bytes[1],              // ID2
        real_bytes[2], real_bytes[3], 0,    0,    0,    0,    0x01,
        0x02,          0x03,          0x04, 0x05, 0x06, 0x07, 0x88};  // IL2
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_INPUT, 0, image), 0);
    scan();
    EXPECT_EQ(program.IX0_0.value, 1);
    EXPECT_EQ(program.IX0_7.value, 1);
    EXPECT_EQ(program.IB1.value, 0x7F);
    EXPECT_EQ(program.IB2.value, -2);  // the low byte of IW1, as a SINT
    EXPECT_EQ(program.IW1.value, 0x12FE);
    EXPECT_EQ(program.ID1.value, static_cast<IEC_DINT>(0x92345678u));
    EXPECT_EQ(program.ID2.value, 1.5f);
    EXPECT_EQ(program.IL2.value, static_cast<IEC_LINT>(0x8807060504030201ull));
    // The program's outputs, published after the same scan, in the same byte order.
    EXPECT_EQ(read_image(QUENBAR_IMAGE_OUTPUT, 0, 1)[0], 0x01);  // QX0.0 TRUE, QX0.1 FALSE
    EXPECT_EQ(read_image(QUENBAR_IMAGE_OUTPUT, 2, 2), (std::vector<uint8_t>{0xFF, 0x12}));  // QW1
    EXPECT_EQ(read_value<IEC_DINT>(QUENBAR_IMAGE_OUTPUT, 4),
              static_cast<IEC_DINT>(0x92345678u * 2u));
    EXPECT_EQ(read_value<IEC_REAL>(QUENBAR_IMAGE_OUTPUT, 8), 3.0f);
}

TEST_F(Cycle, InputsAreLatchedAtTheStartOfTheNextScanAndOutputsPublishedAfterIt) {
    scan();
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_INPUT, 2, {0x10, 0x00}), 0);
    EXPECT_EQ(program.IW1.value, 0);  // queued, not yet latched
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_INPUT, 2), 0);
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 1);
    scan();
    EXPECT_EQ(program.IW1.value, 0x10);
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_INPUT, 2), 0x10);
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 0x11);
    // An input the program assigns is latched again: the image wins at every scan's start.
    plc::shared_store(program.IW1.value, IEC_WORD{99});
    scan();
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 0x11);
    // The four registers of QL2 and the two variables QD6 and QD7 are of one scan.
    uint32_t scans = program.SCANS.value;
    EXPECT_EQ(read_value<IEC_ULINT>(QUENBAR_IMAGE_OUTPUT, 16), scans * 0x0001000100010001ull);
    EXPECT_EQ(read_value<IEC_UDINT>(QUENBAR_IMAGE_OUTPUT, 24), scans);
    EXPECT_EQ(read_value<IEC_UDINT>(QUENBAR_IMAGE_OUTPUT, 28), scans);
}

TEST_F(Cycle, ForcingWinsOverTheImage) {
    force(program.IW1, IEC_WORD{7});
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_INPUT, 2, {100, 0}), 0);
    scan();
    EXPECT_EQ(program.IW1.value, 7);  // a forced input keeps its forced value
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 8);
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_INPUT, 2), 100);  // the field's value stays
    // A forced output is what the image shows, whatever a host writes to it.
    force(program.QW1, IEC_WORD{555});
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_OUTPUT, 2, {1, 0}), 0);
    scan();
    EXPECT_EQ(program.QW1.value, 555);
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 555);
    // Released, the input takes the image's value at the next scan.
    plc::shared_and(program.IW1.flags, static_cast<uint8_t>(~FLAG_FORCED));
    scan();
    EXPECT_EQ(program.IW1.value, 100);
}

TEST_F(Cycle, HostWritesToMemoryStayAndToAssignedOutputsAreOverwritten) {
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_MEMORY, 0, {42, 0}), 0);       // MW0
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_OUTPUT, 2, {0x34, 0x12}), 0);  // QW1, assigned
    quenbar_image_update bit{QUENBAR_IMAGE_OUTPUT, QUENBAR_IMAGE_BITS, 8, 1, "\x01"};  // QX1.0
    ASSERT_EQ(quenbar_image_write(&bit, 1), 0);
    scan();
    uint32_t seen_in = program.SCANS.value;
    EXPECT_EQ(program.MW0.value, 42);
    EXPECT_EQ(program.MW1.value, 42);  // the program saw the write in the scan it landed in
    EXPECT_EQ(program.QX1_0.value, 1);
    for (int i = 0; i < 3; ++i)
        scan();
    EXPECT_EQ(read_value<IEC_INT>(QUENBAR_IMAGE_MEMORY, 0), 42);
    EXPECT_EQ(read_value<IEC_INT>(QUENBAR_IMAGE_MEMORY, 2), 42);
    EXPECT_EQ(read_value<IEC_UDINT>(QUENBAR_IMAGE_MEMORY, 8), seen_in);  // MD2
    EXPECT_EQ(read_image(QUENBAR_IMAGE_OUTPUT, 1, 1)[0] & 1, 1);         // QX1.0 stays
    EXPECT_EQ(read_value<IEC_WORD>(QUENBAR_IMAGE_OUTPUT, 2), 1);         // the program's QW1
}

TEST_F(Cycle, AWriteOfABitReachesTheOverlappingViews) {
    // %MX4.1 lies in %MW2: the bit lands and MW2 takes it, its other bits kept.
    quenbar_image_update bit{QUENBAR_IMAGE_MEMORY, QUENBAR_IMAGE_BITS, 4 * 8 + 1, 1, "\x01"};
    ASSERT_EQ(quenbar_image_write(&bit, 1), 0);
    scan();
    EXPECT_EQ(program.MW2.value, kIoAppInitialMW2 | 2);
    // Bits across bytes that no variable covers, packed from the lowest bit on: %QX12.3 to
    // %QX13.4, the other bits of the two bytes kept.
    ASSERT_EQ(write_bytes(QUENBAR_IMAGE_OUTPUT, 12, {0x01, 0x80}), 0);
    uint8_t bits[2] = {0xFF, 0x02};  // ten bits: 1111111101
    quenbar_image_update run{QUENBAR_IMAGE_OUTPUT, QUENBAR_IMAGE_BITS, 12 * 8 + 3, 10, bits};
    ASSERT_EQ(quenbar_image_write(&run, 1), 0);
    scan();
    EXPECT_EQ(read_image(QUENBAR_IMAGE_OUTPUT, 12, 2), (std::vector<uint8_t>{0xF9, 0x97}));
}

TEST_F(Cycle, ABatchLandsInOneScan) {
    uint8_t low[2] = {1, 0};
    uint8_t high[2] = {2, 0};
    quenbar_image_update batch[2] = {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 40, 2, low},
                                     {QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 46, 2, high}};
    ASSERT_EQ(quenbar_image_write(batch, 2), 0);
    scan();
    EXPECT_EQ(program.IW20[0].value, 1);
    EXPECT_EQ(program.IW20[3].value, 2);
    std::vector<uint8_t> a(2), b(2);
    quenbar_image_range ranges[2] = {{QUENBAR_IMAGE_OUTPUT, 40, 2, a.data()},
                                     {QUENBAR_IMAGE_OUTPUT, 46, 2, b.data()}};
    ASSERT_EQ(quenbar_image_read(ranges, 2, nullptr), 0);
    EXPECT_EQ(a, (std::vector<uint8_t>{0xE9, 0x03}));  // 1001
    EXPECT_EQ(b, (std::vector<uint8_t>{0xEA, 0x03}));  // 1002
}

TEST_F(Cycle, BadRequestsAreRefusedAndAFullQueueIsBusyUntilTheNextScan) {
    uint8_t byte = 0;
    std::vector<uint8_t> big(1000, 0);
    struct Case {
        quenbar_image_update update;
        int32_t outcome;
    };
    const Case cases[] = {
        {{3, QUENBAR_IMAGE_BYTES, 0, 1, &byte}, -1},                             // no such area
        {{QUENBAR_IMAGE_INPUT, 2, 0, 1, &byte}, -1},                             // no such kind
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 1024, 1, &byte}, -1},        // past the end
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 1023, 2, &byte}, -1},        // across the end
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 0xFFFFFFFF, 2, &byte}, -1},  // wraps
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BITS, 8191, 2, &byte}, -1},  // bits past the end
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 0, 1, nullptr}, -1},  // no data
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 1023, 1, &byte}, 0},
        {{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BITS, 8191, 1, &byte}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quenbar_image_write(&c.update, 1), c.outcome) << c.update.start;
    quenbar_image_range outside{QUENBAR_IMAGE_MEMORY, 4095, 2, &byte};
    EXPECT_EQ(quenbar_image_read(&outside, 1, nullptr), -1);

    quenbar_image_update fill{QUENBAR_IMAGE_MEMORY, QUENBAR_IMAGE_BYTES, 0, 1000, big.data()};
    int queued = 0;
    while (quenbar_image_write(&fill, 1) == 0)
        ASSERT_LT(++queued, 100);
    EXPECT_GT(queued, 8);
    EXPECT_EQ(quenbar_image_write(&fill, 1), 1);
    scan();
    EXPECT_EQ(quenbar_image_write(&fill, 1), 0);
}

// Writes of many sizes, through the queue's wrap-around again and again, land in order: the
// published image equals a model that applied them one after the other.
TEST_F(Cycle, QueuedWritesLandInOrderAcrossTheQueuesEnd) {
    constexpr uint32_t kFree = 16;  // %MB16 on: no variable there
    std::vector<uint8_t> model(plc::io::kDefaultMemoryBytes - kFree, 0);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t limit) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % limit;
    };
    for (int round = 0; round < 300; ++round) {
        uint32_t size = 1 + next(900);
        uint32_t offset = next(static_cast<uint32_t>(model.size()) - size);
        std::vector<uint8_t> data(size);
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(next(256));
        int32_t outcome = write_bytes(QUENBAR_IMAGE_MEMORY, kFree + offset, data);
        if (outcome == 1) {
            scan();
            ASSERT_EQ(write_bytes(QUENBAR_IMAGE_MEMORY, kFree + offset, data), 0);
        } else {
            ASSERT_EQ(outcome, 0);
        }
        std::copy(data.begin(), data.end(), model.begin() + offset);
        if (next(4) == 0) {
            scan();
            ASSERT_EQ(read_image(QUENBAR_IMAGE_MEMORY, kFree, static_cast<uint32_t>(model.size())),
                      model)
                << round;
        }
    }
}

}  // namespace
