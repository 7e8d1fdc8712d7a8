// Located variables of a compiled program (located.st), in its module's virtual flavour loaded as
// a host loads it: values exchanged through the process image's extension between scans on
// virtual time, in the byte order of io/address.h and its overlapping views; and the details of
// the variable list, the module's own and the list file's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "io/process_image.h"
#include "tests/support/module.h"
#include "variables/plc_variables.h"
#include "variables/variable_list_format.h"

namespace {

class Located : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module_.loaded()) << dlerror();
        ASSERT_EQ(start_(0, nullptr), 0);
    }
    void TearDown() override { stop_(); }

    void write(uint32_t area, uint32_t offset, const std::vector<uint8_t>& bytes) {
        quenbar_image_update update{area, QUENBAR_IMAGE_BYTES, offset,
                                    static_cast<uint32_t>(bytes.size()), bytes.data()};
        ASSERT_EQ(write_(&update, 1), 0);
    }
    std::vector<uint8_t> read(uint32_t area, uint32_t offset, uint32_t size) {
        std::vector<uint8_t> bytes(size);
        quenbar_image_range range{area, offset, size, bytes.data()};
        EXPECT_EQ(read_(&range, 1, nullptr), 0);
        return bytes;
    }
    void scan(uint32_t count = 1) { ASSERT_EQ(scan_(count), static_cast<int32_t>(count)); }

    Module module_{LOCATED_VIRTUAL};
    int32_t (*start_)(int32_t, char**) = module_.get<int32_t(int32_t, char**)>("startPLC");
    int32_t (*stop_)() = module_.get<int32_t()>("stopPLC");
    int32_t (*scan_)(uint32_t) = module_.get<int32_t(uint32_t)>("quenbar_virtual_scan");
    uint32_t (*size_)(uint32_t) = module_.get<uint32_t(uint32_t)>("quenbar_image_size");
    int32_t (*read_)(const quenbar_image_range*, uint32_t, uint32_t*) =
        module_.get<int32_t(const quenbar_image_range*, uint32_t, uint32_t*)>("quenbar_image_read");
    int32_t (*write_)(const quenbar_image_update*, uint32_t) =
        module_.get<int32_t(const quenbar_image_update*, uint32_t)>("quenbar_image_write");
};

std::vector<uint8_t> bytes_of(const void* value, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    return {bytes, bytes + size};
}

TEST_F(Located, TheImagesHaveTheSizesTheBuildGave) {
    EXPECT_EQ(size_(QUENBAR_IMAGE_INPUT), 64u);
    EXPECT_EQ(size_(QUENBAR_IMAGE_OUTPUT), 48u);
    EXPECT_EQ(size_(QUENBAR_IMAGE_MEMORY), 8u);
}

// Each view's value is read from its bytes, the lowest-numbered the least significant, and written
// back the same way; the views over %IB2 to %IB15 overlap.
TEST_F(Located, ViewsOfEverySizeAreLittleEndianAndOverlap) {
    write(QUENBAR_IMAGE_INPUT, 2,
          {0x0A, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    float real = 1.5f;
    double lreal = -2.25;
    write(QUENBAR_IMAGE_INPUT, 16, bytes_of(&real, 4));   // %ID4
    write(QUENBAR_IMAGE_INPUT, 24, bytes_of(&lreal, 8));  // %IL3
    scan();
    std::vector<uint8_t> q = read(QUENBAR_IMAGE_OUTPUT, 0, 32);
    struct Case {
        const char* view;
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    float real_out = 3.0f;
    double lreal_out = -4.5;
    const Case cases[] = {
        // %QX0.0 := %IX2.3 (bit 3 of 16#0A), %QX0.1 its negation: %QB0 = 2#01.
        {"%QB0 from %IX2.3", 0, {0x01}},
        {"%QB1 := %IB2 OR 1", 1, {0x0B}},
        {"%QB2 := %IB3 + 1", 2, {0x04}},
        // %IW1 is %IB2 + 256 * %IB3 = 16#030A.
        {"%QW2 := %IW1 + 1", 4, {0x0B, 0x03}},
        {"%QW3 := %IW2 + 1", 6, {0x05, 0x05}},
        // %ID1 covers %IW2 and %IW3: 16#07060504.
        {"%QD2 := %ID1 + 1", 8, {0x05, 0x05, 0x06, 0x07}},
        {"%QD3 := %ID4 * 2", 12, bytes_of(&real_out, 4)},
        // %IL1 is %IB8 (least significant) to %IB15.
        {"%QL2 := %IL1 + 1", 16, {0x09, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"%QL3 := %IL3 * 2", 24, bytes_of(&lreal_out, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        std::vector<uint8_t> got(q.begin() + c.offset, q.begin() + c.offset + c.bytes.size());
        EXPECT_EQ(got, c.bytes);
    }
    // Bit 3 clear: the bits follow.
    write(QUENBAR_IMAGE_INPUT, 2, {0x02});
    scan();
    EXPECT_EQ(read(QUENBAR_IMAGE_OUTPUT, 0, 2), (std::vector<uint8_t>{0x02, 0x03}));
}

TEST_F(Located, TheImagesStartFromTheInitialValuesAndMemoryStays) {
    // Q_INIT AT %QW22 := 1234, never assigned.
    EXPECT_EQ(read(QUENBAR_IMAGE_OUTPUT, 44, 2), (std::vector<uint8_t>{0xD2, 0x04}));
    scan(3);
    EXPECT_EQ(read(QUENBAR_IMAGE_MEMORY, 0, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
    // A host's write to %MD0 is what the next scan counts from.
    write(QUENBAR_IMAGE_MEMORY, 0, {0xE8, 0x03, 0, 0});
    scan();
    EXPECT_EQ(read(QUENBAR_IMAGE_MEMORY, 0, 4), (std::vector<uint8_t>{0xE9, 0x03, 0, 0}));
    EXPECT_EQ(read(QUENBAR_IMAGE_OUTPUT, 44, 2), (std::vector<uint8_t>{0xD2, 0x04}));
}

TEST_F(Located, GlobalsOfTheConfigurationAndTheResourceAreLocatedToo) {
    write(QUENBAR_IMAGE_INPUT, 40, {150, 0});  // RES0.LEVEL AT %IW20
    scan();
    EXPECT_EQ(read(QUENBAR_IMAGE_OUTPUT, 40, 1)[0] & 1, 1);  // PLANT.ALARM AT %QX40.0
    write(QUENBAR_IMAGE_INPUT, 40, {50, 0});
    scan();
    EXPECT_EQ(read(QUENBAR_IMAGE_OUTPUT, 40, 1)[0] & 1, 0);
}

// The details the module carries are those of its list file, entry for entry.
TEST(LocatedDetails, TheModuleAndItsListFileSayTheSame) {
    Module module(LOCATED_VIRTUAL);
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto list = module.get<const quenbar_variable*(uint32_t*)>("quenbar_variable_list");
    auto details = module.get<const quenbar_variable_detail*(uint32_t*, uint32_t*)>(
        "quenbar_variable_details");
    uint32_t entries = 0;
    const quenbar_variable* paths = list(&entries);
    uint32_t count = 0;
    uint32_t record_size = 0;
    const quenbar_variable_detail* records = details(&count, &record_size);
    ASSERT_EQ(record_size, sizeof(quenbar_variable_detail));
    std::map<std::string, const quenbar_variable_detail*> by_path;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_LT(records[i].entry, entries);
        if (i > 0) {
            EXPECT_GT(records[i].entry, records[i - 1].entry);
        }
        by_path[paths[records[i].entry].path] = &records[i];
    }
    const quenbar_variable_detail* bit = by_path["RES0.INSTANCE0.IN_BIT"];
    ASSERT_NE(bit, nullptr);
    EXPECT_STREQ(bit->address, "%IX2.3");
    EXPECT_STREQ(bit->comment, "bit 3 of %IB2");
    EXPECT_EQ(bit->enumeration, nullptr);
    EXPECT_STREQ(by_path["RES0.INSTANCE0.Q_NOT"]->address, "%QX0.1");  // written %Q0.1
    EXPECT_EQ(by_path["RES0.INSTANCE0.Q_NOT"]->comment, nullptr);
    const quenbar_variable_detail* step = by_path["RES0.INSTANCE0.STEP"];
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->address, nullptr);
    ASSERT_NE(step->enumeration, nullptr);
    EXPECT_STREQ(step->enumeration->name, "E_STEP");
    ASSERT_EQ(step->enumeration->count, 3u);
    EXPECT_STREQ(step->enumeration->values[1].name, "FILLING");
    EXPECT_EQ(step->enumeration->values[1].value, 5);
    EXPECT_EQ(step->enumeration->values[2].value, 6);

    std::ifstream file(LOCATED_VARS);
    ASSERT_TRUE(file.good()) << LOCATED_VARS;
    std::string line;
    uint32_t lines = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        plc::ListLine entry;
        std::string error;
        ASSERT_TRUE(plc::parse_list_line(line, entry, error)) << line << ": " << error;
        ASSERT_LT(entry.number, entries);
        EXPECT_EQ(entry.path, paths[entry.number].path);
        const quenbar_variable_detail* record =
            by_path.count(entry.path) != 0 ? by_path[entry.path] : nullptr;
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.details.address, record && record->address ? record->address : "");
        EXPECT_EQ(entry.details.comment, record && record->comment ? record->comment : "");
        EXPECT_EQ(entry.details.enumeration != nullptr, record && record->enumeration);
        if (entry.details.enumeration) {
            EXPECT_EQ(plc::format_enumeration(*entry.details.enumeration),
                      "E_STEP(IDLE=0,FILLING=5,DRAINING=6)");
        }
        ++lines;
    }
    EXPECT_EQ(lines, entries);
}

}  // namespace
