// The Windows module's retained variables in a real run, loaded with LoadLibraryA: the retain
// writer saves during the run and the final scan's values before stopPLC returns, the next start
// restores them, and no thread is left; a host killed at any moment restores a pattern it saved
// whole; a hard link, a directory or a symbolic link at the retain file's name is neither read
// nor written, the start falls back to the backup, and both are reported through
// quenbar_retain_failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>  // after windows.h, whose types it uses

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runtime/retain.h"
#include "tests/support/latch_entries.h"
#include "tests/support/module.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFlagRetain = 0x04;
const Bytes kIdentity = {0xC0, 0xFF, 0xEE};
char identity_text[] = "C0FFEE";

int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The thread count once it has stayed the same for a while (threads end asynchronously).
int settled_thread_count(int expected) {
    int count = thread_count();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(20ms);
        count = thread_count();
    }
    return count;
}

// The module with the program's nine cells retained (initialisation never clears the flag).
class RetainingHost {
  public:
    RetainingHost()
        : start_(module_.get<int32_t(int32_t, char**)>("startPLC")),
          stop_(module_.get<int32_t()>("stopPLC")),
          suspend_(module_.get<int32_t(int32_t)>("suspendDebug")),
          resume_(module_.get<void()>("resumeDebug")),
          force_(module_.get<void(uint32_t, const void*)>("RegisterDebugVariable")),
          failures_(
              module_.get<uint32_t(uint32_t, quenbar_retain_failure*)>("quenbar_retain_failures")),
          program_(module_.get<uint8_t>("RES0__INSTANCE0")) {
        *module_.get<char*>("PLC_ID") = identity_text;
        for (uint32_t entry = 0; entry < kEntries; ++entry)
            program_[2 * entry + 1] = kFlagRetain;
    }

    int32_t start() { return start_(0, nullptr); }
    int32_t stop() { return stop_(); }
    // Forces the five inputs, which the program never writes.
    void force_inputs(const Bytes& values) {
        suspend_(0);
        const Entry inputs[] = {ENABLE, PERMIT, SET_A, SET_B, RESET};
        for (size_t i = 0; i < 5; ++i)
            force_(inputs[i], &values[i]);
        resume_();
    }
    uint8_t value(uint32_t entry) const {
        return std::atomic_ref<uint8_t>(program_[2 * entry]).load();
    }
    Bytes inputs() const {
        return {value(ENABLE), value(PERMIT), value(SET_A), value(SET_B), value(RESET)};
    }
    Bytes values() const {
        Bytes all;
        for (uint32_t entry = 0; entry < kEntries; ++entry)
            all.push_back(value(entry));
        return all;
    }
    quenbar_retain_failure failure(uint32_t kind) const {
        quenbar_retain_failure record{};
        failures_(kind, &record);
        return record;
    }

  private:
    Module module_;
    int32_t (*start_)(int32_t, char**);
    int32_t (*stop_)();
    int32_t (*suspend_)(int32_t);
    void (*resume_)();
    void (*force_)(uint32_t, const void*);
    uint32_t (*failures_)(uint32_t, quenbar_retain_failure*);
    uint8_t* program_;
};

Bytes inputs_of(const Bytes& values) {
    return {values[ENABLE], values[PERMIT], values[SET_A], values[SET_B], values[RESET]};
}

TEST(WindowsRetainWriter, SavesDuringTheRunAndTheFinalScanBeforeTheStopReturns) {
    ScratchDirectory scratch("retain-writer");
    const int threads = thread_count();
    {
        RetainingHost host;
        ASSERT_EQ(host.start(), 0);
        EXPECT_GE(thread_count(), threads + 2);  // the PLC thread and the retain writer
        host.force_inputs({1, 0, 1, 1, 0});
        std::this_thread::sleep_for(1500ms);  // the first scan's save and one a second later
        RetainFile during = read_retain_file("retain_buffer_file");
        EXPECT_TRUE(during.well_formed);
        EXPECT_TRUE(read_retain_file("retain_buffer_file.bak").well_formed);
        host.force_inputs({0, 1, 0, 1, 1});
        EXPECT_NE(host.stop(), 0);
        Bytes final_values = host.values();
        RetainFile last = read_retain_file("retain_buffer_file");
        ASSERT_TRUE(last.well_formed);
        EXPECT_EQ(last.identity, kIdentity);
        EXPECT_EQ(last.data, final_values);
        EXPECT_EQ(inputs_of(final_values), (Bytes{0, 1, 0, 1, 1}));
        EXPECT_EQ(settled_thread_count(threads), threads);
    }
    RetainingHost again;  // a fresh load: the file is all that is left of the run
    ASSERT_EQ(again.start(), 0);
    EXPECT_EQ(again.inputs(), (Bytes{0, 1, 0, 1, 1}));
    again.stop();
}

// ---- Killed at any moment --------------------------------------------------------------------

// Runs retain_crash_host (beside this program) with `arguments` in the current directory; with a
// delay, kills it then (TerminateProcess, as a crash leaves a process). The exit code, or -1.
int run_host(const std::string& arguments, DWORD kill_after_ms) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command =
        "\"" + (std::filesystem::path(self).parent_path() / "retain_crash_host.exe").string() +
        "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
        return -1;
    }
    if (kill_after_ms > 0 && WaitForSingleObject(process.hProcess, kill_after_ms) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 99);
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Killed at any moment, the next start restores inputs that a run forced (saved whole: every
// pattern's five inputs differ from every other's), never a mixture, never the initial values of
// two bad files once saves had time to complete. Each run starts from what the last one left.
TEST(WindowsRetainWriter, AHostKilledAtAnyMomentRestoresAPatternItForced) {
    ScratchDirectory scratch("retain-crash");
    std::vector<uint32_t> forced;
    for (DWORD delay : {150, 450, 900, 1300, 1800, 2400}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(run_host("run patterns", delay), 99);
        std::ifstream patterns("patterns");
        for (uint32_t pattern; patterns >> pattern;)
            forced.push_back(pattern);
        ASSERT_EQ(run_host("check restored", 0), 0);
        std::ifstream restored("restored");
        std::string word;
        restored >> word;
        ASSERT_EQ(word, "restored");
        uint32_t pattern = 0;
        for (uint32_t bit = 0, value = 0; bit < 5 && restored >> value; ++bit)
            pattern |= (value & 1) << bit;
        bool was_forced = std::find(forced.begin(), forced.end(), pattern) != forced.end();
        EXPECT_TRUE(was_forced || (pattern == 0 && delay < 500)) << "restored " << pattern;
        EXPECT_TRUE(read_retain_file("retain_buffer_file").well_formed ||
                    read_retain_file("retain_buffer_file.bak").well_formed);
    }
}

// What is made at the primary file's name, and what it is reported as.
enum class Foreign { kHardLink, kDirectory, kSymbolicLink };

bool place(Foreign kind, std::string* why) {
    switch (kind) {
        case Foreign::kHardLink:
            std::ofstream("outside", std::ios::binary) << "not the module's";
            return CreateHardLinkA("retain_buffer_file", "outside", nullptr) != 0;
        case Foreign::kDirectory:
            return CreateDirectoryA("retain_buffer_file", nullptr) != 0;
        case Foreign::kSymbolicLink: {
            std::ofstream("outside", std::ios::binary) << "not the module's";
            CreateSymbolicLinkA("retain_buffer_file", "outside", 0);
            DWORD attributes = GetFileAttributesA("retain_buffer_file");
            // Wine before 9 accepts the call and makes nothing, or follows a Unix link unseen.
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                *why = "this system makes no symbolic link that Windows programs see as one";
                return false;
            }
            return true;
        }
    }
    return false;
}

std::string read_all(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowsForeignPrimary : public ::testing::TestWithParam<Foreign> {};

TEST_P(WindowsForeignPrimary, IsNeitherReadNorWrittenTheBackupRestoresAndBothAreReported) {
    ScratchDirectory scratch("retain-foreign");
    std::string why = "cannot make it here";
    if (!place(GetParam(), &why)) GTEST_SKIP() << why;
    const Bytes backup_values = {1, 0, 1, 0, 0, 0, 0, 1, 0};
    const Bytes backup = retain_file_bytes(kIdentity, backup_values);
    {
        std::ofstream out("retain_buffer_file.bak", std::ios::binary);
        out.write(reinterpret_cast<const char*>(backup.data()),
                  static_cast<std::streamsize>(backup.size()));
    }
    RetainingHost host;
    ASSERT_EQ(host.start(), 0);
    EXPECT_EQ(host.inputs(), inputs_of(backup_values));
    std::this_thread::sleep_for(100ms);
    host.stop();

    quenbar_retain_failure refused = host.failure(QUENBAR_RETAIN_REFUSED);
    EXPECT_GE(refused.count, 2u);  // the first scan's save and the final scan's
    EXPECT_EQ(refused.first_error, 0);
    EXPECT_NE(std::string(refused.first_text).find("refused"), std::string::npos);
    EXPECT_EQ(std::filesystem::path(refused.first_path),
              std::filesystem::current_path() / "retain_buffer_file");
    EXPECT_EQ(host.failure(QUENBAR_RETAIN_RESTORE).count, 1u);

    EXPECT_EQ(read_file_bytes("retain_buffer_file.bak"), backup);  // never rotated
    if (GetParam() == Foreign::kDirectory) {
        EXPECT_TRUE(std::filesystem::is_directory("retain_buffer_file"));
    } else {
        EXPECT_EQ(read_all("outside"), "not the module's");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowsForeignPrimary,
                         ::testing::Values(Foreign::kHardLink, Foreign::kDirectory,
                                           Foreign::kSymbolicLink),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Foreign::kHardLink:
                                     return std::string("HardLink");
                                 case Foreign::kDirectory:
                                     return std::string("Directory");
                                 default:
                                     return std::string("SymbolicLink");
                             }
                         });

}  // namespace
