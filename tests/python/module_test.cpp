// The bridge and the library blocks as a host reaches them: the module loaded with dlopen, the
// real Linux port, a Python worker on a thread of its own, real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>

#include "tests/support/module.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

using StartPLC = int32_t(int32_t, char**);
using StopPLC = int32_t();
using Iterator = const char*(const char*, void**);

// The module in a temporary working directory of its own.
class PythonModule : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module_.loaded());
        start_ = module_.get<StartPLC>("startPLC");
        stop_ = module_.get<StopPLC>("stopPLC");
        iterate_ = module_.get<Iterator>("PythonIterator");
    }
    ScratchDirectory scratch_{"python"};
    Module module_;
    StartPLC* start_ = nullptr;
    StopPLC* stop_ = nullptr;
    Iterator* iterate_ = nullptr;
};

TEST_F(PythonModule, WorkerWaitsWhileTheProgramRunsAndEndsWithTheStop) {
    for (int start = 0; start < 2; ++start) {  // a restart opens the bridge again
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        ASSERT_EQ(start_(0, nullptr), 0);
        void* id = nullptr;
        std::future<const char*> worker =
            std::async(std::launch::async, [&] { return iterate_(nullptr, &id); });
        // This application queues no request: the worker waits through the scans.
        EXPECT_EQ(worker.wait_for(200ms), std::future_status::timeout);

        EXPECT_NE(stop_(), 0);
        ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(worker.get(), nullptr);
        EXPECT_EQ(id, nullptr);

        // Closed until the next start: calls return null at once.
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(iterate_("late", &id), nullptr);
        EXPECT_EQ(iterate_(nullptr, &id), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    }
}

}  // namespace
