// The retain store of the real module, loaded with dlopen, on real files in a temporary directory;
// and the real platform's flush to stable storage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"
#include "tests/retain/files.h"
#include "tests/support/module.h"
#include "tests/support/retain_names.h"

namespace {

using retain_files::Bytes;

TEST(RetainModule, NamesAndCrcAsExported) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    RetainNames api(module);
    EXPECT_STREQ(api.rb_file, "retain_buffer_file");
    EXPECT_STREQ(api.rb_file_bckp, "retain_buffer_file.bak");
    EXPECT_EQ(*api.PLC_ID, nullptr);
    EXPECT_EQ(*api.retain_buffer, nullptr);
    EXPECT_EQ(api.GenerateCRC32Sum("123456789", 9, 0), 0xCBF43926u);
}

// This application retains nothing: a run creates, moves and reads no file.
TEST(RetainModule, ARunOfThisApplicationTouchesNoFile) {
    retain_files::ScratchDirectory scratch;
    retain_files::write_file("retain_buffer_file", {1, 2, 3});
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    RetainNames api(module);
    char identity[] = "A1B2";
    *api.PLC_ID = identity;
    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    api.stopPLC();
    EXPECT_EQ(api.retain_info->data_size, 0u);
    EXPECT_EQ(retain_files::directory_listing(), (std::vector<std::string>{"retain_buffer_file"}));
    EXPECT_EQ(retain_files::read_file("retain_buffer_file"), (Bytes{1, 2, 3}));
    *api.PLC_ID = nullptr;
}

// The save steps on the real platform, with a data size set by hand (this application retains
// nothing): the first save decision after loading is yes, the file is flushed and restorable.
TEST(RetainModule, FirstSaveAfterLoadingWritesARestorableFile) {
    retain_files::ScratchDirectory scratch;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    RetainNames api(module);
    char identity[] = "C0DE";
    *api.PLC_ID = identity;
    api.InitRetain();
    ASSERT_EQ(api.retain_info->id_size, 2u);
    api.retain_info->data_size = 3;
    const uint8_t header[] = {3, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0xDE};
    api.retain_info->header_crc = api.GenerateCRC32Sum(header, sizeof header, 0);

    const uint8_t values[3] = {0x10, 0x20, 0x30};
    api.InValidateRetainBuffer();  // last save at zero: due
    ASSERT_NE(*api.retain_buffer, nullptr);
    api.Retain(0, 1, &values[0]);
    api.Retain(1, 2, &values[1]);
    api.ValidateRetainBuffer();
    EXPECT_EQ(*api.retain_buffer, nullptr);
    EXPECT_EQ(retain_files::read_file("retain_buffer_file"),
              retain_files::retain_file_bytes({0xC0, 0xDE}, {0x10, 0x20, 0x30}));

    EXPECT_EQ(api.RetainSaveNeeded(), 0);  // just saved

    api.retain_info->data_size = 3;
    ASSERT_EQ(api.CheckRetainBuffer(), 1);
    uint8_t restored[3] = {0, 0, 0};
    api.Remind(0, 1, &restored[0]);
    api.Remind(1, 2, &restored[1]);
    EXPECT_EQ(Bytes(restored, restored + 3), (Bytes{0x10, 0x20, 0x30}));
    api.CleanupRetain();
    EXPECT_EQ(*api.retain_buffer, nullptr);
    *api.PLC_ID = nullptr;
}

TEST(LinuxFileSync, FlushesAFileAndReportsAStreamThatCannotBe) {
    retain_files::ScratchDirectory scratch;
    std::FILE* file = std::fopen("data", "wb+");
    ASSERT_NE(file, nullptr);
    std::fputs("retained", file);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_TRUE(plat::file_sync(file));
    std::fclose(file);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* pipe_end = fdopen(ends[1], "w");
    ASSERT_NE(pipe_end, nullptr);
    EXPECT_FALSE(plat::file_sync(pipe_end));
    EXPECT_EQ(plat::last_error(), EINVAL);
    std::fclose(pipe_end);
    close(ends[0]);
}

}  // namespace
