// The CRC-32, the header that InitRetain prepares from PLC_ID, and the file a save writes.
#include <gtest/gtest.h>

#include <random>

#include "runtime/internal/retain.h"
#include "tests/retain/fixture.h"

namespace retain_test {
namespace {

using retain_files::zlib_crc;

// The third argument is the CRC so far: 0 starts a new sum, and an earlier result continues one.
TEST(Crc32, StandardCheckValueAndEmptyInput) {
    const char check[] = "123456789";
    EXPECT_EQ(GenerateCRC32Sum(check, 9, 0), 0xCBF43926u);
    EXPECT_EQ(GenerateCRC32Sum(nullptr, 0, 0), 0u);
    EXPECT_EQ(GenerateCRC32Sum(check, 0, 0x12345678), 0x12345678u);  // no bytes: unchanged
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(GenerateCRC32Sum(zeros, 4, 0), 0x2144DF1Cu);  // the CRC of nothing, appended
}

// A CRC followed by its own four little-endian bytes always sums to the same constant, whatever
// the data, so a reader can check a block without knowing its CRC beforehand.
TEST(Crc32, MatchesZlibChainsOverAnySplitAndHasTheResidue) {
    // The fixed seed gives the same inputs in each run, so a failing size or split can be
    // reproduced.
    std::mt19937 random(20240401);
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 0 to 599, so the empty input can occur too; its split loop then runs
        // once, with both parts empty.
        Bytes bytes(random() % 600);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        uint32_t size = static_cast<uint32_t>(bytes.size());
        uint32_t whole = GenerateCRC32Sum(bytes.data(), size, 0);
        ASSERT_EQ(whole, zlib_crc(bytes)) << "size " << size;

        // The step grows with the size to bound the work: below 16 bytes it is 1 and every split
        // is tried, while 599 bytes give a step of 38 and 16 splits, from 0 to 570.
        for (uint32_t split = 0; split <= size; split += 1 + size / 16) {
            uint32_t first = GenerateCRC32Sum(bytes.data(), split, 0);
            ASSERT_EQ(GenerateCRC32Sum(bytes.data() + split, size - split, first), whole)
                << "size " << size << " split " << split;
        }

        // Appending comes after the split loop because it changes the buffer; `size` keeps the old
        // length, hence size + 4 below.
        retain_files::append_le32(bytes, whole);
        ASSERT_EQ(GenerateCRC32Sum(bytes.data(), size + 4, 0), 0x2144DF1Cu);
    }
}

struct IdentityCase {
    const char* plc_id;  // nullptr: not set
    Bytes expected;
};

class Identity : public RetainTest {};

TEST_F(Identity, ParsedFromPlcIdTwoDigitsPerByte) {
    const IdentityCase cases[] = {
        {nullptr, {}},
        {"", {}},
        {"A", {}},  // a last, odd character is ignored
        {"A1B2", {0xA1, 0xB2}},
        {"a1b2c", {0xA1, 0xB2}},  // lower case; odd length
        {"00ff7F", {0x00, 0xFF, 0x7F}},
        {"zz12", {0x00, 0x12}},  // a pair that does not convert gives 0
        {"G0", {0x00}},
        {"1g2h", {0x01, 0x02}},  // a conversion stops at the first non-digit
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.plc_id == nullptr ? "null" : c.plc_id);
        // The identity must be set before InitRetain, which parses it and computes the header's
        // CRC from it.
        set_identity(c.plc_id);
        InitRetain();
        ASSERT_EQ(retain_info.id_size, c.expected.size());
        EXPECT_EQ(Bytes(retain_info.id_bytes, retain_info.id_bytes + retain_info.id_size),
                  c.expected);
        EXPECT_EQ(retain_info.data_offset, c.expected.size() + 8);
        EXPECT_EQ(retain_info.data_size, 0u);
        // The expected header is cut from a whole file image without data: the 8 fixed bytes plus
        // the identity, so 10 bytes for "A1B2". The file's trailing CRC falls outside the cut.
        Bytes header = retain_files::first_bytes(retain_files::retain_file_bytes(c.expected, {}),
                                                 8 + c.expected.size());
        EXPECT_EQ(retain_info.header_crc, zlib_crc(header));
        CleanupRetain();
        EXPECT_EQ(retain_info.id_bytes, nullptr);
    }
}

TEST_F(Identity, HeaderCrcCoversTheDataSize) {
    set_identity("0102");
    retain_app::retain_only({retain_app::kText, retain_app::kTotal});
    InitRetain();
    // 127 bytes of text and 8 of total. The size is part of the fixed header, so the CRC below
    // depends on it, but not on the values.
    EXPECT_EQ(retain_info.data_size, 135u);
    Bytes header =
        retain_files::first_bytes(retain_files::retain_file_bytes({0x01, 0x02}, Bytes(135)), 10);
    EXPECT_EQ(retain_info.header_crc, zlib_crc(header));
}

// Without room for the identity bytes the program has no identity: only files without one pass.
TEST_F(Identity, AllocationFailureGivesNoIdentity) {
    plc::retain_identity_allocate = [](size_t) -> void* { return nullptr; };
    set_identity("A1B2");
    retain_app::retain_only({retain_app::kCount});
    InitRetain();
    EXPECT_EQ(retain_info.id_size, 0u);
    EXPECT_EQ(retain_info.id_bytes, nullptr);
    EXPECT_EQ(retain_info.data_offset, 8u);
    // Data size 2, for the count alone, then identity size 0, both as little-endian 32-bit
    // numbers.
    EXPECT_EQ(retain_info.header_crc, zlib_crc({2, 0, 0, 0, 0, 0, 0, 0}));

    // This primary has the right data size and differs from the program only in carrying an
    // identity, so that alone makes the check refuse it. The refused file stays in place while the
    // backup is tried next.
    retain_files::write_file(rb_file, retain_files::retain_file_bytes({0xA1, 0xB2}, {1, 2}));
    EXPECT_EQ(CheckRetainBuffer(), 0);
    retain_files::write_file(rb_file_bckp, retain_files::retain_file_bytes({}, {1, 2}));
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file_bckp));
}

class FileFormat : public RetainTest {};

TEST_F(FileFormat, TwoIdentityBytesAndSixDataBytesGiveTwentyBytes) {
    set_identity("A1B2");
    retain_app::retain_only({retain_app::kCount, retain_app::kLevel});
    retain_app::Values values = retain_app::initial_values();
    // Each byte of the two values is different, so a wrong byte order or a swapped field shows in
    // the comparison: 0x1234 must appear as 34 12.
    values.count = 0x1234;
    values.level = 0x1EADBEEF;
    retain_app::set_current(values);
    InitRetain();
    ASSERT_EQ(retain_info.data_size, 6u);
    forced_save();

    Bytes expected = {0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                      0xA1, 0xB2, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0x1E};
    // The CRC is computed over the 16 bytes of header, identity and data before the append adds
    // its own 4, giving 20.
    retain_files::append_le32(expected, zlib_crc(expected));
    EXPECT_EQ(retain_files::read_file(rb_file), expected);

    std::FILE* file = std::fopen(rb_file, "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CheckFileCRC(file), 1);
    std::fclose(file);
}

TEST_F(FileFormat, EveryRetainedValueInTableOrderWithFullSizes) {
    set_identity("C0FFEE");
    retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kLevel,
                             retain_app::kText, retain_app::kTotal, retain_app::kSpeed});
    retain_app::Values values = retain_app::values_of_tick(12345);
    retain_app::set_current(values);
    InitRetain();
    // In table order: flag, count, level, text, total, speed. The text takes its full 127 bytes
    // whatever its current length, so the data area is 144 bytes and each value's offset is fixed.
    ASSERT_EQ(retain_info.data_size, 1u + 2 + 4 + 127 + 8 + 2);
    forced_save();
    EXPECT_EQ(
        retain_files::read_file(rb_file),
        retain_files::retain_file_bytes({0xC0, 0xFF, 0xEE}, retain_app::retained_bytes(values)));
}

}  // namespace
}  // namespace retain_test
