// The checks at start: which retain file, if any, is left open for the restore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/retain/fixture.h"

namespace retain_test {
namespace {

using retain_files::retain_file_bytes;
using retain_files::with_crc;
using retain_files::write_file;

// The bytes of the identity "A1B2" that the fixture sets.
const Bytes kIdentity = {0xA1, 0xB2};
// Six bytes, the size of count and level together.
const Bytes kPrimaryData = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const Bytes kBackupData = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

// How one of the two files lies on disk.
struct FileState {
    // More than a label: primary_passes and the test's branches choose the expected result by this
    // name.
    std::string name;
    // Brings the file into this state. It may also create nothing, as for "missing".
    std::function<void(const std::string& file, const Bytes& data)> make;
};

// Works on its own copy, so the caller's bytes stay as they are. The offset must lie within them,
// as the index isn't checked.
Bytes flipped(Bytes bytes, size_t offset, uint8_t mask) {
    bytes[offset] ^= mask;
    return bytes;
}

std::vector<FileState> primary_states() {
    std::vector<FileState> states = {
        {"valid", [](const std::string& f,
                     const Bytes& d) { write_file(f, retain_file_bytes(kIdentity, d)); }},
        {"missing", [](const std::string&, const Bytes&) {}},
        {"wrong identity",
         [](const std::string& f, const Bytes& d) {
             // Differs from the expected identity in one bit, and the CRC is right, so only the
             // comparison of identities can reject it.
             write_file(f, retain_file_bytes({0xA1, 0xB3}, d));
         }},
        {"wrong identity size",
         [](const std::string& f, const Bytes& d) {
             // Begins with the right two bytes but is one longer, so comparing only the expected
             // length would not be enough.
             write_file(f, retain_file_bytes({0xA1, 0xB2, 0x00}, d));
         }},
        {"no identity",
         [](const std::string& f, const Bytes& d) { write_file(f, retain_file_bytes({}, d)); }},
        // The CRC of nothing is 0: four zero bytes pass the CRC check.
        {"four zero bytes",
         [](const std::string& f, const Bytes&) {
             write_file(f, {0, 0, 0, 0});
         }},
        {"shorter than its identity size field",
         [](const std::string& f, const Bytes&) {
             // The CRC fits its two bytes, so the file must be rejected for ending inside the size
             // field.
             write_file(f, with_crc({2, 0}));
         }},
        {"empty", [](const std::string& f, const Bytes&) { write_file(f, {}); }},
        {"cut short by a crash (no CRC)",
         [](const std::string& f, const Bytes& d) {
             Bytes file = retain_file_bytes(kIdentity, d);
             // The last four bytes are the CRC. What remains is what a crash before the end of a
             // save leaves.
             write_file(f, retain_files::first_bytes(file, file.size() - 4));
         }},
        {"a directory (reads fail)",
         [](const std::string& f, const Bytes&) { mkdir(f.c_str(), 0700); }},
    };
    size_t size = retain_file_bytes(kIdentity, kPrimaryData).size();
    // Damages every byte of the file in turn, including those of the CRC, once in a single bit and
    // once in all eight. A CRC-32 detects any such change within one byte.
    for (size_t offset = 0; offset < size; ++offset) {
        for (uint8_t mask : {uint8_t{0x01}, uint8_t{0xFF}}) {
            states.push_back({"byte " + std::to_string(offset) + " xor " + std::to_string(mask),
                              [=](const std::string& f, const Bytes& d) {
                                  write_file(
                                      f, flipped(retain_file_bytes(kIdentity, d), offset, mask));
                              }});
        }
    }
    return states;
}

bool primary_passes(const std::string& state) {
    return state == "valid";
}

const FileState kBackupStates[] = {
    {"valid",
     [](const std::string& f, const Bytes& d) { write_file(f, retain_file_bytes(kIdentity, d)); }},
    {"corrupt",
     [](const std::string& f, const Bytes& d) {
         // One flipped bit is enough to make the CRC wrong.
         write_file(f, flipped(retain_file_bytes(kIdentity, d), 11, 0x40));
     }},
    {"missing", [](const std::string&, const Bytes&) {}},
};

class Selection : public RetainTest {
  protected:
    void SetUp() override {
        RetainTest::SetUp();
        set_identity("A1B2");
        // Some cells must be retained, since otherwise no file would be opened at all.
        retain_app::retain_only({retain_app::kCount, retain_app::kLevel});
    }
};

TEST_F(Selection, PrimaryWhenValidElseBackupWhenValidElseNone) {
    // Each state of the primary meets each state of the backup, so a valid primary must win
    // whatever the backup is.
    for (const FileState& primary : primary_states()) {
        for (const FileState& backup : kBackupStates) {
            SCOPED_TRACE("primary " + primary.name + ", backup " + backup.name);
            // remove_all, because the round before may have left a directory under this name.
            std::filesystem::remove_all(rb_file);
            std::filesystem::remove_all(rb_file_bckp);
            primary.make(rb_file, kPrimaryData);
            backup.make(rb_file_bckp, kBackupData);

            // Sets up the identity that the check compares with, so it has to come first.
            InitRetain();
            int32_t result = CheckRetainBuffer();
            if (primary_passes(primary.name)) {
                EXPECT_EQ(result, 1);
                // A result of 1 doesn't say which file passed, so the open stream is compared with
                // the file.
                EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file));
            } else if (backup.name == "valid") {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file_bckp));
            } else {
                EXPECT_EQ(result, 0);
                // A rejected file must not stay open.
                EXPECT_EQ(retain_buffer, nullptr);
            }
            CleanupRetain();
        }
    }
}

TEST_F(Selection, OtherDataSizeIsAcceptedWithTheRightIdentityAndCrc) {
    // Records a data size of 99 where this application has 6. Only the identity and the CRC
    // decide.
    write_file(rb_file, retain_file_bytes(kIdentity, kPrimaryData, 99));
    InitRetain();
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file));
}

TEST_F(Selection, NoIdentityAcceptsAFileWithoutOneButNotOneTooShortToSaySo) {
    set_identity("");
    write_file(rb_file, retain_file_bytes({}, kPrimaryData));
    InitRetain();
    EXPECT_EQ(CheckRetainBuffer(), 1);
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file));
    CleanupRetain();

    write_file(rb_file, {0, 0, 0, 0});  // right CRC, no identity size field
    InitRetain();
    EXPECT_EQ(CheckRetainBuffer(), 0);
    EXPECT_EQ(retain_buffer, nullptr);
}

TEST_F(Selection, CheckAfterTheCleanupHasNoIdentityToCompare) {
    // A host calling the exported check between a stop and the next start, on a file whose
    // identity has the size of the one the last start used.
    write_file(rb_file, retain_file_bytes(kIdentity, kPrimaryData));
    InitRetain();
    // Makes sure that the file's identity and the one in use had the same size of 2 before the
    // cleanup.
    ASSERT_EQ(retain_info.id_size, 2u);
    CleanupRetain();
    EXPECT_EQ(retain_info.id_bytes, nullptr);
    // The size has to go along with the pointer. A size of 2 left beside a null pointer would
    // match the file and lead to a comparison with no bytes behind it.
    EXPECT_EQ(retain_info.id_size, 0u);
    EXPECT_EQ(CheckRetainFile(rb_file), 0);  // its identity is not the (empty) one now
    EXPECT_EQ(retain_buffer, nullptr);
}

TEST_F(Selection, NothingRetainedOpensNoFile) {
    retain_app::retain_only({});
    for (bool files_exist : {false, true}) {
        if (files_exist) {
            write_file(rb_file, retain_file_bytes(kIdentity, kPrimaryData));
            write_file(rb_file_bckp, retain_file_bytes(kIdentity, kBackupData));
        }
        int descriptors = retain_files::open_descriptors();
        InitRetain();
        EXPECT_EQ(retain_info.data_size, 0u);
        // Nothing to restore counts as success, even in the second round, where both files are
        // valid.
        EXPECT_EQ(CheckRetainBuffer(), 1);
        EXPECT_EQ(retain_buffer, nullptr);
        // Shows that no file was opened and left open under another stream.
        EXPECT_EQ(retain_files::open_descriptors(), descriptors);
        CleanupRetain();
    }
}

// CheckFileCRC scans from the stream's position to its end.
TEST_F(Selection, FileCrcCoversTheStreamFromItsPosition) {
    Bytes valid = retain_file_bytes(kIdentity, kPrimaryData);
    Bytes prefixed = {0x55, 0x66, 0x77};
    prefixed.insert(prefixed.end(), valid.begin(), valid.end());
    write_file("prefixed", prefixed);
    std::FILE* file = std::fopen("prefixed", "rb");
    ASSERT_NE(file, nullptr);
    // Starting at 0, the three extra bytes enter the sum and it no longer fits.
    EXPECT_EQ(CheckFileCRC(file), 0);
    // The first check read to the end, so the position must be set again. Three bytes in, the
    // valid file begins.
    std::fseek(file, 3, SEEK_SET);
    EXPECT_EQ(CheckFileCRC(file), 1);
    EXPECT_EQ(CheckFileCRC(file), 0);  // at the end already: the CRC of nothing
    std::fclose(file);
}

// A stream that cannot be read ends the scan as invalid instead of looping for ever.
TEST_F(Selection, FileCrcOfAnUnreadableStreamIsInvalid) {
    write_file(rb_file, retain_file_bytes(kIdentity, kPrimaryData));
    // Append mode keeps the contents but allows no reading. A read sets the error mark and not the
    // end-of-file mark, so a loop that waits only for the end would never finish.
    std::FILE* write_only = std::fopen(rb_file, "ab");
    ASSERT_NE(write_only, nullptr);
    EXPECT_EQ(CheckFileCRC(write_only), 0);
    std::fclose(write_only);

    mkdir("folder", 0700);
    // Here the opening for reading succeeds and the read itself fails.
    std::FILE* folder = std::fopen("folder", "rb");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(CheckFileCRC(folder), 0);
    std::fclose(folder);
}

}  // namespace
}  // namespace retain_test
