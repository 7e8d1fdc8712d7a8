// The cross-thread sections and atomics, on the simulated platform. The test thread plays the PLC
// thread's part where a case needs it (no scan runs unless a test advances the clock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "tests/support/recording_app.h"

namespace {

using namespace std::chrono_literals;

// A host call made on a thread of its own, to see whether it blocks.
class Call {
  public:
    template <class F>
    explicit Call(F f) : future_(std::async(std::launch::async, f)) {}
    bool blocked() { return future_.wait_for(50ms) == std::future_status::timeout; }
    bool returned() { return future_.wait_for(10s) == std::future_status::ready; }
    ~Call() { future_.wait(); }

  private:
    std::future<void> future_;
};

class Sections : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        recording::clear();
        __DEBUG = 0;
        ASSERT_EQ(startPLC(0, nullptr), 0);
    }
    void TearDown() override {
        stopPLC();
        __DEBUG = 0;
    }
    // The debug section is free when a try takes it; the try is undone at once.
    static bool debug_section_free() {
        if (!plat::sem_try(debug_sem)) return false;
        plat::sem_release(debug_sem);
        return true;
    }
};

TEST_F(Sections, DebugSectionIsEnteredOnlyWhileDebuggingIsOn) {
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_TRUE(debug_section_free());

    __DEBUG = 1;
    EXPECT_EQ(TryEnterDebugSection(), 1);
    EXPECT_EQ(TryEnterDebugSection(), 0);  // not re-entrant
    LeaveDebugSection();
    EXPECT_TRUE(debug_section_free());
}

TEST_F(Sections, HostHoldingTheSectionMakesThePlcThreadSkipIt) {
    EXPECT_EQ(suspendDebug(0), 0);
    EXPECT_EQ(__DEBUG, 1);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    std::thread other([] { resumeDebug(); });  // given back by another thread
    other.join();
    EXPECT_EQ(__DEBUG, 1);
    EXPECT_TRUE(debug_section_free());
    EXPECT_EQ(TryEnterDebugSection(), 1);
    LeaveDebugSection();
}

TEST_F(Sections, SwitchingDebugOffWaitsForTheDebugPassInProgress) {
    __DEBUG = 1;
    ASSERT_EQ(TryEnterDebugSection(), 1);  // the PLC thread inside its debug pass
    std::atomic<int32_t> result{-1};
    {
        Call suspend([&] { result = suspendDebug(1); });
        EXPECT_TRUE(suspend.blocked());
        LeaveDebugSection();
        EXPECT_TRUE(suspend.returned());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(__DEBUG, 0);
    EXPECT_TRUE(debug_section_free());
    EXPECT_EQ(TryEnterDebugSection(), 0);
}

TEST_F(Sections, AnnouncementsDoNotAccumulate) {
    __tick = 7;
    InitiateDebugTransfer();
    __tick = 8;
    InitiateDebugTransfer();
    uint32_t tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 0);
    EXPECT_EQ(tick, 8u);

    uint32_t late_tick = 0;
    std::atomic<int32_t> result{-1};
    Call wait([&] { result = WaitDebugData(&late_tick); });
    EXPECT_TRUE(wait.blocked());
    __tick = 9;
    InitiateDebugTransfer();
    EXPECT_TRUE(wait.returned());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(late_tick, 9u);
}

TEST_F(Sections, WaitsFailAtOnceAfterTheStopAndStillReportTheTick) {
    __tick = 41;
    InitiateDebugTransfer();
    uint32_t tick = 0;
    ASSERT_EQ(WaitDebugData(&tick), 0);
    stopPLC();  // the final scan ran with tick 42; the minimal debug hooks announce nothing

    tick = 0;
    EXPECT_EQ(WaitDebugData(&tick), 1);
    EXPECT_EQ(tick, 41u);
    EXPECT_NE(WaitPythonCommands(), 0);
    EXPECT_EQ(TryLockPython(), 0);
    EXPECT_EQ(TryEnterDebugSection(), 0);
    EXPECT_EQ(suspendDebug(0), 0);  // reports nothing, goes on as if it had the section
    resumeDebug();
    UnLockPython();
    UnBlockPythonCommands();
}

TEST_F(Sections, ThreadsBlockedAtTheStopWakeWithFailure) {
    ASSERT_EQ(TryLockPython(), 1);
    std::atomic<int32_t> wait_result{-1};
    std::atomic<bool> locked{false};
    Call worker_wait([&] { wait_result = WaitPythonCommands(); });
    Call worker_lock([&] {
        LockPython();
        locked = true;
    });
    uint32_t tick = 0;
    std::atomic<int32_t> debug_result{-1};
    Call debugger([&] { debug_result = WaitDebugData(&tick); });
    EXPECT_TRUE(worker_wait.blocked());
    EXPECT_TRUE(worker_lock.blocked());
    EXPECT_TRUE(debugger.blocked());

    stopPLC();
    EXPECT_TRUE(worker_wait.returned());
    EXPECT_TRUE(worker_lock.returned());
    EXPECT_TRUE(debugger.returned());
    EXPECT_NE(wait_result, 0);
    EXPECT_TRUE(locked);
    EXPECT_EQ(debug_result, 1);
}

TEST_F(Sections, PythonWakeUpsDoNotAccumulate) {
    UnBlockPythonCommands();
    UnBlockPythonCommands();
    EXPECT_EQ(WaitPythonCommands(), 0);
    std::atomic<int32_t> result{-1};
    Call wait([&] { result = WaitPythonCommands(); });
    EXPECT_TRUE(wait.blocked());
    UnBlockPythonCommands();
    EXPECT_TRUE(wait.returned());
    EXPECT_EQ(result, 0);
}

TEST_F(Sections, PythonSectionIsTriedOnceAndWaitedForByTheWorker) {
    EXPECT_EQ(TryLockPython(), 1);
    EXPECT_EQ(TryLockPython(), 0);
    std::atomic<bool> locked{false};
    {
        Call worker([&] {
            LockPython();
            locked = true;
        });
        EXPECT_TRUE(worker.blocked());
        UnLockPython();
        EXPECT_TRUE(worker.returned());
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(TryLockPython(), 0);  // the worker holds it now
    UnLockPython();
    EXPECT_EQ(TryLockPython(), 1);
    UnLockPython();
}

struct Exchange32 {
    int32_t initial, expected, desired;
    int32_t result, after;
};

TEST(AtomicCompareExchange, StoresOnlyWhenTheTargetHoldsTheExpectedValue) {
    const Exchange32 cases[] = {
        {0, 0, 1, 0, 1},  // exchanged
        {1, 0, 1, 1, 1},  // the same call again: no change
        {5, 4, 9, 5, 5},  // mismatch
        {-1, -1, INT32_MIN, -1, INT32_MIN},
    };
    for (const Exchange32& c : cases) {
        int32_t target = c.initial;
        EXPECT_EQ(AtomicCompareExchange(&target, c.expected, c.desired), c.result);
        EXPECT_EQ(target, c.after);
    }
}

TEST(AtomicCompareExchange64, ComparesBothHalvesAndWorksWithoutARunningRuntime) {
    struct Case {
        int64_t initial, expected, desired, result, after;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 1},
        {0x100000005, 0x200000005, 7, 0x100000005, 0x100000005},  // low halves equal, high differ
        {0x200000005, 0x200000004, 7, 0x200000005, 0x200000005},  // high equal, low differ
        {0x123456789ABCDEF, 0x123456789ABCDEF, -1, 0x123456789ABCDEF, -1},
    };
    stopPLC();  // whatever an earlier test left: no runtime running
    for (const Case& c : cases) {
        int64_t target = c.initial;
        EXPECT_EQ(AtomicCompareExchange64(&target, c.expected, c.desired), c.result);
        EXPECT_EQ(target, c.after);
    }
}

TEST(AtomicCompareExchange64, IsAtomicAmongItsCallers) {
    int64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                int64_t seen = std::atomic_ref<int64_t>(counter).load(std::memory_order_relaxed);
                // Both halves change together: the carry crosses from the low half to the high one.
                int64_t next = seen + 0xFFFFFFFF;
                while (AtomicCompareExchange64(&counter, seen, next) != seen) {
                    seen = std::atomic_ref<int64_t>(counter).load(std::memory_order_relaxed);
                    next = seen + 0xFFFFFFFF;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kIncrements * 0xFFFFFFFF);
}

}  // namespace
