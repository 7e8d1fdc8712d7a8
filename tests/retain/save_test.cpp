// When a save is due, what a save writes and moves, and what the restore reads back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/retain/fixture.h"

namespace retain_test {
namespace {

using retain_app::Values;
using retain_files::read_file;
using retain_files::retain_file_bytes;
using retain_files::write_file;

// Base second for the simulated wall clock; the cases count from it.
constexpr int32_t T = 1700000100;

// ---- When a save is due ---------------------------------------------------------------------

struct DueCase {
    const char* name;
    // Time of the last save, as the seconds and milliseconds given to anchor_last_save.
    int32_t last_s, last_ms;
    int32_t now_s, now_ms;
    // Value of PLC_shutdown during the question; 1 stands for the final scan.
    int32_t shutdown;
    int32_t expected;
};

// Asks RetainSaveNeeded directly, without files or a walk, under a simulated clock.
class SaveDue : public RetainTest {
  protected:
    void SetUp() override {
        RetainTest::SetUp();
        // No restore runs here to set the size, and with a size of 0 the answer would be no in
        // each case.
        retain_info.data_size = 6;
    }
    void TearDown() override {
        retain_info.data_size = 0;
        RetainTest::TearDown();
    }
    // Asks once whether a save is due at the given time. The question has a side effect: a yes
    // moves the last save to that time, so the order of calls within a test matters. PLC_shutdown
    // goes back to 0 before returning, so the next question is not taken for one in the final
    // scan.
    static int32_t due_at(int32_t seconds, int32_t milliseconds, int32_t shutdown = 0) {
        sim::set_wall_clock(seconds, milliseconds);
        plc::shared_store(PLC_shutdown, shutdown);
        int32_t due = RetainSaveNeeded();
        plc::shared_store(PLC_shutdown, int32_t{0});
        return due;
    }
};

TEST_F(SaveDue, MoreThanOneSecondAfterTheLastSaveOrInTheFinalScan) {
    // The limit is strict: 1000 ms is not enough, 1001 ms is. Seconds and milliseconds have to be
    // combined before comparing: from T.999 to T+1.999 is 1000 ms, so no, and to T+2.000 is 1001
    // ms, so yes, although the millisecond part fell to 0. A clock behind the last save gives a
    // negative distance and a no, unless it is the final scan.
    const DueCase cases[] = {
        {"same instant", T, 0, T, 0, 0, 0},
        {"0.999 s", T, 0, T, 999, 0, 0},
        {"exactly 1.000 s", T, 0, T + 1, 0, 0, 0},
        {"1.001 s", T, 0, T + 1, 1, 0, 1},
        {"1.000 s across a second", T, 999, T + 1, 999, 0, 0},
        {"1.001 s across a second", T, 999, T + 2, 0, 0, 1},
        {"0.999 s across a second", T, 500, T + 1, 499, 0, 0},
        {"1.999 s", T, 500, T + 2, 499, 0, 1},
        {"a day", T, 0, T + 86400, 0, 0, 1},
        {"clock set back 10 s", T, 0, T - 10, 0, 0, 0},
        {"clock set back 1 ms", T, 500, T, 499, 0, 0},
        {"clock set back 2.5 s", T, 0, T - 3, 500, 0, 0},
        {"final scan, same instant", T, 0, T, 0, 1, 1},
        {"final scan, clock set back", T, 0, T - 10, 0, 1, 1},
    };
    for (const DueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because a yes in the case before has moved it.
        anchor_last_save(c.last_s, c.last_ms);
        EXPECT_EQ(due_at(c.now_s, c.now_ms, c.shutdown), c.expected);
    }
}

TEST_F(SaveDue, TheLastSaveMovesOnlyWithAYes) {
    anchor_last_save(T, 0);
    EXPECT_EQ(due_at(T, 600), 0);
    EXPECT_EQ(due_at(T + 1, 0), 0);
    EXPECT_EQ(due_at(T + 1, 1), 1);  // measured from T, not from the refusals
    EXPECT_EQ(due_at(T + 2, 1), 0);  // now measured from T + 1.001
    // From T+1.001 to T+2.002 is 1001 ms, the first distance that is enough.
    EXPECT_EQ(due_at(T + 2, 2), 1);
}

TEST_F(SaveDue, AfterTheClockWasSetBackNoSaveUntilItPassesTheLastSave) {
    anchor_last_save(T, 0);
    EXPECT_EQ(due_at(T - 100, 0), 0);
    // This is 99 s after the refusal at T-100 and still a no, so a refusal does not take the
    // earlier clock as a new starting point.
    EXPECT_EQ(due_at(T - 1, 0), 0);
    EXPECT_EQ(due_at(T + 1, 0), 0);
    EXPECT_EQ(due_at(T + 1, 1), 1);
}

TEST_F(SaveDue, NothingRetainedNeverSavesNotEvenInTheFinalScan) {
    anchor_last_save(T, 0);
    retain_info.data_size = 0;
    // A data size of 0 outweighs both reasons to save: 50 s have passed and the final scan is on.
    EXPECT_EQ(due_at(T + 50, 0, 1), 0);
    EXPECT_EQ(due_at(T + 50, 0, 0), 0);
    retain_info.data_size = 6;
    // Still measured from T: the refusals did not move the last save.
    EXPECT_EQ(due_at(T + 1, 500), 1);
}

// ---- Saves ----------------------------------------------------------------------------------

class Save : public RetainTest {
  protected:
    // Retains the six cells of Values, 144 bytes in table order, under an identity whose two bytes
    // also head the files that file_of builds.
    void SetUp() override {
        RetainTest::SetUp();
        set_identity("5A5B");
        retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kLevel,
                                 retain_app::kText, retain_app::kTotal, retain_app::kSpeed});
    }

    // The file that a save of these values writes.
    static Bytes file_of(const Values& values) {
        // Uses the flags as they are now, so retain_only has to run before an expected file is
        // built.
        return retain_file_bytes({0x5A, 0x5B}, retain_app::retained_bytes(values));
    }
    static Bytes file_of_tick(uint32_t tick) { return file_of(retain_app::values_of_tick(tick)); }

    // A save of the values of that tick.
    void save_tick(uint32_t tick) {
        // Each tick has its own values, so a file's content shows which save wrote it.
        retain_app::set_current(retain_app::values_of_tick(tick));
        forced_save();
    }
    // A save of the values of that tick that the process does not live to finish: the header
    // and the values reach the file, the CRC does not.
    void crash_during_save(uint32_t tick) {
        retain_app::set_current(retain_app::values_of_tick(tick));
        // Makes the save due whatever the clock says, as the final scan does.
        plc::shared_store(PLC_shutdown, int32_t{1});
        InValidateRetainBuffer();
        // The walk stands between InValidateRetainBuffer, which opened the file, and the
        // ValidateRetainBuffer that is left out here to cut the save short.
        retain_app::save_walk();
        plc::shared_store(PLC_shutdown, int32_t{0});
        // A failed ASSERT leaves this helper alone, not the test that called it; it keeps fclose
        // from getting a null stream.
        ASSERT_NE(retain_buffer, nullptr);
        // Closing writes out what the stream still buffers, so the header and the values do reach
        // the file.
        std::fclose(retain_buffer);
        // The stream is gone after fclose; a pointer left here would have CleanupRetain in the
        // next restart work on a closed stream.
        retain_buffer = nullptr;
    }
    // A new start of the process: the cells at their initial values, then the restore.
    bool restart() {
        // Cleans up first, since a restore leaves its file open. The cells then go back to their
        // initial values, so a saved value seen afterwards can only have come from the file.
        CleanupRetain();
        config_init__();
        return retain_app::restore();
    }
};

TEST_F(Save, RestoreBringsBackEveryRetainedValueOfTheLastSave) {
    EXPECT_FALSE(retain_app::restore());  // no file yet
    save_tick(41);
    save_tick(42);
    EXPECT_EQ(sim::file_syncs(), 2);

    // The initial values differ from those of tick 42, so the comparison fails if the restore
    // leaves out a cell.
    ASSERT_TRUE(restart());
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(42)));
    // After a successful restore the file stays open in retain_buffer; here it is the primary, not
    // the backup.
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file));
}

TEST_F(Save, RetainOutsideASaveDoesNothing) {
    // No InValidateRetainBuffer came before, so no file is open: the walk must neither move the
    // running CRC nor create a file.
    uint32_t crc = retain_crc;
    retain_app::save_walk();
    ValidateRetainBuffer();
    EXPECT_EQ(retain_crc, crc);
    EXPECT_TRUE(retain_files::directory_listing().empty());
}

TEST_F(Save, TheFirstScanClosesTheRestoreFileAndSavesOnlyWhenDue) {
    // Finds no file, but it is still needed: its InitRetain sets the store up for the flags chosen
    // in SetUp.
    retain_app::restore();
    save_tick(1);
    anchor_last_save(T, 0);
    ASSERT_TRUE(restart());
    ASSERT_NE(retain_buffer, nullptr);

    // Half a second after the last save none is due, yet the scan still closes the file the
    // restore left open. The primary keeps its content and no backup appears.
    sim::set_wall_clock(T, 500);
    retain_app::save_scan();
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(read_file(rb_file), file_of_tick(1));
    EXPECT_FALSE(retain_files::exists(rb_file_bckp));

    retain_app::set_current(retain_app::values_of_tick(2));
    // 1001 ms after T, so this scan saves: tick 1 moves to the backup and tick 2 becomes the
    // primary.
    sim::set_wall_clock(T + 1, 1);
    retain_app::save_scan();
    EXPECT_EQ(read_file(rb_file), file_of_tick(2));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(1));
}

TEST_F(Save, NothingRetainedNeverTouchesAFile) {
    retain_app::retain_only({});
    // The second round puts files in place to show that they are neither read into the cells nor
    // moved or rewritten.
    for (bool files_exist : {false, true}) {
        SCOPED_TRACE(files_exist ? "files exist" : "no files");
        Bytes primary = file_of_tick(5);
        Bytes backup = file_of_tick(4);
        if (files_exist) {
            write_file(rb_file, primary);
            write_file(rb_file_bckp, backup);
        }
        // With nothing to retain the restore succeeds even when there is no file.
        EXPECT_TRUE(retain_app::restore());
        forced_save();  // the final scan
        // Far more than a second later, so the time since the last save is not what holds this one
        // back.
        sim::set_wall_clock(T + 1000, 0);
        retain_app::save_scan();
        if (files_exist) {
            EXPECT_EQ(retain_files::directory_listing(),
                      (std::vector<std::string>{rb_file, rb_file_bckp}));
            EXPECT_EQ(read_file(rb_file), primary);
            EXPECT_EQ(read_file(rb_file_bckp), backup);
        } else {
            EXPECT_TRUE(retain_files::directory_listing().empty());
        }
        EXPECT_EQ(sim::file_syncs(), 0);
        CleanupRetain();
    }
}

// ---- The backup keeps the last completed save -----------------------------------------------

TEST_F(Save, ACompletedSaveBecomesTheBackupAtTheNextSave) {
    retain_app::restore();
    save_tick(1);
    // The first save finds no primary to move, so there is no backup yet. The second moves tick 1
    // there and the third replaces it with tick 2.
    EXPECT_FALSE(retain_files::exists(rb_file_bckp));
    save_tick(2);
    save_tick(3);
    EXPECT_EQ(read_file(rb_file), file_of_tick(3));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));
}

TEST_F(Save, TwoCrashesInARowKeepTheLastCompletedSave) {
    retain_app::restore();
    save_tick(1);
    save_tick(2);
    // Starting this save moves the completed tick 2 to the backup, over tick 1; the primary is
    // then a tick 3 file without its CRC.
    crash_during_save(3);
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));

    ASSERT_TRUE(restart());  // the cut-short primary fails, the backup is used
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file_bckp));
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(2)));

    // The restore took the backup, so the primary on disk is still the unfinished tick 3. Moving
    // it as usual would destroy tick 2, the one completed save left.
    crash_during_save(4);  // the cut-short primary is overwritten, the backup stays
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));

    ASSERT_TRUE(restart());
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(2)));

    save_tick(5);  // completes: the primary, and the backup still the save before it
    EXPECT_EQ(read_file(rb_file), file_of_tick(5));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));
    // Tick 5 was completed, so now the primary moves again and tick 2 is finally replaced.
    save_tick(6);
    EXPECT_EQ(read_file(rb_file), file_of_tick(6));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(5));
}

TEST_F(Save, APrimaryOfAnotherProgramIsOverwrittenNotMovedOverTheBackup) {
    // Well formed, but with identity byte 0x01 in place of 5A 5B, so the restore turns it down and
    // goes to the backup.
    write_file(rb_file, retain_file_bytes(
                            {0x01}, retain_app::retained_bytes(retain_app::values_of_tick(9))));
    write_file(rb_file_bckp, file_of_tick(8));
    ASSERT_TRUE(restart());
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(8)));
    // Moving the foreign primary would put a file this program cannot restore over tick 8.
    save_tick(10);
    EXPECT_EQ(read_file(rb_file), file_of_tick(10));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(8));
}

TEST_F(Save, ASaveThatWasNotFlushedToTheMediumDoesNotReplaceTheBackup) {
    retain_app::restore();
    save_tick(1);
    save_tick(2);
    EXPECT_EQ(sim::file_syncs(), 2);

    sim::fail_file_sync(EIO);
    // The failures are counted across saves, so the test compares with the count from before
    // instead of with 1.
    uint32_t failed_before = quenbar_retain_failures(QUENBAR_RETAIN_SYNC, nullptr);
    save_tick(3);
    // The failed attempt is counted as well. The new content can be read back here, but that does
    // not show that it reached the medium.
    EXPECT_EQ(sim::file_syncs(), 3);
    EXPECT_EQ(read_file(rb_file), file_of_tick(3));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));
    quenbar_retain_failure failure{};
    EXPECT_EQ(quenbar_retain_failures(QUENBAR_RETAIN_SYNC, &failure), failed_before + 1);
    EXPECT_EQ(failure.last_error, EIO);
    EXPECT_STREQ(failure.last_text, "Input/output error");
    // The report gives the full path although rb_file is a bare name.
    EXPECT_EQ(std::filesystem::path(failure.last_path), std::filesystem::current_path() / rb_file);

    sim::fail_file_sync(0);
    save_tick(4);  // overwrites the unsure primary; the backup stays
    EXPECT_EQ(read_file(rb_file), file_of_tick(4));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(2));
    // Tick 4 was flushed, so it may replace tick 2 in the backup.
    save_tick(5);
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(4));
}

TEST_F(Save, APrimaryThatCannotBeCreatedIsReportedAndNothingIsWritten) {
    retain_app::restore();
    std::filesystem::create_directory(rb_file);  // in the way of the new file
    // Fixes the time of the decision: the last save moves to T although no file was created. One
    // second later is exactly 1000 ms, which is still too early.
    sim::set_wall_clock(T, 0);
    ::testing::internal::CaptureStderr();
    save_tick(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to create retain file : retain_buffer_file\n");
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(sim::file_syncs(), 0);
    EXPECT_EQ(retain_files::directory_listing(), (std::vector<std::string>{rb_file}));
    // The decision was taken: the next attempt comes more than one second later.
    sim::set_wall_clock(T + 1, 0);
    EXPECT_EQ(RetainSaveNeeded(), 0);
}

// ---- Restore from a file with a shorter data area -------------------------------------------

class Restore : public RetainTest {
  protected:
    // Count fills bytes 0 to 1 of the data area and level bytes 2 to 5, so the program's data size
    // is 6.
    void SetUp() override {
        RetainTest::SetUp();
        set_identity("A1B2");
        retain_app::retain_only({retain_app::kCount, retain_app::kLevel});  // offsets 0 and 2
    }
};

TEST_F(Restore, AValueOutsideTheFileDataAreaKeepsItsInitialValueWhole) {
    // Low byte first: 34 12 is count 0x1234 and EF BE AD 1E is level 0x1EADBEEF. The last two
    // bytes belong to no variable.
    const Bytes saved = {0x34, 0x12, 0xEF, 0xBE, 0xAD, 0x1E, 0x99, 0x98};
    const Values initial = retain_app::initial_values();
    // A value comes back only if its last byte is inside the area. With 5 bytes, level has three
    // of its four and must keep -1 whole, not a mix of old and new bytes; with 7 or 8 the surplus
    // is ignored.
    for (size_t area = 0; area <= saved.size(); ++area) {
        SCOPED_TRACE("data area of " + std::to_string(area) + " bytes");
        write_file(rb_file,
                   retain_file_bytes({0xA1, 0xB2}, Bytes(saved.begin(), saved.begin() + area)));
        // Each round starts from the initial values, or values restored in the round before would
        // pass for this one's.
        config_init__();
        ASSERT_TRUE(retain_app::restore());
        Values restored = retain_app::current();
        EXPECT_EQ(restored.count, area >= 2 ? 0x1234 : initial.count);
        EXPECT_EQ(restored.level, area >= 6 ? 0x1EADBEEF : initial.level);
        CleanupRetain();
    }
}

// The messages of level 1 logged since the last ResetLogCount, each without its zero byte.
std::vector<std::string> restore_messages() {
    std::vector<std::string> messages;
    for (uint32_t number = 0; number < GetLogCount(1); ++number) {
        char text[256] = {};
        uint32_t tick = 0, seconds = 0, nanoseconds = 0;
        uint32_t size = GetLogMessage(1, number, text, sizeof text, &tick, &seconds, &nanoseconds);
        EXPECT_GT(size, 0u);
        // The returned size counts the zero byte, so the last character is at size - 2.
        EXPECT_EQ(text[size - 1], '\0');  // with its zero, as the module's other warning
        messages.emplace_back(text);
    }
    return messages;
}

// A file whose header states fewer bytes of values than it holds is not one a save writes: no
// more than the header's bytes are values, so nothing past them reaches a variable. One that holds
// other than the program's size is logged.
TEST_F(Restore, NoMoreThanTheDataSizeTheHeaderStatesIsRestored) {
    const Bytes held = {0x34, 0x12, 0xEF, 0xBE, 0xAD, 0x1E, 0x99, 0x98};  // count, level, 2 more
    const Values initial = retain_app::initial_values();
    struct Case {
        // Data size written into the header, independent of the 8 bytes that follow it.
        uint32_t stated;
        bool count;
        bool level;
        const char* logged;  // nullptr: nothing
    } cases[] = {
        {0, false, false, "RETAIN memory holds 0 of 6 bytes - the rest keep their initial values"},
        {2, true, false, "RETAIN memory holds 2 of 6 bytes - the rest keep their initial values"},
        {5, true, false, "RETAIN memory holds 5 of 6 bytes - the rest keep their initial values"},
        {6, true, true, nullptr},
        {8, true, true, "RETAIN memory holds 8 bytes, the program 6 - the first 6 restored"},
        {1000, true, true, "RETAIN memory holds 8 bytes, the program 6 - the first 6 restored"},
    };
    // The smaller of the stated and the held size counts: stating 1000 over 8 held bytes is logged
    // as 8. Stating 5 still leaves level out, since it ends at byte 6. A size other than 6 is
    // logged, but the restore succeeds all the same.
    for (const Case& c : cases) {
        SCOPED_TRACE("a header that states " + std::to_string(c.stated) + " bytes");
        write_file(rb_file, retain_file_bytes({0xA1, 0xB2}, held, c.stated));
        config_init__();
        // Drops the messages of earlier rounds, so that restore_messages returns those of this
        // restore alone.
        ResetLogCount();
        ASSERT_TRUE(retain_app::restore());
        Values restored = retain_app::current();
        EXPECT_EQ(restored.count, c.count ? 0x1234 : initial.count);
        EXPECT_EQ(restored.level, c.level ? 0x1EADBEEF : initial.level);
        EXPECT_EQ(restore_messages(), c.logged == nullptr ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.logged});
        CleanupRetain();
    }
}

// A restored value is checked against its type: what stands for none (a STRING[20] of more than 20
// characters) keeps its initial value, and the restore says so once; a BOOL of 7 reads as TRUE and
// comes back as 1.
TEST_F(Restore, AValueThatIsNoneOfItsTypeKeepsItsInitialValue) {
    retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kText});
    const Values initial = retain_app::initial_values();
    // Builds the 130 bytes of the three values: the flag at offset 0, count 0x1122 low byte first
    // at 1, and at 3 the string, a length byte with 126 characters.
    auto data_of = [](uint8_t flag, uint8_t length) {
        Bytes data = {flag, 0x22, 0x11, length};
        for (int i = 0; i < 126; ++i)
            data.push_back(static_cast<uint8_t>('a' + i % 26));
        return data;
    };
    struct Case {
        const char* name;
        uint8_t flag;
        uint8_t length;
        uint8_t flag_restored;
        bool text_restored;
        const char* logged;
    } cases[] = {
        {"both values of their type", 1, 20, 1, true, nullptr},
        {"a BOOL of 7", 7, 3, 1, true, nullptr},
        {"a STRING[20] of 21", 0, 21, 0, false,
         "RETAIN value of variable 4 invalid - initial value kept"},
        {"a STRING[20] of 100", 1, 100, 1, false,
         "RETAIN value of variable 4 invalid - initial value kept"},
        {"a STRING of 127", 2, 127, 1, false,
         "RETAIN value of variable 4 invalid - initial value kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(rb_file, retain_file_bytes({0xA1, 0xB2}, data_of(c.flag, c.length)));
        config_init__();
        ResetLogCount();
        ASSERT_TRUE(retain_app::restore());
        Values restored = retain_app::current();
        EXPECT_EQ(restored.count, 0x1122);  // every other value comes back
        EXPECT_EQ(restored.flag, c.flag_restored);
        if (c.text_restored) {
            EXPECT_EQ(restored.text.len, c.length);
            // Three characters, because the shortest accepted text has a length of 3.
            EXPECT_EQ(std::string(restored.text.body, 3), "abc");
        } else {
            // The whole string is compared, so neither a rejected length nor part of its
            // characters may have reached the cell.
            EXPECT_EQ(std::memcmp(&restored.text, &initial.text, sizeof initial.text), 0);
        }
        EXPECT_EQ(restore_messages(), c.logged == nullptr ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.logged});
        CleanupRetain();
    }
}

TEST_F(Restore, RemindWithoutAnOpenFileDoesNothing) {
    ASSERT_EQ(retain_buffer, nullptr);
    IEC_UINT value = 77;
    // With no file to read from, the target must keep its 77 and not be cleared.
    Remind(0, 2, &value);
    EXPECT_EQ(value, 77);
}

TEST_F(Restore, CleanupClosesAFileThatAFailedStartLeftOpen) {
    write_file(rb_file, retain_file_bytes({0xA1, 0xB2}, {1, 2, 3, 4, 5, 6}));
    // Taken after the file was written, so the one extra descriptor below is the file that the
    // restore keeps open.
    int descriptors = retain_files::open_descriptors();
    ASSERT_TRUE(retain_app::restore());
    EXPECT_EQ(retain_files::open_descriptors(), descriptors + 1);
    CleanupRetain();
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(retain_info.id_bytes, nullptr);
    EXPECT_EQ(retain_files::open_descriptors(), descriptors);
}

}  // namespace
}  // namespace retain_test
