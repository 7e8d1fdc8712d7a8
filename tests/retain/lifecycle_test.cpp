// The retain store driven by the scan cycle on the simulated platform: saves more than a second
// apart and in the final scan, the restore at the next start, and a start that fails.
#include <gtest/gtest.h>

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
    static Bytes file_of_tick(uint32_t t) {
        return retain_files::retain_file_bytes(
            {0x0A, 0x0B, 0x0C}, retain_app::retained_bytes(retain_app::values_of_tick(t)));
    }
};

TEST_F(RetainLifecycle, SavesMoreThanASecondApartAndInTheFinalScanThenRestores) {
    anchor_last_save(sim::kInitialWallSeconds, 0);
    start();
    EXPECT_FALSE(retain_app::last_restore_result);

    scans(kScansPerSecond);  // 1.000 s after the last save: not yet
    EXPECT_EQ(sim::file_syncs(), 0);
    EXPECT_FALSE(retain_files::exists(rb_file));
    scans(1);  // 1.020 s
    EXPECT_EQ(sim::file_syncs(), 1);
    uint32_t first_save = tick();
    EXPECT_EQ(read_file(rb_file), file_of_tick(first_save));

    scans(kScansPerSecond);
    EXPECT_EQ(sim::file_syncs(), 1);
    scans(1);
    EXPECT_EQ(sim::file_syncs(), 2);
    EXPECT_EQ(read_file(rb_file), file_of_tick(tick()));
    EXPECT_EQ(read_file(rb_file_bckp), file_of_tick(first_save));

    scans(3);
    stopPLC();  // the final scan saves at once
    EXPECT_EQ(sim::file_syncs(), 3);
    uint32_t final_scan = tick();
    EXPECT_EQ(read_file(rb_file), file_of_tick(final_scan));

    start();
    EXPECT_TRUE(retain_app::last_restore_result);
    EXPECT_TRUE(retain_app::same(retain_app::current(), retain_app::values_of_tick(final_scan)));
    EXPECT_TRUE(retain_files::is_file(retain_buffer, rb_file));
    scans(1);  // closes the restore file; no save due yet
    EXPECT_EQ(retain_buffer, nullptr);
    EXPECT_EQ(sim::file_syncs(), 3);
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
}

}  // namespace
}  // namespace retain_test
