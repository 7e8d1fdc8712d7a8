// The virtual flavour of a module, loaded as a host loads it: scans run when the host asks, on a
// clock that moves by one timer expiry per scan from 2024-01-01 00:00:00 UTC; samples, Python
// requests and retain saves follow the scans.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/latch_entries.h"
#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"
#include "variables/iec_types.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;
constexpr int64_t kStartNs = int64_t{1704067200} * 1000000000;

// The module's names that these tests use.
struct Virtual {
    explicit Virtual(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          PLC_GetTime(m.get<void(plc::timespec*)>("PLC_GetTime")),
          PLC_SetTimer(m.get<void(uint64_t, uint64_t)>("PLC_SetTimer")),
          suspendDebug(m.get<int32_t(int32_t)>("suspendDebug")),
          resumeDebug(m.get<void()>("resumeDebug")),
          RegisterDebugVariable(m.get<void(uint32_t, const void*)>("RegisterDebugVariable")),
          GetDebugData(m.get<int32_t(uint32_t*, uint32_t*, void**)>("GetDebugData")),
          FreeDebugData(m.get<int32_t()>("FreeDebugData")),
          PythonIterator(m.get<const char*(const char*, void**)>("PythonIterator")),
          waiters(m.get<void(uint32_t)>("quenbar_virtual_waiters")),
          settle(m.get<int32_t(uint32_t)>("quenbar_virtual_settle")),
          scan(m.get<int32_t(uint32_t)>("quenbar_virtual_scan")),
          clock(m.get<void(int64_t*, int64_t*)>("quenbar_virtual_clock")),
          advance(m.get<int32_t(int64_t)>("quenbar_virtual_advance")),
          take_scan(m.get<int32_t()>("quenbar_virtual_take_scan")),
          rewind(m.get<int32_t()>("quenbar_virtual_rewind")),
          PLC_timer_notify(m.get<void()>("PLC_timer_notify")),
          tick(m.get<uint32_t>("__tick")),
          current_time(m.get<plc::timespec>("__CURRENT_TIME")) {}

    int64_t now() const {
        int64_t ns = 0;
        clock(&ns, nullptr);
        return ns;
    }
    int64_t next() const {
        int64_t ns = 0;
        clock(nullptr, &ns);
        return ns;
    }
    // __CURRENT_TIME as ns since 1970 (read between scans, while the PLC thread waits).
    int64_t scan_time() const {
        return int64_t{current_time->tv_sec} * 1000000000 + current_time->tv_nsec;
    }

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    void (*PLC_GetTime)(plc::timespec*);
    void (*PLC_SetTimer)(uint64_t, uint64_t);
    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(uint32_t, const void*);
    int32_t (*GetDebugData)(uint32_t*, uint32_t*, void**);
    int32_t (*FreeDebugData)();
    const char* (*PythonIterator)(const char*, void**);
    void (*waiters)(uint32_t);
    int32_t (*settle)(uint32_t);
    int32_t (*scan)(uint32_t);
    void (*clock)(int64_t*, int64_t*);
    int32_t (*advance)(int64_t);
    int32_t (*take_scan)();
    int32_t (*rewind)();
    void (*PLC_timer_notify)();
    uint32_t* tick;
    plc::timespec* current_time;
};

// A debugger thread as a host runs one: every sample taken and given back at once, its tick and
// size kept; it ends when the stop has closed the semaphores.
class Debugger {
  public:
    explicit Debugger(const Virtual& v) : v_(v), thread_([this] { run(); }) {}
    ~Debugger() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    struct Sample {
        uint32_t tick;
        uint32_t size;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sample> samples;  // read after join(), or between settled scans

  private:
    void run() {
        for (;;) {
            uint32_t tick = 0;
            uint32_t size = 0;
            void* buffer = nullptr;
            if (v_.GetDebugData(&tick, &size, &buffer) != 0) return;
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            samples.push_back(Sample{tick, size, std::vector<uint8_t>(bytes, bytes + size)});
            v_.FreeDebugData();
        }
    }
    const Virtual& v_;
    std::thread thread_;
};

TEST(VirtualModule, ScansRunWhenAskedAndTheClockMovesOneTickPerScan) {
    ScratchDirectory directory("virtual-clock");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    EXPECT_EQ(v.now(), kStartNs);  // the module was loaded by this test
    EXPECT_EQ(v.next(), -1);
    EXPECT_EQ(v.scan(1), -1);  // not running

    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    EXPECT_EQ(v.next(), kStartNs + 20 * kMs);  // the first scan one base tick after the start
    std::this_thread::sleep_for(60ms);         // no scan runs by itself
    EXPECT_EQ(*v.tick, 0u);

    for (uint32_t scan = 1; scan <= 3; ++scan) {
        ASSERT_EQ(v.scan(1), 1);
        EXPECT_EQ(*v.tick, scan);
        EXPECT_EQ(v.scan_time(), kStartNs + scan * 20 * kMs);
        EXPECT_EQ(v.now(), v.scan_time());
    }
    EXPECT_EQ(v.scan(47), 47);
    EXPECT_EQ(*v.tick, 50u);
    EXPECT_EQ(v.scan_time(), kStartNs + 1000 * kMs);  // 50 scans: one second
    plc::timespec read;
    v.PLC_GetTime(&read);
    EXPECT_EQ(read.tv_sec, 1704067201);
    EXPECT_EQ(read.tv_nsec, 0);
    EXPECT_EQ(v.next(), kStartNs + 1020 * kMs);

    // The final scan runs at the instant of the stop, which is the instant of the last scan.
    EXPECT_EQ(v.stopPLC(), 1);
    EXPECT_EQ(*v.tick, 51u);
    EXPECT_EQ(v.scan_time(), kStartNs + 1000 * kMs);
    EXPECT_EQ(v.next(), -1);
    EXPECT_EQ(v.scan(1), -1);

    // A new start goes on from there.
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    ASSERT_EQ(v.scan(1), 1);
    EXPECT_EQ(*v.tick, 52u);
    EXPECT_EQ(v.scan_time(), kStartNs + 1020 * kMs);
    EXPECT_EQ(v.stopPLC(), 1);
}

TEST(VirtualModule, ARearmedTimerMovesTheClockToItsExpiriesAndEventsFitBetweenScans) {
    ScratchDirectory directory("virtual-rearm");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    ASSERT_EQ(v.scan(1), 1);
    const int64_t first = v.scan_time();

    // What tick alignment does: a first expiry 5 ms from now, then one every 7 ms.
    v.PLC_SetTimer(5 * kMs, 7 * kMs);
    EXPECT_EQ(v.next(), first + 5 * kMs);
    for (int64_t expected : {first + 5 * kMs, first + 12 * kMs, first + 19 * kMs}) {
        ASSERT_EQ(v.scan(1), 1);
        EXPECT_EQ(v.scan_time(), expected);
    }

    // The clock moves between scans, up to the next expiry but not past it nor back.
    const int64_t now = v.now();
    const int64_t next = v.next();
    EXPECT_EQ(v.advance(now - 1), 1);
    EXPECT_EQ(v.advance(next + 1), 1);
    EXPECT_EQ(v.now(), now);
    EXPECT_EQ(v.advance(now + 3 * kMs), 0);
    EXPECT_EQ(v.now(), now + 3 * kMs);
    EXPECT_EQ(v.advance(next), 0);
    ASSERT_EQ(v.scan(1), 1);
    EXPECT_EQ(v.scan_time(), next);
    EXPECT_EQ(v.next(), next + 7 * kMs);
    EXPECT_EQ(v.stopPLC(), 1);
}

TEST(VirtualModule, EveryScanIsSampledAndTheFinalScansSampleComesBeforeTheStopsEmptyOne) {
    ScratchDirectory directory("virtual-samples");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    const uint8_t on = 1;
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    const uint32_t first = *v.tick;
    v.suspendDebug(0);
    v.RegisterDebugVariable(ENABLE, &on);
    v.RegisterDebugVariable(DISABLED, nullptr);
    v.resumeDebug();

    Debugger debugger(v);
    v.waiters(1);  // the debugger thread waits in GetDebugData between scans
    ASSERT_EQ(v.settle(10000), 1);
    constexpr uint32_t kScans = 5000;
    ASSERT_EQ(v.scan(kScans), static_cast<int32_t>(kScans));
    ASSERT_EQ(v.settle(10000), 1);
    ASSERT_EQ(debugger.samples.size(), kScans);  // read while the debugger thread waits
    EXPECT_EQ(v.stopPLC(), 1);
    debugger.join();

    // One sample per scan, tick by tick, then the final scan's, then the stop's empty one.
    ASSERT_EQ(debugger.samples.size(), kScans + 2);
    for (uint32_t i = 0; i <= kScans; ++i) {
        ASSERT_EQ(debugger.samples[i].tick, first + 1 + i) << i;
        ASSERT_EQ(debugger.samples[i].bytes, (std::vector<uint8_t>{1, 0})) << i;
    }
    EXPECT_EQ(debugger.samples.back().size, 0u);
}

TEST(VirtualModule, RetainSavesFollowVirtualTimeAndTheFinalScanSaves) {
    ScratchDirectory directory("virtual-retain");
    Module module(RETAIN_PROBE);
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    // COUNTER, the first retained value, counts the scans of the run.
    auto saved_counter = [] {
        RetainFile file = read_retain_file("retain_buffer_file");
        uint32_t counter = 0;
        if (file.well_formed && file.data.size() >= 4) std::memcpy(&counter, file.data.data(), 4);
        return counter;
    };
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    ASSERT_EQ(v.scan(1), 1);
    EXPECT_EQ(saved_counter(), 1u);  // the first scan after loading saves
    // The next save is due more than one second after that one, at 20 ms + 1.02 s: scan 52.
    ASSERT_EQ(v.scan(50), 50);
    EXPECT_EQ(saved_counter(), 1u);
    ASSERT_EQ(v.scan(1), 1);
    EXPECT_EQ(saved_counter(), 52u);
    ASSERT_EQ(v.scan(8), 8);
    EXPECT_EQ(saved_counter(), 52u);
    EXPECT_EQ(v.stopPLC(), 1);
    EXPECT_EQ(saved_counter(), 61u);  // the final scan
}

// A scan that the host takes and runs on its own thread moves the clock and the tick as one that
// the PLC thread runs, and the two kinds follow one schedule.
TEST(VirtualModule, TheHostRunsScansItselfOnTheSameSchedule) {
    ScratchDirectory directory("virtual-host-scans");
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    EXPECT_EQ(v.take_scan(), 1);  // not running
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    for (uint32_t scan = 1; scan <= 100; ++scan) {
        ASSERT_EQ(v.take_scan(), 0);
        EXPECT_EQ(v.now(), kStartNs + scan * 20 * kMs);
        v.PLC_timer_notify();
        ASSERT_EQ(*v.tick, scan);
        ASSERT_EQ(v.scan_time(), kStartNs + scan * 20 * kMs);
    }
    ASSERT_EQ(v.scan(1), 1);  // the PLC thread's next scan comes next on the schedule
    EXPECT_EQ(*v.tick, 101u);
    EXPECT_EQ(v.scan_time(), kStartNs + 101 * 20 * kMs);
    ASSERT_EQ(v.take_scan(), 0);
    v.PLC_timer_notify();
    EXPECT_EQ(v.scan_time(), kStartNs + 102 * 20 * kMs);
    EXPECT_EQ(v.rewind(), 1);  // running: refused
    EXPECT_EQ(v.now(), kStartNs + 102 * 20 * kMs);
    EXPECT_EQ(v.stopPLC(), 1);
    EXPECT_EQ(*v.tick, 103u);  // the final scan, on the PLC thread
    EXPECT_EQ(v.take_scan(), 1);

    // Rewound, the next start runs on the clock of a module just loaded.
    EXPECT_EQ(v.rewind(), 0);
    EXPECT_EQ(v.now(), kStartNs);
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    EXPECT_EQ(v.next(), kStartNs + 20 * kMs);
    ASSERT_EQ(v.take_scan(), 0);
    v.PLC_timer_notify();
    EXPECT_EQ(v.scan_time(), kStartNs + 20 * kMs);
    EXPECT_EQ(v.stopPLC(), 1);
}

// The retain writer writes the save of a scan the host ran before the next scan, as it does for the
// PLC thread's.
TEST(VirtualModule, AHostRunScansSaveIsWrittenBeforeTheNextScan) {
    ScratchDirectory directory("virtual-host-retain");
    Module module(RETAIN_PROBE);
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    auto saved_counter = [] {
        RetainFile file = read_retain_file("retain_buffer_file");
        uint32_t counter = 0;
        if (file.well_formed && file.data.size() >= 4) std::memcpy(&counter, file.data.data(), 4);
        return counter;
    };
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    auto host_scans = [&v](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(v.take_scan(), 0);
            v.PLC_timer_notify();
        }
    };
    host_scans(1);
    ASSERT_EQ(v.settle(10000), 1);  // the first scan's save is written by then
    EXPECT_EQ(saved_counter(), 1u);
    host_scans(51);  // scan 52 saves again; the scan after it comes once it is written
    ASSERT_EQ(v.scan(1), 1);
    EXPECT_EQ(saved_counter(), 52u);
    EXPECT_EQ(v.stopPLC(), 1);
    EXPECT_EQ(saved_counter(), 54u);  // the final scan
}

TEST(VirtualModule, APythonRequestIsAnsweredBeforeTheNextScan) {
    ScratchDirectory directory("virtual-python");
    Module module(PYTHON_PROBE);
    ASSERT_TRUE(module.loaded()) << dlerror();
    Virtual v(module);
    enum : uint32_t { COUNT, SUBMIT, SCRIPT, DONE, REPLY };
    ASSERT_EQ(v.startPLC(0, nullptr), 0);
    IEC_STRING script{};
    script.len = 4;
    std::memcpy(script.body, "6*7;", 4);
    v.suspendDebug(0);
    v.RegisterDebugVariable(SCRIPT, &script);
    v.RegisterDebugVariable(DONE, nullptr);
    v.resumeDebug();

    // A worker that takes its time: the scans wait for it.
    std::thread worker([&] {
        const char* reply = nullptr;
        std::string text;
        for (;;) {
            void* id = nullptr;
            const char* request = v.PythonIterator(reply, &id);
            if (request == nullptr) return;
            std::this_thread::sleep_for(5ms);
            text = std::string("reply to ") + request;
            reply = text.c_str();
        }
    });
    Debugger debugger(v);
    v.waiters(2);
    ASSERT_EQ(v.settle(10000), 1);
    // SUBMIT rises in scan k (the request goes out at its end), falls after, rises again: the
    // reply is published in scan k + 1, every time.
    const uint8_t on = 1;
    const uint8_t off = 0;
    std::vector<uint32_t> submitted;
    for (int round = 0; round < 20; ++round) {
        v.suspendDebug(0);
        v.RegisterDebugVariable(SUBMIT, &on);
        v.resumeDebug();
        ASSERT_EQ(v.scan(1), 1);
        submitted.push_back(*v.tick);
        ASSERT_EQ(v.scan(2), 2);
        v.suspendDebug(0);
        v.RegisterDebugVariable(SUBMIT, &off);
        v.resumeDebug();
        ASSERT_EQ(v.scan(1), 1);
    }
    ASSERT_EQ(v.settle(10000), 1);
    EXPECT_EQ(v.stopPLC(), 1);
    worker.join();
    debugger.join();

    std::vector<uint32_t> done_rising;
    uint8_t done = 0;
    for (const Debugger::Sample& sample : debugger.samples) {
        if (sample.size == 0) continue;
        uint8_t now = sample.bytes.back();  // DONE, after SUBMIT and SCRIPT's copies
        if (now != 0 && done == 0) done_rising.push_back(sample.tick);
        done = now;
    }
    ASSERT_EQ(done_rising.size(), submitted.size());
    for (size_t i = 0; i < submitted.size(); ++i)
        EXPECT_EQ(done_rising[i], submitted[i] + 1) << i;
}

}  // namespace
