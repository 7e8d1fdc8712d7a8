// The Windows module as a host uses it, loaded with LoadLibraryA: the stop against a long tick,
// two modules in one process, the handle variables after a stop, a debugger's round trip, and the
// retain file saved and restored in a temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/latch_entries.h"
#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/retain_names.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

template <class T>
T load(const T* location) {
    return std::atomic_ref<T>(*const_cast<T*>(location)).load(std::memory_order_acquire);
}

struct Core {
    explicit Core(const Module& m)
        : startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          tick(m.get<uint32_t>("__tick")),
          shutdown(m.get<int32_t>("PLC_shutdown")),
          ticktime(m.get<uint64_t>("common_ticktime__")) {}

    uint32_t current_tick() const { return load(tick); }
    // Waits until a scan starts after `after`; false after `limit`.
    bool wait_for_scan_after(uint32_t after, std::chrono::milliseconds limit) const {
        auto deadline = Clock::now() + limit;
        while (current_tick() == after) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    uint32_t* tick;
    int32_t* shutdown;
    uint64_t* ticktime;
};

// Closing the timer ends the PLC thread's pending wait at once, whether a scan has run yet or
// not: one final scan, and the stop does not wait for the next expiry.
TEST(WindowsModule, StopWithinALongTickRunsOneFinalScanAndReturnsAtOnce) {
    struct Case {
        const char* name;
        bool after_a_scan;
    };
    for (const Case& c : {Case{"before the first scan", false}, Case{"right after a scan", true}}) {
        SCOPED_TRACE(c.name);
        Module module;
        ASSERT_TRUE(module.loaded()) << dlerror();
        Core core(module);
        *core.ticktime = c.after_a_scan ? 1000000000 : 3000000000;  // 1 s or 3 s
        uint32_t before = core.current_tick();
        ASSERT_EQ(core.startPLC(0, nullptr), 0);
        if (c.after_a_scan) {
            ASSERT_TRUE(core.wait_for_scan_after(before, 10s));
            before = core.current_tick();
        } else {
            std::this_thread::sleep_for(100ms);
            ASSERT_EQ(core.current_tick(), before);  // the first expiry is 3 s away
        }
        auto stop_started = Clock::now();
        EXPECT_NE(core.stopPLC(), 0);
        // Half a tick: a stop that waited for the expiry would take the rest of the tick.
        EXPECT_LT(Clock::now() - stop_started, 500ms);
        EXPECT_EQ(core.current_tick(), before + 1);  // the final scan, once
        EXPECT_EQ(load(core.shutdown), 1);
    }
}

// Two copies of the DLL in one process are two modules, each with a tick timer of its own.
TEST(WindowsModule, TwoModulesInOneProcessKeepTheirOwnTicks) {
    char exe[MAX_PATH];
    ASSERT_NE(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    std::filesystem::path first_path = std::filesystem::path(exe).parent_path() / QUENBAR_MODULE;
    std::filesystem::path second_path =
        std::filesystem::temp_directory_path() /
        ("quenbar-second-" + std::to_string(GetCurrentProcessId()) + ".dll");
    std::filesystem::copy_file(first_path, second_path,
                               std::filesystem::copy_options::overwrite_existing);
    {
        Module first(first_path.string().c_str());
        Module second(second_path.string().c_str());
        ASSERT_TRUE(first.loaded()) << dlerror();
        ASSERT_TRUE(second.loaded()) << dlerror();
        Core fast(first);
        Core slow(second);
        ASSERT_NE(fast.tick, slow.tick);
        *fast.ticktime = 20000000;   // 20 ms
        *slow.ticktime = 100000000;  // 100 ms
        uint32_t fast_before = fast.current_tick();
        uint32_t slow_before = slow.current_tick();
        ASSERT_EQ(fast.startPLC(0, nullptr), 0);
        ASSERT_EQ(slow.startPLC(0, nullptr), 0);
        // No object of the session carries the name: neither module opened the other's timer.
        EXPECT_EQ(OpenWaitableTimerA(TIMER_ALL_ACCESS, FALSE, "WaitableTimer"), nullptr);
        std::this_thread::sleep_for(1000ms);
        uint32_t fast_scans = fast.current_tick() - fast_before;
        uint32_t slow_scans = slow.current_tick() - slow_before;
        EXPECT_NE(slow.stopPLC(), 0);
        uint32_t fast_after_stop = fast.current_tick();
        std::this_thread::sleep_for(200ms);
        EXPECT_GT(fast.current_tick(), fast_after_stop);  // the other module's stop left it alone
        EXPECT_NE(fast.stopPLC(), 0);
        // About 50 and 10 scans. Sharing one timer, the two would split the expiries of the
        // schedule armed last between them.
        EXPECT_GE(fast_scans, 25u);
        EXPECT_GE(slow_scans, 4u);
        EXPECT_LE(slow_scans, 12u);
    }
    std::filesystem::remove(second_path);
}

struct Sections {
    explicit Sections(const Module& m)
        : TryEnterDebugSection(m.get<int32_t()>("TryEnterDebugSection")),
          LeaveDebugSection(m.get<void()>("LeaveDebugSection")),
          WaitDebugData(m.get<int32_t(uint32_t*)>("WaitDebugData")),
          InitiateDebugTransfer(m.get<void()>("InitiateDebugTransfer")),
          suspendDebug(m.get<int32_t(int32_t)>("suspendDebug")),
          resumeDebug(m.get<void()>("resumeDebug")),
          TryLockPython(m.get<int32_t()>("TryLockPython")),
          LockPython(m.get<void()>("LockPython")),
          UnLockPython(m.get<void()>("UnLockPython")),
          WaitPythonCommands(m.get<int32_t()>("WaitPythonCommands")),
          UnBlockPythonCommands(m.get<void()>("UnBlockPythonCommands")),
          PLC_SetTimer(m.get<void(uint64_t, uint64_t)>("PLC_SetTimer")),
          handles{m.get<uintptr_t>("debug_sem"), m.get<uintptr_t>("debug_wait_sem"),
                  m.get<uintptr_t>("python_sem"), m.get<uintptr_t>("python_wait_sem"),
                  m.get<uintptr_t>("PLC_timer")} {}

    std::vector<uintptr_t> handle_values() const {
        std::vector<uintptr_t> values;
        for (uintptr_t* handle : handles)
            values.push_back(load(handle));
        return values;
    }

    int32_t (*TryEnterDebugSection)();
    void (*LeaveDebugSection)();
    int32_t (*WaitDebugData)(uint32_t*);
    void (*InitiateDebugTransfer)();
    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    int32_t (*TryLockPython)();
    void (*LockPython)();
    void (*UnLockPython)();
    int32_t (*WaitPythonCommands)();
    void (*UnBlockPythonCommands)();
    void (*PLC_SetTimer)(uint64_t, uint64_t);
    std::vector<uintptr_t*> handles;  // the four semaphores and the timer
};

// After a stop the handle variables keep the values of closed objects. Host threads that still
// call the sections with them, while the host creates objects of its own, reach none of those.
TEST(WindowsModule, StaleHandlesAfterAStopReachNoObjectOfTheHost) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Core core(module);
    Sections sections(module);
    ASSERT_EQ(core.startPLC(0, nullptr), 0);
    std::vector<uintptr_t> running = sections.handle_values();
    EXPECT_NE(core.stopPLC(), 0);
    EXPECT_EQ(sections.handle_values(), running);  // the variables are left as they were

    // Semaphores of the host with count 1 of 2 (a stray release makes 2), count 0 of 1 (a stray
    // take is impossible, a stray release makes 1), and an unarmed timer.
    std::vector<HANDLE> full, empty, timers;
    for (int i = 0; i < 32; ++i) {
        full.push_back(CreateSemaphoreA(nullptr, 1, 2, nullptr));
        empty.push_back(CreateSemaphoreA(nullptr, 0, 1, nullptr));
        timers.push_back(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    }
    for (uintptr_t value : running) {
        for (const auto* group : {&full, &empty, &timers}) {
            for (HANDLE h : *group)
                EXPECT_NE(reinterpret_cast<uintptr_t>(h), value);  // still the module's
        }
    }

    auto began = Clock::now();
    uint32_t tick = 0;
    EXPECT_EQ(sections.TryLockPython(), 0);
    EXPECT_EQ(sections.TryEnterDebugSection(), 0);
    EXPECT_EQ(sections.WaitDebugData(&tick), 1);
    EXPECT_NE(sections.WaitPythonCommands(), 0);
    sections.LockPython();
    EXPECT_EQ(sections.suspendDebug(1), 0);
    sections.UnLockPython();
    sections.LeaveDebugSection();
    sections.InitiateDebugTransfer();
    sections.UnBlockPythonCommands();
    sections.resumeDebug();
    sections.PLC_SetTimer(0, 1000000);    // prints "SetWaitableTimer failed (6)"
    EXPECT_LT(Clock::now() - began, 2s);  // nothing waited

    for (HANDLE h : full) {
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    for (HANDLE h : empty)
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    for (HANDLE h : timers)
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // A restart gets new objects, never the stale values.
    ASSERT_EQ(core.startPLC(0, nullptr), 0);
    for (uintptr_t value : sections.handle_values()) {
        for (uintptr_t old : running)
            EXPECT_NE(value, old);
    }
    EXPECT_NE(core.stopPLC(), 0);
    for (const auto* group : {&full, &empty, &timers}) {
        for (HANDLE h : *group)
            CloseHandle(h);
    }
}

struct Debugger {
    explicit Debugger(const Module& m)
        : suspendDebug(m.get<int32_t(int32_t)>("suspendDebug")),
          resumeDebug(m.get<void()>("resumeDebug")),
          RegisterDebugVariable(m.get<void(uint32_t, const void*)>("RegisterDebugVariable")),
          GetDebugData(m.get<int32_t(uint32_t*, uint32_t*, void**)>("GetDebugData")),
          FreeDebugData(m.get<int32_t()>("FreeDebugData")) {}

    struct Sample {
        int32_t result;
        uint32_t tick;
        Bytes bytes;
    };
    Sample next() {
        Sample sample{0, 0, {}};
        uint32_t size = 0;
        void* buffer = nullptr;
        sample.result = GetDebugData(&sample.tick, &size, &buffer);
        if (sample.result == 0 && size > 0) {
            auto* bytes = static_cast<const uint8_t*>(buffer);
            sample.bytes.assign(bytes, bytes + size);
            FreeDebugData();
        }
        return sample;
    }

    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(uint32_t, const void*);
    int32_t (*GetDebugData)(uint32_t*, uint32_t*, void**);
    int32_t (*FreeDebugData)();
};

// Register, sample, force the latch's inputs, sample the latch set; the stop wakes the waiting
// debugger with an empty sample.
TEST(WindowsModule, DebuggerRoundTrip) {
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    Core core(module);
    Debugger debugger(module);
    ASSERT_EQ(core.startPLC(0, nullptr), 0);

    EXPECT_EQ(debugger.suspendDebug(0), 0);
    debugger.RegisterDebugVariable(LATCH_OUT, nullptr);
    debugger.RegisterDebugVariable(ALWAYS_TRUE, nullptr);
    debugger.resumeDebug();
    Debugger::Sample first = debugger.next();
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.bytes, (Bytes{1, 0}));  // table order: ALWAYS_TRUE, LATCH_OUT
    Debugger::Sample second = debugger.next();
    ASSERT_EQ(second.result, 0);
    EXPECT_GT(second.tick, first.tick);

    debugger.suspendDebug(0);
    const uint8_t on = 1;
    for (Entry input : {ENABLE, PERMIT, SET_A})
        debugger.RegisterDebugVariable(input, &on);
    debugger.resumeDebug();
    bool latched = false;
    for (int i = 0; i < 100 && !latched; ++i) {
        Debugger::Sample sample = debugger.next();
        ASSERT_EQ(sample.result, 0);
        // ENABLE, PERMIT, SET_A, ALWAYS_TRUE, LATCH_OUT
        latched = sample.bytes == Bytes{1, 1, 1, 1, 1};
    }
    EXPECT_TRUE(latched);

    // Switched off, the next sample is the stop's empty one.
    debugger.suspendDebug(1);
    auto waiting = std::async(std::launch::async, [&] { return debugger.next(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    EXPECT_NE(core.stopPLC(), 0);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    Debugger::Sample last = waiting.get();
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(last.bytes.empty());
    EXPECT_EQ(last.tick, core.current_tick());
}

// ---- The retain file ------------------------------------------------------------------------

struct RetainHost : RetainNames {
    explicit RetainHost(const Module& m) : RetainNames(m) {}

    // The header of a program with identity C0DE and three retained bytes (this application
    // retains nothing: the data size is set by hand).
    void prepare() {
        InitRetain();
        retain_info->data_size = 3;
        const uint8_t header[] = {3, 0, 0, 0, 2, 0, 0, 0, 0xC0, 0xDE};
        retain_info->header_crc = GenerateCRC32Sum(header, sizeof header, 0);
    }
    // One save of three bytes, forced as in the final scan.
    void save(const Bytes& values) {
        *PLC_shutdown = 1;
        InValidateRetainBuffer();
        Retain(0, 1, &values[0]);
        Retain(1, 2, &values[1]);
        ValidateRetainBuffer();
        *PLC_shutdown = 0;
    }
    Bytes restore() {
        Bytes restored(3, 0);
        if (CheckRetainBuffer() != 1) return {};
        Remind(0, 1, &restored[0]);
        Remind(1, 2, &restored[1]);
        return restored;
    }
};

// The save steps on the real files of a temporary directory: the file is the format byte for
// byte, restorable, and a damaged primary file gives way to the backup.
TEST(WindowsModule, RetainSaveAndRestoreInATemporaryDirectory) {
    ScratchDirectory scratch;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    RetainHost retain(module);
    EXPECT_EQ(retain.GenerateCRC32Sum("123456789", 9, 0), 0xCBF43926u);

    char identity[] = "C0DE";
    *retain.PLC_ID = identity;
    retain.prepare();
    ASSERT_EQ(retain.retain_info->id_size, 2u);

    retain.save({0x10, 0x20, 0x30});
    EXPECT_EQ(read_file_bytes("retain_buffer_file"),
              retain_file_bytes({0xC0, 0xDE}, {0x10, 0x20, 0x30}));
    retain.save({0x11, 0x21, 0x31});  // the first file becomes the backup
    EXPECT_EQ(read_file_bytes("retain_buffer_file"),
              retain_file_bytes({0xC0, 0xDE}, {0x11, 0x21, 0x31}));
    EXPECT_EQ(read_file_bytes("retain_buffer_file.bak"),
              retain_file_bytes({0xC0, 0xDE}, {0x10, 0x20, 0x30}));
    EXPECT_EQ(retain.restore(), (Bytes{0x11, 0x21, 0x31}));
    retain.CleanupRetain();

    {  // one byte of the primary's data changed: the backup's values come back
        std::fstream primary("retain_buffer_file", std::ios::binary | std::ios::in | std::ios::out);
        primary.seekp(11);
        primary.put(static_cast<char>(0x7F));
    }
    retain.prepare();
    EXPECT_EQ(retain.restore(), (Bytes{0x10, 0x20, 0x30}));
    retain.CleanupRetain();
    *retain.PLC_ID = nullptr;
}

// The backup is the save before the last one, from the third save on too: the C runtime's rename
// does not replace an existing file on Windows, so the save moves the primary over the backup
// with a call that does.
TEST(WindowsModule, EverySaveMakesThePreviousOneTheBackup) {
    ScratchDirectory scratch;
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    RetainHost retain(module);
    char identity[] = "C0DE";
    *retain.PLC_ID = identity;
    retain.prepare();
    const std::vector<Bytes> saves = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    for (size_t k = 0; k < saves.size(); ++k) {
        SCOPED_TRACE(k);
        retain.save(saves[k]);
        EXPECT_EQ(read_file_bytes("retain_buffer_file"), retain_file_bytes({0xC0, 0xDE}, saves[k]));
        if (k > 0) {
            EXPECT_EQ(read_file_bytes("retain_buffer_file.bak"),
                      retain_file_bytes({0xC0, 0xDE}, saves[k - 1]));
        }
    }
    retain.CleanupRetain();
    *retain.PLC_ID = nullptr;
}

}  // namespace
