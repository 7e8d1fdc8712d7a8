// The retain store driven by the scan cycle on the simulated platform: saves more than a second
// apart and in the final scan, written by the retain writer; a save that falls due while the writer
// still writes; the restore at the next start; starts that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/retain/fixture.h"

namespace retain_test {
namespace {

using retain_files::read_file;

constexpr int kScansPerSecond = 50;  // 20 ms base tick

class RetainLifecycle : public RetainTest {
  protected:
    void SetUp() override {
        RetainTest::SetUp();
        common_ticktime__ = 20000000;
        set_identity("0A0B0C");
        retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kLevel,
                                 retain_app::kText, retain_app::kTotal, retain_app::kSpeed});
        retain_app::program_runs = true;
    }
    void TearDown() override {
        stopPLC();
        retain_app::program_runs = false;
        RetainTest::TearDown();
    }

    static void start() {
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
    static void scans(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(sim::step_tick());
    }
    static uint32_t tick() { return plc::shared_load(__tick); }
    // Until the writer has written every save handed to it (it looks for them every few ms).
    static void settle() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            plc::RetainWriterStats stats = plc::retain_writer_stats();
            if (stats.written == stats.handed) return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer does not finish";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static Bytes file_of_tick(uint32_t t) {
        return retain_files::retain_file_bytes(
            {0x0A, 0x0B, 0x0C}, retain_app::retained_bytes(retain_app::values_of_tick(t)));
    }
};

TEST_F(RetainLifecycle, SavesMoreThanASecondApartAndInTheFinalScanThenRestores) {
    anchor_last_save(sim::kInitialWallSeconds, 0);
    start();
    EXPECT_FALSE(retain_app::last_restore_result);

    EXPECT_EQ(sim::running_threads(), 2);  // the PLC thread and the retain writer

    scans(kScansPerSecond);  // 1.000 s after the last save: not yet
    settle();
    EXPECT_EQ(sim::file_syncs(), 0);
    EXPECT_FALSE(retain_files::exists(rb_file));
    scans(1);  // 1.020 s
    settle();
    EXPECT_EQ(sim::file_syncs(), 1);
    uint32_t first_save = tick();
    EXPECT_EQ(read_file(rb_file), file_of_tick(first_save));

    scans(kScansPerSecond);
    settle();
    EXPECT_EQ(sim::file_syncs(), 1);
    scans(1);
    settle();
    EXPECT_EQ(sim::file_syncs(), 2);
    EXPECT_EQ(read_file(rb_file), file_of_tick(tick()));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(first_save));

    scans(3);
    stopPLC();  // the final scan saves at once, and the stop waits until it is written
    EXPECT_EQ(sim::file_syncs(), 3);
    uint32_t final_scan = tick();
    EXPECT_EQ(read_file(rb_file), file_of_tick(final_scan));
    EXPECT_EQ(sim::running_threads(), 0);

    start();
    EXPECT_TRUE(retain_app::last_restore_result);
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(final_scan)));
    EXPECT_EQ(retain_buffer, nullptr);  // closed by the start: a scan makes no file operation
    scans(1);                           // no save due yet
    settle();
    EXPECT_EQ(sim::file_syncs(), 3);
}

TEST_F(RetainLifecycle, ASaveDueWhileTheWriterStillWritesWaitsForItAndIsNotQueuedTwice) {
    anchor_last_save(sim::kInitialWallSeconds, 0);
    sim::hold_file_syncs(true);  // a disk that does not finish
    start();
    scans(kScansPerSecond + 1);
    uint32_t first_save = tick();
    ASSERT_TRUE(sim::wait_until_file_sync_held());

    scans(3 * kScansPerSecond);  // the PLC goes on scanning; three saves would have been due
    plc::RetainWriterStats stats = plc::retain_writer_stats();
    EXPECT_EQ(stats.handed, 1u);
    EXPECT_EQ(stats.written, 0u);
    EXPECT_EQ(stats.postponed_scans, 3u * kScansPerSecond);

    sim::hold_file_syncs(false);
    settle();
    EXPECT_EQ(read_file(rb_file), file_of_tick(first_save));
    scans(1);  // the first scan after the writer finished finds it done
    EXPECT_EQ(plc::retain_writer_stats().handed, 1u);
    scans(1);  // the next one saves, with its own values
    uint32_t second_save = tick();
    settle();
    stats = plc::retain_writer_stats();
    EXPECT_EQ(stats.handed, 2u);
    EXPECT_EQ(sim::file_syncs(), 2);
    EXPECT_EQ(read_file(rb_file), file_of_tick(second_save));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(first_save));
    scans(kScansPerSecond);  // and the next is more than a second after that one
    settle();
    EXPECT_EQ(sim::file_syncs(), 2);
}

TEST_F(RetainLifecycle, TheFinalScanSavesWhileTheWriterStillWritesAndTheStopWaitsForBoth) {
    anchor_last_save(sim::kInitialWallSeconds, 0);
    sim::hold_file_syncs(true);
    start();
    scans(kScansPerSecond + 1);
    uint32_t first_save = tick();
    ASSERT_TRUE(sim::wait_until_file_sync_held());
    scans(3);

    auto stopping = std::async(std::launch::async, [] { return stopPLC(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(sim::running_threads(), 1);  // the PLC thread has ended; the writer writes
    sim::hold_file_syncs(false);
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(stopping.get(), 0);
    uint32_t final_scan = tick();
    EXPECT_EQ(sim::file_syncs(), 2);
    EXPECT_EQ(read_file(rb_file), file_of_tick(final_scan));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(first_save));
    EXPECT_EQ(sim::running_threads(), 0);
}

TEST_F(RetainLifecycle, AWriterThatCannotStartLeavesTheSavesToTheScan) {
    anchor_last_save(sim::kInitialWallSeconds, 0);
    sim::fail_thread_create(EAGAIN, 1);  // the writer's creation; the PLC thread's succeeds
    ::testing::internal::CaptureStdout();
    start();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Retain writer: not started (11); saves run in the scan\n");
    EXPECT_EQ(sim::running_threads(), 1);
    scans(kScansPerSecond + 1);  // a save on the PLC thread, done when the scan ends
    EXPECT_EQ(sim::file_syncs(), 1);
    EXPECT_EQ(read_file(rb_file), file_of_tick(tick()));
    stopPLC();
    EXPECT_EQ(read_file(rb_file), file_of_tick(tick()));
    EXPECT_EQ(sim::open_semaphores(), 0);
}

TEST_F(RetainLifecycle, AStartThatFailsAfterTheWriterStartedLeavesNoWriter) {
    sim::fail_thread_create(EAGAIN, 2);  // the PLC thread's creation
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(startPLC(0, nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "startPLC CreateThread error: 11\n");
    EXPECT_EQ(sim::running_threads(), 0);
    EXPECT_EQ(sim::open_semaphores(), 0);
    EXPECT_EQ(retain_info.id_bytes, nullptr);
}

TEST_F(RetainLifecycle, NothingRetainedNeverTouchesAFile) {
    retain_app::retain_only({});
    Bytes primary = file_of_tick(3);
    Bytes backup = file_of_tick(2);
    retain_files::write_file(rb_file, primary);
    retain_files::write_file(rb_file_bckp, backup);

    start();
    EXPECT_TRUE(retain_app::last_restore_result);
    EXPECT_EQ(retain_buffer, nullptr);
    scans(2 * kScansPerSecond + 5);
    stopPLC();
    EXPECT_EQ(sim::file_syncs(), 0);
    EXPECT_EQ(retain_files::directory_listing(), (std::vector<std::string>{rb_file, rb_file_bckp}));
    EXPECT_EQ(read_file(rb_file), primary);
    EXPECT_EQ(read_file(rb_file_bckp), backup);
}

TEST_F(RetainLifecycle, AStartThatFailsAfterTheRestoreClosesTheFile) {
    retain_files::write_file(rb_file, file_of_tick(3));
    int descriptors = retain_files::open_descriptors();
    retain_app::init_py_ext_result = 1;
    EXPECT_EQ(startPLC(0, nullptr), 1);
    EXPECT_TRUE(retain_app::last_restore_result);
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(retain_info.id_bytes, nullptr);
    EXPECT_EQ(retain_files::open_descriptors(), descriptors);
    EXPECT_EQ(sim::running_threads(), 0);  // the writer had started: it is gone again
}

}  // namespace
}  // namespace retain_test
