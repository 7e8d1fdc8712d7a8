// The real port's timer, clock and thread behaviour, with real time (generous tolerances: the
// lower bounds are exact, the upper ones only catch a timer that does not fire).
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t k100nsPerMs = 10000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Timer : public ::testing::Test {
  protected:
    void SetUp() override {
        timer_ = plat::timer_create();
        ASSERT_NE(timer_, 0u);
    }
    void TearDown() override { plat::timer_close(timer_); }
    plat_timer_t timer_ = 0;
};

TEST_F(Timer, FirstExpiryIsRelativeWithSubMillisecondResolution) {
    auto start = Clock::now();
    ASSERT_TRUE(plat::timer_set(timer_, 25 * k100nsPerMs / 10, 0));  // 2.5 ms
    ASSERT_TRUE(plat::timer_wait(timer_));
    double elapsed = ms_since(start);
    EXPECT_GE(elapsed, 2.5);
    EXPECT_LT(elapsed, 1000.0);
}

TEST_F(Timer, FirstExpiryOfZeroOrLessIsImmediate) {
    // With a period of 10 s, an expiry that waited for the period would take that long: a wake-up
    // that is only late (a loaded machine) stays far below it.
    for (int64_t first : {int64_t{0}, int64_t{-5}}) {
        auto start = Clock::now();
        ASSERT_TRUE(plat::timer_set(timer_, first, 10000));
        ASSERT_TRUE(plat::timer_wait(timer_));
        EXPECT_LT(ms_since(start), 5000.0);
    }
}

TEST_F(Timer, PeriodicExpiriesDoNotDrift) {
    constexpr int kPeriods = 200;
    auto start = Clock::now();
    ASSERT_TRUE(plat::timer_set(timer_, 1 * k100nsPerMs, 1));
    for (int k = 1; k <= kPeriods; ++k) {
        ASSERT_TRUE(plat::timer_wait(timer_));
        // Never early: expiry k is due exactly k periods after the arm.
        ASSERT_GE(ms_since(start), k * 1.0 - 0.01) << k;
    }
    // On a quiet machine the loop ends as late as its last wake-up only. A stall of the machine
    // collapses expiries, and the loop then needs as many periods more: the bound is generous for
    // that and catches a period taken for a longer one; bench_core_timing measures the drift.
    EXPECT_LT(ms_since(start), kPeriods * 1.5);
}

TEST_F(Timer, ExpiriesMissedDuringALongScanCollapseIntoOne) {
    auto start = Clock::now();
    ASSERT_TRUE(plat::timer_set(timer_, 2 * k100nsPerMs, 2));
    std::this_thread::sleep_for(11ms);  // expiries at 2, 4, 6, 8 and 10 ms pass unwaited
    ASSERT_TRUE(plat::timer_wait(timer_));
    EXPECT_LT(ms_since(start), 11.0 + 500.0);
    ASSERT_TRUE(plat::timer_wait(timer_));  // the next one follows the schedule: 12 ms
    EXPECT_GE(ms_since(start), 12.0 - 0.01);
}

TEST_F(Timer, ArmingFromAnotherThreadReplacesTheScheduleOfAPendingWait) {
    ASSERT_TRUE(plat::timer_set(timer_, 10000 * k100nsPerMs, 1000));  // 10 s away
    auto start = Clock::now();
    std::thread arm([&] {
        std::this_thread::sleep_for(20ms);
        plat::timer_set(timer_, 1 * k100nsPerMs, 1);
    });
    EXPECT_TRUE(plat::timer_wait(timer_));
    double elapsed = ms_since(start);
    arm.join();
    EXPECT_GE(elapsed, 20.0);
    EXPECT_LT(elapsed, 5000.0);
}

TEST_F(Timer, ArmingDiscardsAPendingExpiry) {
    ASSERT_TRUE(plat::timer_set(timer_, 0, 0));  // expired at once, not consumed
    std::this_thread::sleep_for(2ms);
    auto start = Clock::now();
    ASSERT_TRUE(plat::timer_set(timer_, 30 * k100nsPerMs, 0));
    ASSERT_TRUE(plat::timer_wait(timer_));
    EXPECT_GE(ms_since(start), 30.0);
}

TEST_F(Timer, CloseMakesAPendingWaitFailAtOnce) {
    ASSERT_TRUE(plat::timer_set(timer_, 10000 * k100nsPerMs, 1000));
    auto waiting = std::async(std::launch::async, [&] { return plat::timer_wait(timer_); });
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    auto closed_at = Clock::now();
    EXPECT_TRUE(plat::timer_close(timer_));
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_LT(ms_since(closed_at), 5000.0);
    EXPECT_FALSE(plat::timer_wait(timer_));
    EXPECT_FALSE(plat::timer_set(timer_, 0, 1));
    EXPECT_FALSE(plat::timer_close(timer_));
}

TEST_F(Timer, SingleExpiryWithPeriodZeroAndNegativePeriodRefused) {
    ASSERT_TRUE(plat::timer_set(timer_, 0, 0));
    ASSERT_TRUE(plat::timer_wait(timer_));
    auto waiting = std::async(std::launch::async, [&] { return plat::timer_wait(timer_); });
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);  // no second expiry
    plat::timer_close(timer_);
    EXPECT_FALSE(waiting.get());
    timer_ = plat::timer_create();
    EXPECT_FALSE(plat::timer_set(timer_, 0, -1));
}

TEST(WallClock, SecondsSince1970AndWholeMilliseconds) {
    int32_t seconds = 0;
    int32_t milliseconds = -1;
    plat::wall_clock(&seconds, &milliseconds);
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(::time(nullptr)), 2.0);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LE(milliseconds, 999);
}

uint32_t set_flag(void* arg) {
    static_cast<std::atomic<bool>*>(arg)->store(true);
    return 0;
}

TEST(Thread, StartsAtOnceAndIsJoinedThenReleased) {
    std::atomic<bool> ran{false};
    plat_thread_t thread{};
    ASSERT_TRUE(plat::thread_create(&thread, set_flag, &ran));
    EXPECT_TRUE(plat::thread_join(thread));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(plat::thread_close(thread));
    EXPECT_FALSE(plat::thread_close(thread));  // released once only
}

}  // namespace
