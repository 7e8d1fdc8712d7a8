// Opening a file only as a regular file of its own, on the real port: what the retain store relies
// on to never write through a link or into something that is not a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "platform/platform.h"
#include "tests/support/foreign_files.h"
#include "tests/support/temp_directory.h"

namespace {

using foreign_files::Kind;
using plat::FileMode;
using plat::FileOpen;

// The open, on a thread of its own, so that an open that blocks fails the test instead of hanging
// it.
struct Opened {
    // Null unless the file was opened; whoever calls open_own closes it.
    std::FILE* stream;
    FileOpen outcome;
    int32_t error;  // last_error() of the opening thread
};
// Runs file_open_own on a second thread and hands back its three results together. The lambda may
// capture name and mode by reference because no path returns before the thread has ended.
Opened open_own(const std::string& name, FileMode mode) {
    // The launch policy must be async: with the default one the call may be deferred, and wait_for
    // would then report deferred, not ready, and end in the abort below.
    auto opening = std::async(std::launch::async, [&] {
        FileOpen outcome = FileOpen::kOpened;
        std::FILE* stream = plat::file_open_own(name.c_str(), mode, &outcome);
        return Opened{stream, outcome, plat::last_error()};
    });
    // A future from std::async waits for its thread when it is destroyed, so leaving the function
    // here would hang on the same blocked open; only ending the process gets out.
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the open of " << name << " blocks";
        std::abort();  // the thread cannot be abandoned
    }
    return opening.get();
}

TEST(FileOpenOwn, ARegularFileOpensAndIsEmptiedOnlyForReplacing) {
    ScratchDirectory scratch("file-own");
    // The temporary stream is flushed and closed at the end of this statement, so the 7 bytes are
    // in the file before the open.
    std::ofstream("file", std::ios::binary) << "content";

    Opened read = open_own("file", FileMode::kRead);
    ASSERT_NE(read.stream, nullptr);
    EXPECT_EQ(read.outcome, FileOpen::kOpened);
    // Larger than the content and zeroed, so fread stops at the end of the file and the text is
    // terminated after its 7 bytes.
    char bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, read.stream), 7u);
    EXPECT_EQ(std::string(bytes), "content");
    EXPECT_EQ(std::fputc('x', read.stream), EOF);  // read only
    std::fclose(read.stream);

    Opened replace = open_own("file", FileMode::kReplace);
    ASSERT_NE(replace.stream, nullptr);
    // Measured before anything is written or closed: the open itself has emptied the file.
    EXPECT_EQ(std::filesystem::file_size("file"), 0u);
    EXPECT_EQ(std::fputs("new", replace.stream), 1);
    // A stream open for update needs a reposition between writing and reading; rewind also writes
    // out the buffered text.
    std::rewind(replace.stream);  // "wb+": it reads back too
    EXPECT_EQ(std::fgetc(replace.stream), 'n');
    std::fclose(replace.stream);
    EXPECT_EQ(foreign_files::read_all("file"), "new");
}

TEST(FileOpenOwn, AMissingFileIsReportedForReadingAndCreatedForReplacing) {
    ScratchDirectory scratch("file-own");
    Opened read = open_own("file", FileMode::kRead);
    EXPECT_EQ(read.stream, nullptr);
    EXPECT_EQ(read.outcome, FileOpen::kMissing);
    EXPECT_FALSE(std::filesystem::exists("file"));

    Opened replace = open_own("file", FileMode::kReplace);
    ASSERT_NE(replace.stream, nullptr);
    std::fclose(replace.stream);
    EXPECT_TRUE(std::filesystem::is_regular_file("file"));

    // ENOENT here too, but for replacing it means a missing directory, so the outcome is kFailed
    // and not kMissing.
    Opened in_missing_directory = open_own("nowhere/file", FileMode::kReplace);
    EXPECT_EQ(in_missing_directory.stream, nullptr);
    EXPECT_EQ(in_missing_directory.outcome, FileOpen::kFailed);
    EXPECT_EQ(in_missing_directory.error, ENOENT);
}

class FileOpenOwnRefuses : public ::testing::TestWithParam<foreign_files::Case> {};

TEST_P(FileOpenOwnRefuses, WhatIsNotARegularFileOfItsOwnInEitherModeAndTouchesNothing) {
    ScratchDirectory scratch("file-own");
    const Kind kind = GetParam().kind;
    std::string why;
    // A kind that cannot be placed here is skipped with the reason that place() gave.
    if (!foreign_files::place(kind, "file", &why)) GTEST_SKIP() << why;
    // A dangling link counts as a link, not as a missing file. The last branch takes whatever kind
    // is left, so a new Kind needs a branch of its own.
    const FileOpen expected = kind == Kind::kSymlinkToFile || kind == Kind::kDanglingSymlink
                                  ? FileOpen::kSymbolicLink
                              : kind == Kind::kHardLink  ? FileOpen::kOtherNames
                              : kind == Kind::kFifo      ? FileOpen::kFifo
                              : kind == Kind::kDirectory ? FileOpen::kDirectory
                              : kind == Kind::kDevice    ? FileOpen::kDevice
                                                         : FileOpen::kSocket;
    for (FileMode mode : {FileMode::kRead, FileMode::kReplace}) {
        Opened opened = open_own("file", mode);
        EXPECT_EQ(opened.stream, nullptr);
        // The check above does not end the test, so a stream opened against the rule is closed
        // before the next mode is tried.
        if (opened.stream != nullptr) std::fclose(opened.stream);
        EXPECT_EQ(opened.outcome, expected);
        foreign_files::expect_untouched(kind, "file");
    }
}

// The label becomes part of the test's name, so labels must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Kinds, FileOpenOwnRefuses, ::testing::ValuesIn(foreign_files::kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FileErrors, TheSystemsTextAndAbsoluteNames) {
    char text[128];
    plat::error_text(ENOENT, text, sizeof text);
    EXPECT_STREQ(text, "No such file or directory");
    char tiny[4];
    // Four bytes hold three characters and the terminator, so the text is cut to "No ".
    plat::error_text(ENOENT, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "No ");

    ScratchDirectory scratch("file-own");
    char path[4096];
    plat::absolute_path("retain_buffer_file", path, sizeof path);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::current_path() / "retain_buffer_file");
    plat::absolute_path("/already/absolute", path, sizeof path);
    EXPECT_STREQ(path, "/already/absolute");
}

}  // namespace
