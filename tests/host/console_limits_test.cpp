// The console's commands that reach beyond the watcher: `stats reset` (through plc-run, on virtual
// time, where the scans of a statistics period are exact), and the time limit of `wait NAME
// VALUE` of a real run (the console of plc-run in this process, on the real module, with a
// limit short enough for a test; plc-run's is the default of 30 s).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/commands.h"
#include "host/console.h"
#include "host/log_printer.h"
#include "host/module.h"
#include "host/output.h"
#include "host/variable_list.h"
#include "host/watcher.h"
#include "tests/host/process.h"

namespace host_test {
namespace {

using Clock = std::chrono::steady_clock;

// The `cycle` of each stats event.
std::vector<nlohmann::json> cycles(const Result& result) {
    std::vector<nlohmann::json> found;
    for (const std::string& line : result.lines()) {
        nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "stats") found.push_back(event["cycle"]);
    }
    return found;
}

TEST(ConsoleStats, ResetStartsTheCycleStatisticsAfreshFromTheNextScan) {
    TempDirectory directory("stats-reset");
    Process plc({"--virtual", "--console", "--no-python", "--json"}, directory.path(), true);
    plc.write_input("wait 50\nstats\nstats reset\nwait 3\nstats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<nlohmann::json> seen = cycles(result);
    ASSERT_EQ(seen.size(), 2u) << result.out;
    EXPECT_EQ(seen[0]["count"], 50);
    EXPECT_EQ(seen[1]["count"], 3);
}

TEST(ConsoleStats, ResetWithoutCycleStatisticsIsRefusedAndTheRunGoesOn) {
    TempDirectory directory("stats-reset-plain");
    Process plc({"--module", PLAIN_RETAIN_PROBE, "--console", "--no-python", "--seconds", "120"},
                directory.path(), true);
    plc.write_input("stats reset\nstats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "plc-run: console: the module keeps no cycle statistics\n");
    EXPECT_EQ(matching(result, "^stats: ").size(), 1u) << result.out;
}

// The console of a real run in this process, on the real module.
class ValueWait : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host::load_module(QUENBAR_MODULE, api_, error)) << error;
        uint32_t count = 0;
        const quenbar_variable* entries = api_.variable_list(&count);
        ASSERT_TRUE(host::module_variable_list(entries, count, variables_, error)) << error;
        commands_ = std::make_unique<host::Commands>(variables_, host::Commands::Policy{});
        events_ = std::tmpfile();
        output_ = std::make_unique<host::Output>(events_, host::Format::text);
        watcher_ = std::make_unique<host::Watcher>(api_, variables_, *output_);
        log_ = std::make_unique<host::LogPrinter>(api_, *output_);
        ASSERT_EQ(::pipe(input_), 0);
    }
    void TearDown() override {
        if (console_) console_->stop();
        if (started_) {
            watcher_->stopping();
            api_.stopPLC();
            watcher_->join();
        }
        console_.reset();
        ::close(input_[0]);
        ::close(input_[1]);
        std::fclose(events_);
    }

    // The console with `limit` for a value wait; its stats command notes when it ran.
    void start(std::chrono::milliseconds limit) {
        ASSERT_EQ(api_.startPLC(0, nullptr), 0);
        started_ = true;
        watcher_->start();
        host::Console::Actions actions;
        actions.stats = [this] {
            std::lock_guard<std::mutex> guard(lock_);
            stats_at_ = Clock::now();
            ran_.notify_all();
        };
        actions.reset_stats = [](std::string&) { return true; };
        actions.quit = [] {};
        actions.value_wait_limit = limit;
        console_ = std::make_unique<host::Console>(input_[0], api_, *commands_, *watcher_, *log_,
                                                   *output_, std::move(actions));
        console_->start();
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // When the stats command ran; nullopt when it did not within `within`.
    std::optional<Clock::time_point> stats_ran(std::chrono::seconds within) {
        std::unique_lock<std::mutex> guard(lock_);
        ran_.wait_for(guard, within, [this] { return stats_at_.has_value(); });
        return stats_at_;
    }

  private:
    host::ModuleApi api_;
    std::vector<host::Variable> variables_;
    std::unique_ptr<host::Commands> commands_;
    std::FILE* events_ = nullptr;
    std::unique_ptr<host::Output> output_;
    std::unique_ptr<host::Watcher> watcher_;
    std::unique_ptr<host::LogPrinter> log_;
    std::unique_ptr<host::Console> console_;
    int input_[2] = {-1, -1};
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable ran_;
    std::optional<Clock::time_point> stats_at_;
};

TEST_F(ValueWait, PlcRunWaitsThirtySecondsAtMost) {
    EXPECT_EQ(host::Console::Actions{}.value_wait_limit, std::chrono::seconds(30));
}

// LATCH_OUT never rises without the forces: the wait ends at its limit, says so, and the command
// after it runs.
TEST_F(ValueWait, AValueWaitEndsAtItsLimitAndTheNextCommandRuns) {
    constexpr auto kLimit = std::chrono::milliseconds(300);
    ::testing::internal::CaptureStderr();
    start(kLimit);
    Clock::time_point typed = Clock::now();
    type("wait LATCH_OUT TRUE\nstats\n");
    std::optional<Clock::time_point> ran = stats_ran(std::chrono::seconds(25));
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran.has_value()) << "the wait did not end by its limit";
    EXPECT_GE(*ran - typed, kLimit);
    EXPECT_EQ(said,
              "plc-run: console: wait: RES0.INSTANCE0.LATCH_OUT did not reach TRUE within 0.3 s\n");
}

}  // namespace
}  // namespace host_test
