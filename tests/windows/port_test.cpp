// What is the Windows port's own: the tick timer on the real clock, handles of the host that the
// port refuses, closed handles that the system cannot hand out again, the compare-exchanges, the
// clock, the flush and the thread's start.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HANDLE os_handle(uintptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

TEST(WindowsTimer, FirstExpiryThenPeriodAndAnImmediateOneForADueTimeOfZero) {
    plat_timer_t timer = plat::timer_create();
    ASSERT_NE(timer, 0u);
    auto armed_at = Clock::now();
    ASSERT_TRUE(plat::timer_set(timer, 500000, 20));  // 50 ms, then every 20 ms
    ASSERT_TRUE(plat::timer_wait(timer));
    EXPECT_GE(Clock::now() - armed_at, 40ms);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(plat::timer_wait(timer));
    EXPECT_GE(Clock::now() - armed_at, 130ms);  // five periods after the first expiry

    for (int64_t due : {int64_t{0}, int64_t{-5}}) {
        ASSERT_TRUE(plat::timer_set(timer, due, 0));
        auto waited_from = Clock::now();
        EXPECT_TRUE(plat::timer_wait(timer));
        EXPECT_LT(Clock::now() - waited_from, 5s);  // at once, not at some absolute time
    }
    EXPECT_FALSE(plat::timer_set(timer, 10000, -1));
    EXPECT_EQ(plat::last_error(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(plat::timer_close(timer));
}

TEST(WindowsTimer, CloseEndsAPendingWaitAtOnceWithFailure) {
    plat_timer_t timer = plat::timer_create();
    ASSERT_NE(timer, 0u);
    ASSERT_TRUE(plat::timer_set(timer, 100000000, 10000));  // first expiry in 10 s
    auto waiting = std::async(std::launch::async, [&] { return plat::timer_wait(timer); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    auto closed_at = Clock::now();
    EXPECT_TRUE(plat::timer_close(timer));
    ASSERT_EQ(waiting.wait_for(9s), std::future_status::ready);
    EXPECT_LT(Clock::now() - closed_at, 5s);  // long before the expiry
    EXPECT_FALSE(waiting.get());

    EXPECT_FALSE(plat::timer_wait(timer));
    EXPECT_FALSE(plat::timer_set(timer, 10000, 1));
    EXPECT_FALSE(plat::timer_close(timer));
    EXPECT_EQ(plat::last_error(), ERROR_INVALID_HANDLE);
}

TEST(WindowsTimer, TwoTimersAreTwoObjects) {
    // A named timer would be one object for every module of the session.
    plat_timer_t first = plat::timer_create();
    plat_timer_t second = plat::timer_create();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(OpenWaitableTimerA(TIMER_ALL_ACCESS, FALSE, "WaitableTimer"), nullptr);

    ASSERT_TRUE(plat::timer_set(second, 100000000, 0));  // 10 s
    ASSERT_TRUE(plat::timer_set(first, 0, 0));           // at once
    EXPECT_EQ(WaitForSingleObject(os_handle(second), 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(plat::timer_wait(first));
    EXPECT_TRUE(plat::timer_close(first));
    EXPECT_TRUE(plat::timer_close(second));
}

// Handles of objects that the host created: the port touches none of them, whatever it is given.
TEST(WindowsHandles, ObjectsOfTheHostAreRefusedAndLeftAsTheyAre) {
    HANDLE full = CreateSemaphoreA(nullptr, 1, 2, nullptr);   // a stray release would make 2
    HANDLE empty = CreateSemaphoreA(nullptr, 0, 1, nullptr);  // a stray take would fail
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(full && empty && timer);
    for (HANDLE host : {full, empty}) {
        plat_sem_t sem = reinterpret_cast<uintptr_t>(host);
        EXPECT_FALSE(plat::sem_try(sem));
        EXPECT_EQ(plat::last_error(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(plat::sem_release(sem));
        EXPECT_FALSE(plat::sem_wait(sem));  // at once: it is not one of the port's
        EXPECT_FALSE(plat::sem_close(sem));
    }
    plat_timer_t host_timer = reinterpret_cast<uintptr_t>(timer);
    EXPECT_FALSE(plat::timer_set(host_timer, 0, 1));
    EXPECT_FALSE(plat::timer_wait(host_timer));
    EXPECT_FALSE(plat::timer_close(host_timer));

    EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(full, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(empty, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(timer, 50), static_cast<DWORD>(WAIT_TIMEOUT));  // never armed
    CloseHandle(full);
    CloseHandle(empty);
    CloseHandle(timer);
}

// A closed semaphore's or timer's value stays in the port's hands, so no new object of the host
// can get it, and a stale handle of the runtime cannot reach one.
TEST(WindowsHandles, ClosedValuesAreNotHandedOutAgain) {
    std::vector<uintptr_t> closed;
    for (int i = 0; i < 4; ++i) {
        plat_sem_t sem = plat::sem_create(1);
        ASSERT_NE(sem, 0u);
        closed.push_back(sem);
    }
    plat_timer_t timer = plat::timer_create();
    ASSERT_NE(timer, 0u);
    closed.push_back(timer);
    for (size_t i = 0; i + 1 < closed.size(); ++i)
        EXPECT_TRUE(plat::sem_close(closed[i]));
    EXPECT_TRUE(plat::timer_close(timer));

    std::vector<HANDLE> host;
    for (int i = 0; i < 64; ++i) {
        host.push_back(CreateSemaphoreA(nullptr, 0, 1, nullptr));
        host.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    }
    plat_sem_t again = plat::sem_create(0);
    plat_timer_t timer_again = plat::timer_create();
    for (uintptr_t value : closed) {
        for (HANDLE h : host)
            EXPECT_NE(reinterpret_cast<uintptr_t>(h), value);
        EXPECT_NE(again, value);
        EXPECT_NE(timer_again, value);
    }
    for (HANDLE h : host)
        CloseHandle(h);
    plat::sem_close(again);
    plat::timer_close(timer_again);
}

TEST(WindowsHandles, EverySlotReusedManyTimesOver) {
    // More creations than the tables have slots: parked handles are closed to make room.
    for (int round = 0; round < 300; ++round) {
        plat_sem_t sem = plat::sem_create(round % 2);
        plat_timer_t timer = plat::timer_create();
        ASSERT_NE(sem, 0u) << round;
        ASSERT_NE(timer, 0u) << round;
        EXPECT_EQ(plat::sem_try(sem), round % 2 == 1);
        EXPECT_TRUE(plat::sem_close(sem));
        EXPECT_TRUE(plat::timer_close(timer));
    }
}

TEST(WindowsAtomics, CompareExchangesByCase) {
    struct Case32 {
        int32_t before, expected, desired, after;
    };
    for (const Case32& c :
         {Case32{0, 0, 1, 1}, Case32{1, 0, 1, 1}, Case32{-1, -1, 7, 7}, Case32{5, 4, 9, 5}}) {
        int32_t target = c.before;
        EXPECT_EQ(plat::compare_exchange32(&target, c.expected, c.desired), c.before);
        EXPECT_EQ(target, c.after);
    }

    plat_critical_section_t cs;
    plat::cs_init(&cs);
    struct Case64 {
        int64_t before, expected, desired, after;
    };
    for (const Case64& c : {
             Case64{0x100000000, 0x100000000, 0x200000001, 0x200000001},
             Case64{0x700000005, 0x100000005, 9, 0x700000005},  // low halves match, high not
             Case64{0x700000005, 0x700000004, 9, 0x700000005},  // high halves match, low not
             Case64{-1, -1, 0, 0},
         }) {
        int64_t target = c.before;
        EXPECT_EQ(plat::compare_exchange64(&target, c.expected, c.desired, &cs), c.before);
        EXPECT_EQ(target, c.after);
    }
    plat::cs_delete(&cs);
}

TEST(WindowsAtomics, SixtyFourBitExchangesOfManyThreadsAreSerialised) {
    plat_critical_section_t cs;
    plat::cs_init(&cs);
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                // Each step crosses the 32-bit boundary: a torn exchange would lose a carry.
                int64_t seen = __atomic_load_n(&counter, __ATOMIC_RELAXED);
                while (plat::compare_exchange64(&counter, seen, seen + 0x100000001, &cs) != seen)
                    seen = __atomic_load_n(&counter, __ATOMIC_RELAXED);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kIncrements * 0x100000001);
    plat::cs_delete(&cs);
}

TEST(WindowsClock, WallClockInWholeMillisecondsNearTheSystemTime) {
    int32_t seconds = 0;
    int32_t milliseconds = -1;
    plat::wall_clock(&seconds, &milliseconds);
    auto system = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(system), 2.0);
    EXPECT_GE(milliseconds, 0);
    EXPECT_LT(milliseconds, 1000);
}

TEST(WindowsFile, FlushesAFileAndReportsAStreamWithoutOne) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("quenbar-sync-" + std::to_string(GetCurrentProcessId()) + ".bin");
    std::FILE* file = std::fopen(path.string().c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    std::fputs("retained", file);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_TRUE(plat::file_sync(file));
    std::fclose(file);
    std::filesystem::remove(path);

    std::FILE* orphan = std::fopen(path.string().c_str(), "wb+");
    ASSERT_NE(orphan, nullptr);
    _close(_fileno(orphan));  // the stream's descriptor is gone beneath it
    EXPECT_FALSE(plat::file_sync(orphan));
    EXPECT_EQ(plat::last_error(), ERROR_INVALID_HANDLE);
    std::fclose(orphan);
    std::filesystem::remove(path);
}

// Windows starts a thread with a 4-byte aligned stack; the module's code must still find its
// 16-byte aligned locals aligned (SSE spills).
uint32_t aligned_local(void* result) {
    alignas(16) volatile double local[2] = {1.0, 2.0};
    *static_cast<uintptr_t*>(result) = reinterpret_cast<uintptr_t>(&local[0]) % 16;
    return static_cast<uint32_t>(local[0] + local[1]);
}

TEST(WindowsThread, RunsTheFunctionWithItsArgumentAndJoins) {
    uintptr_t misalignment = 99;
    plat_thread_t thread{};
    ASSERT_TRUE(plat::thread_create(&thread, aligned_local, &misalignment));
    EXPECT_TRUE(plat::thread_join(thread));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(misalignment, 0u);
    EXPECT_TRUE(plat::thread_close(thread));
}

}  // namespace
