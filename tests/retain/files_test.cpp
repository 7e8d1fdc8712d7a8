// The real module's retain files as an adversary leaves them, on real files in a temporary
// directory: what stands at the primary file's name that is not a regular file of its own is
// neither written nor followed, the start falls back to the backup, and every failure of a save
// reaches the host through the extension quenbar_retain_failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "runtime/retain.h"
#include "tests/retain/files.h"
#include "tests/support/foreign_files.h"
#include "tests/support/latch_entries.h"
#include "tests/support/module.h"

namespace {

using namespace std::chrono_literals;
using retain_files::Bytes;

constexpr uint8_t kFlagRetain = 0x04;
const Bytes kIdentity = {0xC0, 0xFF, 0xEE};
char identity_text[] = "C0FFEE";

// The inputs the program never writes, so a restored value stays until the stop.
const Bytes kBackupValues = {1, 0, 1, 0, 0, 0, 0, 1, 0};  // ENABLE, SET_A and SET_B TRUE

// The module with the program's nine cells retained (initialisation never clears the flag).
class RetainingHost {
  public:
    RetainingHost()
        : start_(module_.get<int32_t(int32_t, char**)>("startPLC")),
          stop_(module_.get<int32_t()>("stopPLC")),
          failures_(
              module_.get<uint32_t(uint32_t, quenbar_retain_failure*)>("quenbar_retain_failures")),
          program_(module_.get<uint8_t>("RES0__INSTANCE0")) {
        *module_.get<char*>("PLC_ID") = identity_text;
        for (uint32_t entry = 0; entry < kEntries; ++entry)
            program_[2 * entry + 1] = kFlagRetain;
    }
    ~RetainingHost() {
        if (running_) stop();
    }

    // startPLC on a thread of its own: a start that blocks fails the test instead of hanging it.
    void start() {
        auto starting = std::async(std::launch::async, [this] { return start_(0, nullptr); });
        if (starting.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "startPLC blocks";
            std::abort();
        }
        ASSERT_EQ(starting.get(), 0);
        running_ = true;
    }
    void stop() {
        running_ = false;
        stop_();
    }
    // A run long enough for the first scan's save (the first decision after loading is yes) and
    // the final scan's.
    void run() {
        start();
        std::this_thread::sleep_for(100ms);
        stop();
    }

    uint8_t value(uint32_t entry) const {
        return std::atomic_ref<uint8_t>(program_[2 * entry]).load();
    }
    Bytes inputs() const {
        return {value(ENABLE), value(PERMIT), value(SET_A), value(SET_B), value(RESET)};
    }
    quenbar_retain_failure failure(uint32_t kind) const {
        quenbar_retain_failure record{};
        failures_(kind, &record);
        return record;
    }
    uint32_t count(uint32_t kind) const { return failures_(kind, nullptr); }
    uint32_t failures(uint32_t kind, quenbar_retain_failure* out) const {
        return failures_(kind, out);
    }

  private:
    Module module_;
    int32_t (*start_)(int32_t, char**);
    int32_t (*stop_)();
    uint32_t (*failures_)(uint32_t, quenbar_retain_failure*);
    uint8_t* program_;
    bool running_ = false;
};

Bytes inputs_of(const Bytes& values) {
    return {values[ENABLE], values[PERMIT], values[SET_A], values[SET_B], values[RESET]};
}

std::string here(const std::string& name) {
    return (std::filesystem::current_path() / name).string();
}

class ForeignPrimary : public ::testing::TestWithParam<foreign_files::Case> {};

TEST_P(ForeignPrimary, IsNeitherReadNorWrittenTheBackupRestoresAndBothAreReported) {
    retain_files::ScratchDirectory scratch("retain-foreign");
    const foreign_files::Kind kind = GetParam().kind;
    std::string why;
    if (!foreign_files::place(kind, "retain_buffer_file", &why)) GTEST_SKIP() << why;
    const Bytes backup = retain_file_bytes(kIdentity, kBackupValues);
    retain_files::write_file("retain_buffer_file.bak", backup);

    testing::internal::CaptureStderr();
    {
        RetainingHost host;
        host.start();
        EXPECT_EQ(host.inputs(), inputs_of(kBackupValues));
        std::this_thread::sleep_for(100ms);
        host.stop();

        quenbar_retain_failure refused = host.failure(QUENBAR_RETAIN_REFUSED);
        EXPECT_GE(refused.count, 2u);  // the first scan's save and the final scan's
        EXPECT_EQ(refused.first_error, 0);
        EXPECT_EQ(refused.last_error, 0);
        EXPECT_NE(std::string(refused.last_text).find("refused"), std::string::npos);
        EXPECT_EQ(refused.first_path, here("retain_buffer_file"));
        quenbar_retain_failure restore = host.failure(QUENBAR_RETAIN_RESTORE);
        EXPECT_EQ(restore.count, 1u);
        EXPECT_EQ(restore.first_path, here("retain_buffer_file"));
        EXPECT_EQ(host.count(QUENBAR_RETAIN_CREATE), 0u);
        EXPECT_EQ(host.count(QUENBAR_RETAIN_WRITE), 0u);
    }
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Failed to create retain file : retain_buffer_file\n"),
              std::string::npos);

    foreign_files::expect_untouched(kind, "retain_buffer_file");
    EXPECT_EQ(retain_files::read_file("retain_buffer_file.bak"), backup);  // never rotated
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignPrimary, ::testing::ValuesIn(foreign_files::kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RetainFailures, AFileThatCannotBeCreatedWithTheSystemsReason) {
    retain_files::ScratchDirectory scratch("retain-failures");
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(std::filesystem::current_path());  // nothing can be created here
    testing::internal::CaptureStderr();
    RetainingHost host;
    host.run();
    std::string errors = testing::internal::GetCapturedStderr();
    quenbar_retain_failure create = host.failure(QUENBAR_RETAIN_CREATE);
    EXPECT_GE(create.count, 2u);
    EXPECT_EQ(create.first_error, ENOENT);
    EXPECT_STREQ(create.first_text, "No such file or directory");
    EXPECT_NE(std::string(create.last_path).find("retain_buffer_file"), std::string::npos);
    EXPECT_NE(errors.find("Failed to create retain file : retain_buffer_file\n"),
              std::string::npos);
}

TEST(RetainFailures, ABackupThatCannotBeReplacedAndTheSaveGoesOn) {
    retain_files::ScratchDirectory scratch("retain-failures");
    retain_files::write_file("retain_buffer_file", retain_file_bytes(kIdentity, kBackupValues));
    std::filesystem::create_directories("retain_buffer_file.bak/kept");
    RetainingHost host;
    host.run();
    quenbar_retain_failure backup = host.failure(QUENBAR_RETAIN_BACKUP);
    EXPECT_GE(backup.count, 1u);
    EXPECT_EQ(backup.first_error, EISDIR);
    EXPECT_EQ(backup.first_path, here("retain_buffer_file.bak"));
    RetainFile primary = read_retain_file("retain_buffer_file");
    EXPECT_TRUE(primary.well_formed);  // the final scan's save
    EXPECT_TRUE(std::filesystem::exists("retain_buffer_file.bak/kept"));
}

TEST(RetainFailures, AWriteThatFailsLeavesNoCompleteSaveAndIsReported) {
    retain_files::ScratchDirectory scratch("retain-failures");
    // Files of this process may grow to 4 bytes: every save's flush fails (EFBIG).
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit small = before;
    small.rlim_cur = 4;
    signal(SIGXFSZ, SIG_IGN);
    RetainingHost host;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    host.run();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    quenbar_retain_failure write = host.failure(QUENBAR_RETAIN_WRITE);
    EXPECT_GE(write.count, 2u);
    EXPECT_EQ(write.first_error, EFBIG);
    EXPECT_STREQ(write.first_text, "File too large");
    EXPECT_EQ(write.last_path, here("retain_buffer_file"));
    EXPECT_FALSE(read_retain_file("retain_buffer_file").well_formed);
    EXPECT_FALSE(std::filesystem::exists("retain_buffer_file.bak"));  // never complete: no backup
}

TEST(RetainFailures, UnknownKindsAndAModuleWithoutFailures) {
    retain_files::ScratchDirectory scratch("retain-failures");
    RetainingHost host;
    host.run();
    quenbar_retain_failure record;
    for (uint32_t kind = 0; kind < QUENBAR_RETAIN_FAILURE_KINDS; ++kind) {
        std::memset(&record, 0xAB, sizeof record);
        EXPECT_EQ(host.failures(kind, &record), 0u) << kind;
        EXPECT_EQ(record.count, 0u) << kind;  // written: all zero
        EXPECT_EQ(record.first_path[0], '\0') << kind;
    }
    for (uint32_t kind : {QUENBAR_RETAIN_FAILURE_KINDS, 0xFFFFFFFFu}) {
        std::memset(&record, 0xAB, sizeof record);
        EXPECT_EQ(host.failures(kind, &record), 0u);
        EXPECT_EQ(record.count, 0xABABABABu);  // left alone
    }
    EXPECT_TRUE(read_retain_file("retain_buffer_file").well_formed);
}

}  // namespace
