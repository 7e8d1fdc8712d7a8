// The real module as a debugger host uses it: a debugger thread registers entries, takes samples in
// a loop and forces the program's inputs; and retained values through a stop and a start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/latch_entries.h"
#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

struct Debugger {
    explicit Debugger(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          suspendDebug(m.get<int32_t(int32_t)>("suspendDebug")),
          resumeDebug(m.get<void()>("resumeDebug")),
          RegisterDebugVariable(m.get<void(uint32_t, const void*)>("RegisterDebugVariable")),
          ResetDebugVariables(m.get<void()>("ResetDebugVariables")),
          GetDebugData(m.get<int32_t(uint32_t*, uint32_t*, void**)>("GetDebugData")),
          FreeDebugData(m.get<int32_t()>("FreeDebugData")),
          program(m.get<uint8_t>("RES0__INSTANCE0")),
          plc_id(m.get<char*>("PLC_ID")) {}

    // Runs `change` between suspendDebug(0) and resumeDebug, as the protocol asks.
    void registering(const std::function<void()>& change) {
        suspendDebug(0);
        change();
        resumeDebug();
    }
    void force(Entry entry, uint8_t value) { RegisterDebugVariable(entry, &value); }
    uint8_t value(Entry entry) const {
        return std::atomic_ref<uint8_t>(program[2 * entry]).load(std::memory_order_relaxed);
    }

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(uint32_t, const void*);
    void (*ResetDebugVariables)();
    int32_t (*GetDebugData)(uint32_t*, uint32_t*, void**);
    int32_t (*FreeDebugData)();
    uint8_t* program;
    char** plc_id;
};

struct Sample {
    uint32_t tick;
    std::vector<uint8_t> bytes;
};

// The debugger thread: GetDebugData and FreeDebugData in a loop until the stop.
class SampleLoop {
  public:
    explicit SampleLoop(Debugger& debugger) : debugger_(debugger), thread_([this] { run(); }) {}
    ~SampleLoop() { thread_.join(); }

    // Waits until a sample taken from now on satisfies `wanted`.
    bool wait_for(const std::function<bool(const Sample&)>& wanted) {
        size_t from = count();
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(lock_);
                for (size_t i = from; i < samples_.size(); ++i) {
                    if (wanted(samples_[i])) return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::vector<Sample> samples() {
        std::lock_guard<std::mutex> lock(lock_);
        return samples_;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(lock_);
        return samples_.size();
    }

  private:
    void run() {
        for (;;) {
            uint32_t tick = 0;
            uint32_t size = 0;
            void* buffer = nullptr;
            if (debugger_.GetDebugData(&tick, &size, &buffer) != 0) return;
            if (size == 0) return;  // the empty sample of the stop
            auto* bytes = static_cast<uint8_t*>(buffer);
            {
                std::lock_guard<std::mutex> lock(lock_);
                samples_.push_back(Sample{tick, std::vector<uint8_t>(bytes, bytes + size)});
            }
            debugger_.FreeDebugData();
        }
    }

    Debugger& debugger_;
    std::mutex lock_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

// A sample holds the registered entries in table order: the value of `entry` in a sample taken
// while exactly `registered` (ascending) were registered, or -1 for a sample of another set.
int value_in(const Sample& sample, const std::vector<Entry>& registered, Entry entry) {
    if (sample.bytes.size() != registered.size()) return -1;
    for (size_t i = 0; i < registered.size(); ++i) {
        if (registered[i] == entry) return sample.bytes[i];
    }
    return -1;
}

TEST(ModuleDebugger, SamplesFollowTheForcedLatch) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Debugger debugger(module);
    ASSERT_EQ(debugger.startPLC(0, nullptr), 0);
    debugger.registering([&] {
        debugger.RegisterDebugVariable(PERMIT, nullptr);
        debugger.RegisterDebugVariable(LATCH_OUT, nullptr);
    });
    auto latch_out_is = [](std::vector<Entry> registered, int value) {
        return [=](const Sample& s) { return value_in(s, registered, LATCH_OUT) == value; };
    };
    {
        SampleLoop loop(debugger);
        ASSERT_TRUE(loop.wait_for(latch_out_is({PERMIT, LATCH_OUT}, 0)));

        // Forcing registers too: the samples now hold ENABLE, PERMIT, SET_A and LATCH_OUT.
        debugger.registering([&] {
            debugger.force(ENABLE, 1);
            debugger.force(PERMIT, 1);
            debugger.force(SET_A, 1);
        });
        EXPECT_TRUE(loop.wait_for([](const Sample& s) {
            return s.bytes == std::vector<uint8_t>{1, 1, 1, 1};
        }));

        debugger.registering([&] { debugger.force(RESET, 1); });
        EXPECT_TRUE(loop.wait_for(latch_out_is({ENABLE, PERMIT, SET_A, LATCH_OUT, RESET}, 0)));

        // LATCH_OUT forced TRUE, then everything released: the program assigns it again.
        debugger.registering([&] { debugger.force(LATCH_OUT, 1); });
        EXPECT_TRUE(loop.wait_for(latch_out_is({ENABLE, PERMIT, SET_A, LATCH_OUT, RESET}, 1)));
        debugger.registering([&] {
            debugger.ResetDebugVariables();
            debugger.RegisterDebugVariable(PERMIT, nullptr);
            debugger.RegisterDebugVariable(LATCH_OUT, nullptr);
        });
        // RESET keeps its last forced value (the program never assigns it): LATCH_OUT falls.
        EXPECT_TRUE(loop.wait_for(latch_out_is({PERMIT, LATCH_OUT}, 0)));

        EXPECT_NE(debugger.stopPLC(), 0);  // releases the debugger thread
        std::vector<Sample> samples = loop.samples();
        ASSERT_GE(samples.size(), 2u);  // ticks rise from one sample to the next
        for (size_t i = 1; i < samples.size(); ++i) {
            EXPECT_GT(samples[i].tick, samples[i - 1].tick);
        }
    }
    debugger.registering([&] { debugger.ResetDebugVariables(); });
    debugger.RegisterDebugVariable(RESET, "\0");  // the next test starts from released inputs
    debugger.ResetDebugVariables();
}

// Waits until `reached` holds, 10 s at most (a loaded machine may hold the PLC thread back).
bool wait_until(const std::function<bool()>& reached) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(ModuleDebugger, RetainedCellsKeepTheirValuesAcrossAStopAndAStart) {
    ScratchDirectory scratch("module-retain");
    {
        Module module;
        ASSERT_TRUE(module.loaded()) << dlerror();
        Debugger debugger(module);
        char identity[] = "0A1b";
        *debugger.plc_id = identity;
        // The application retains nothing, but initialisation never clears a flag: cells that
        // carry FLAG_RETAIN before the start are retained.
        for (int k = 0; k < 9; ++k)
            debugger.program[2 * k + 1] = 0x04;

        ASSERT_EQ(debugger.startPLC(0, nullptr), 0);
        debugger.registering([&] {
            debugger.force(ENABLE, 1);
            debugger.force(PERMIT, 1);
            debugger.force(SET_A, 1);
        });
        EXPECT_TRUE(wait_until([&] { return debugger.value(LATCH) == 1; }));
        EXPECT_NE(debugger.stopPLC(), 0);  // the final scan saves

        RetainFile file = read_retain_file("retain_buffer_file");
        EXPECT_TRUE(file.well_formed);
        EXPECT_EQ(file.data_size, 9u);
        EXPECT_EQ(file.identity, (std::vector<uint8_t>{0x0A, 0x1B}));
        // ENABLE PERMIT SET_A DISABLED ALWAYS_TRUE LATCH_OUT LATCH SET_B RESET
        EXPECT_EQ(file.data, (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 0, 0}));

        // Released and started again: the values come back from the file, not from the
        // initialisation, and the latch holds on them over the scans that follow.
        debugger.registering([&] { debugger.ResetDebugVariables(); });
        uint32_t* tick = module.get<uint32_t>("__tick");
        uint32_t first = std::atomic_ref<uint32_t>(*tick).load();
        ASSERT_EQ(debugger.startPLC(0, nullptr), 0);
        EXPECT_TRUE(
            wait_until([&] { return std::atomic_ref<uint32_t>(*tick).load() - first >= 3; }));
        EXPECT_EQ(debugger.value(ENABLE), 1);
        EXPECT_EQ(debugger.value(PERMIT), 1);
        EXPECT_EQ(debugger.value(SET_A), 1);
        EXPECT_EQ(debugger.value(LATCH), 1);
        EXPECT_NE(debugger.stopPLC(), 0);
        for (int k = 0; k < 9; ++k)
            debugger.program[2 * k + 1] = 0;
        *debugger.plc_id = nullptr;
    }
}

// A crafted file with the right identity and CRC: a BOOL of 7, and a header that states 6 bytes of
// the 9 it holds. Only the values within those 6 bytes come back (the 7 as TRUE, 1); the other
// variables keep their initial values, and the restore says so at level 1.
TEST(ModuleDebugger, ARestoreTakesOnlyValuesOfTheirTypeWithinTheFilesDataSize) {
    ScratchDirectory scratch("module-retain-crafted");
    {
        Module module;
        ASSERT_TRUE(module.loaded()) << dlerror();
        Debugger debugger(module);
        auto* log_count = module.get<uint32_t(uint8_t)>("GetLogCount");
        auto* log_message =
            module
                .get<uint32_t(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*)>(
                    "GetLogMessage");
        char identity[] = "0A1B";
        *debugger.plc_id = identity;
        for (int k = 0; k < 9; ++k)
            debugger.program[2 * k + 1] = 0x04;
        // ENABLE PERMIT SET_A DISABLED ALWAYS_TRUE LATCH_OUT LATCH SET_B RESET
        std::vector<uint8_t> file = retain_file_bytes({0x0A, 0x1B}, {1, 7, 1, 0, 1, 1, 1, 1, 1}, 6);
        std::FILE* out = std::fopen("retain_buffer_file", "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), file.size(), 1, out);
        std::fclose(out);

        uint32_t logged = log_count(1);
        ASSERT_EQ(debugger.startPLC(0, nullptr), 0);
        // The inputs, which the program never assigns: as the restore left them.
        EXPECT_EQ(debugger.value(ENABLE), 1);
        EXPECT_EQ(debugger.value(PERMIT), 1);  // 7 reads as TRUE
        EXPECT_EQ(debugger.value(SET_A), 1);
        EXPECT_EQ(debugger.value(SET_B), 0);  // beyond the stated 6 bytes
        EXPECT_EQ(debugger.value(RESET), 0);
        std::vector<std::string> messages;
        for (uint32_t number = logged; number < log_count(1); ++number) {
            char text[256] = {};
            uint32_t at = 0, seconds = 0, nanoseconds = 0;
            log_message(1, number, text, sizeof text, &at, &seconds, &nanoseconds);
            messages.emplace_back(text);
        }
        EXPECT_EQ(messages,
                  (std::vector<std::string>{
                      "RETAIN memory holds 6 of 9 bytes - the rest keep their initial values"}));
        EXPECT_NE(debugger.stopPLC(), 0);
        for (int k = 0; k < 9; ++k)
            debugger.program[2 * k + 1] = 0;
        *debugger.plc_id = nullptr;
    }
}

}  // namespace
