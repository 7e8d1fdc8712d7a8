// A restored value checked against its declared type in a compiled program as a 32-bit Windows
// DLL: the STRING[5] of tests/host/layouts/second.st, given 100 characters by a crafted retain file
// (right identity and CRC), keeps its initial value while the other values come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"

namespace {

struct dbgvar_desc_view {
    void* address;
    int32_t type_code;
};

std::vector<const dbgvar_desc_view*> walked;
void collect(const dbgvar_desc_view* desc) {
    walked.push_back(desc);
}

TEST(WindowsRetainCapacity, AStringLongerThanItsCapacityKeepsItsInitialValue) {
    ScratchDirectory scratch("windows-capacity");
    // LEVEL (INT) 1234, COUNT (DINT), NAME (STRING[5]) of 100 characters, SPEED, ENABLED, ADDED.
    std::vector<uint8_t> values(2 + 4 + 127 + 4 + 1 + 8, 0);
    values[0] = 0xD2;
    values[1] = 0x04;
    values[6] = 100;
    for (size_t i = 7; i < 7 + 126; ++i)
        values[i] = 'x';
    std::vector<uint8_t> file = retain_file_bytes({0x0A, 0x0B}, values);
    std::FILE* out = std::fopen("retain_buffer_file", "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), file.size(), 1, out);
    std::fclose(out);

    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto* plc_id = module.get<char*>("PLC_ID");
    auto* start = module.get<int32_t(int32_t, char**)>("startPLC");
    auto* stop = module.get<int32_t()>("stopPLC");
    auto* walk = module.get<void(void (*)(const dbgvar_desc_view*))>("__for_each_variable_do");
    auto* unpack = module.get<void*(const dbgvar_desc_view*, void**, uint8_t*)>("UnpackVar");
    char identity[] = "0A0B";
    *plc_id = identity;
    ASSERT_EQ(start(0, nullptr), 0);
    walked.clear();
    walk(collect);
    ASSERT_GE(walked.size(), 3u);
    auto value_of = [&](size_t entry) {
        void* real = nullptr;
        uint8_t flags = 0;
        unpack(walked[entry], &real, &flags);
        return static_cast<const uint8_t*>(real);
    };
    const uint8_t* level = value_of(0);
    EXPECT_EQ(level[0] | level[1] << 8, 1234);
    EXPECT_EQ(value_of(2)[0], 0);  // NAME's length: its initial, empty value
    EXPECT_NE(stop(), 0);
    *plc_id = nullptr;
}

}  // namespace
