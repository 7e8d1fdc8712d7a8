// Semaphore rules that the runtime relies on, checked on both ports (this file builds twice).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

TEST(Semaphore, CountIsZeroOrOneAndSurplusReleasesAreLost) {
    plat_sem_t sem = plat::sem_create(1);
    ASSERT_NE(sem, 0u);
    EXPECT_TRUE(plat::sem_try(sem));
    EXPECT_FALSE(plat::sem_try(sem));
    EXPECT_TRUE(plat::sem_release(sem));
    EXPECT_FALSE(plat::sem_release(sem));  // already 1: lost
    EXPECT_TRUE(plat::sem_try(sem));
    EXPECT_FALSE(plat::sem_try(sem));  // two releases amounted to one
    EXPECT_TRUE(plat::sem_close(sem));

    plat_sem_t empty = plat::sem_create(0);
    ASSERT_NE(empty, 0u);
    EXPECT_FALSE(plat::sem_try(empty));
    EXPECT_TRUE(plat::sem_release(empty));
    EXPECT_TRUE(plat::sem_wait(empty));
    EXPECT_TRUE(plat::sem_close(empty));

    EXPECT_EQ(plat::sem_create(2), 0u);  // the maximum count is 1
}

TEST(Semaphore, AnyThreadMayReleaseAndOneReleaseWakesOneWaiter) {
    plat_sem_t sem = plat::sem_create(0);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (plat::sem_wait(sem)) ++woken;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woken, 0);
    std::thread([&] { plat::sem_release(sem); }).join();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(woken, 1);
    plat::sem_release(sem);
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
    plat::sem_close(sem);
}

TEST(Semaphore, CloseWakesWaitersWithFailureAndEveryLaterOperationFails) {
    plat_sem_t sem = plat::sem_create(0);
    auto waiting = std::async(std::launch::async, [&] { return plat::sem_wait(sem); });
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    EXPECT_TRUE(plat::sem_close(sem));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());

    EXPECT_FALSE(plat::sem_try(sem));
    EXPECT_FALSE(plat::sem_wait(sem));
    EXPECT_FALSE(plat::sem_release(sem));
    EXPECT_FALSE(plat::sem_close(sem));
    EXPECT_NE(plat::last_error(), 0);
}

TEST(Semaphore, ALimitedWaitTakesAReleaseRunsOutWithoutOneAndFailsOnAClosedHandle) {
    plat_sem_t sem = plat::sem_create(0);
    ASSERT_NE(sem, 0u);
#ifdef QUENBAR_VIRTUAL_TIME_PORT
    // The limit passes on virtual time, which only scans move (tests/virtual): no limit has passed
    // without them, but none at all has.
    EXPECT_FALSE(plat::sem_wait_for(sem, 0));
#else
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(plat::sem_wait_for(sem, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 15ms);  // not at once (coarse clocks)
#endif
    EXPECT_NE(plat::last_error(), 0);

    auto waiting = std::async(std::launch::async, [&] { return plat::sem_wait_for(sem, 60000); });
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    EXPECT_TRUE(plat::sem_release(sem));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());

    EXPECT_TRUE(plat::sem_release(sem));
    EXPECT_TRUE(plat::sem_wait_for(sem, 0));  // a count already there: taken without waiting

    auto closed = std::async(std::launch::async, [&] { return plat::sem_wait_for(sem, 60000); });
    EXPECT_EQ(closed.wait_for(30ms), std::future_status::timeout);
    EXPECT_TRUE(plat::sem_close(sem));
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(closed.get());
    EXPECT_FALSE(plat::sem_wait_for(sem, 60000));  // at once
}

TEST(Semaphore, ReleaseJustBeforeCloseStillGoesToAWaitingThread) {
    // The stop's last wake-up of a waiting host thread: release, then close at once.
    for (int round = 0; round < 50; ++round) {
        plat_sem_t sem = plat::sem_create(0);
        std::atomic<int> started{0};
        std::atomic<int> taken{0};
        std::atomic<int> failed{0};
        auto waiter = [&] {
            ++started;
            (plat::sem_wait(sem) ? taken : failed)++;
        };
        std::thread first(waiter);
        std::thread second(waiter);
        while (started < 2)
            std::this_thread::yield();
        std::this_thread::sleep_for(2ms);  // both are inside sem_wait now
        EXPECT_TRUE(plat::sem_release(sem));
        EXPECT_TRUE(plat::sem_close(sem));
        first.join();
        second.join();
        EXPECT_EQ(taken, 1) << round;       // the count goes to one of them ...
        EXPECT_EQ(failed, 1) << round;      // ... and the close fails the other
        EXPECT_FALSE(plat::sem_wait(sem));  // a wait that starts after the close fails at once
    }
}

TEST(Semaphore, StaleHandleNeverReachesANewerSemaphore) {
    plat_sem_t old_sem = plat::sem_create(1);
    plat::sem_close(old_sem);
    plat_sem_t new_sem = plat::sem_create(1);  // may reuse the slot
    ASSERT_NE(new_sem, 0u);
    EXPECT_NE(new_sem, old_sem);
    EXPECT_FALSE(plat::sem_try(old_sem));
    EXPECT_FALSE(plat::sem_close(old_sem));
    EXPECT_TRUE(plat::sem_try(new_sem));
    EXPECT_FALSE(plat::sem_release(old_sem));
    EXPECT_TRUE(plat::sem_release(new_sem));
    EXPECT_TRUE(plat::sem_close(new_sem));
}

TEST(Semaphore, HandlesThatWereNeverValidFail) {
    for (plat_sem_t sem : {plat_sem_t{0}, plat_sem_t{0xFFFFFFFF}, plat_sem_t{0x12345600}}) {
        EXPECT_FALSE(plat::sem_try(sem));
        EXPECT_FALSE(plat::sem_wait(sem));
        EXPECT_FALSE(plat::sem_wait_for(sem, 60000));
        EXPECT_FALSE(plat::sem_release(sem));
        EXPECT_FALSE(plat::sem_close(sem));
    }
}

}  // namespace
