// Crash safety of the retain file on the real module: a host process is killed with SIGKILL at one
// operation of a save, on the retain writer's thread (rename, open, each write, the flush, the
// flush to disk, the close), then
// restarted; the values it restores must be exactly those of the last or the one-before-last
// completed save, never defaults once a save has completed, never a mixture. The same again with a
// second kill during the first save after the restart.
//
// The processes run with a preloaded shim (crash_shim.cpp) that performs the kill and journals
// every save's bytes. A save counts as completed once all its bytes reached the file (the flush
// returned): a killed process loses nothing the kernel already holds. (The flush to disk that
// follows guards against a power loss, which a test cannot make.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kDataOffset = 8 + 3;  // the header and the 3 identity bytes of "C0FFEE"
constexpr size_t kDataSize = 9;

struct Outcome {
    bool killed = false;
    int exit_code = -1;
};

class CrashSafety : public ::testing::TestWithParam<const char*> {
  protected:
    // Runs the host in the test's directory; `kill` is a QUENBAR_KILL setting or empty.
    Outcome host(const std::vector<std::string>& arguments, const std::string& journal,
                 const std::string& kill) {
        std::vector<std::string> environment = {
            std::string("LD_PRELOAD=") + QUENBAR_CRASH_SHIM,
            "QUENBAR_JOURNAL=" + (directory_.path() / journal).string(),
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
        };
        if (!kill.empty()) environment.push_back("QUENBAR_KILL=" + kill);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0 &&
                std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) {
                environment.push_back(*variable);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        std::vector<std::string> args = {QUENBAR_CRASH_HOST};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : args)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directory_.path().c_str());
        std::string output = (directory_.path() / (journal + ".out")).string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        int spawned =
            posix_spawn(&pid, QUENBAR_CRASH_HOST, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the host: " << std::strerror(spawned);
            return outcome;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // The data areas of the completed saves recorded in the journals, oldest first.
    std::vector<Bytes> completed_saves(const std::vector<std::string>& journals) {
        std::vector<Bytes> saves;
        for (const std::string& name : journals) {
            std::ifstream journal(directory_.path() / name);
            Bytes image;
            size_t position = 0;
            std::string line;
            while (std::getline(journal, line)) {
                std::istringstream words(line);
                std::string op;
                words >> op;
                if (op == "open") {
                    image.clear();
                    position = 0;
                } else if (op == "seek") {
                    long offset = 0;
                    int whence = 0;
                    words >> offset >> whence;
                    position = whence == SEEK_END ? image.size() : static_cast<size_t>(offset);
                } else if (op == "write") {
                    std::string hex;
                    words >> hex;
                    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                        if (image.size() <= position) image.resize(position + 1);
                        image[position++] =
                            static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
                    }
                } else if (op == "flushed" && image.size() >= kDataOffset + kDataSize) {
                    saves.emplace_back(image.begin() + kDataOffset,
                                       image.begin() + kDataOffset + kDataSize);
                }
            }
        }
        return saves;
    }

    Bytes restored(const std::string& journal) {
        std::ifstream output(directory_.path() / (journal + ".out"));
        std::string word;
        output >> word;
        EXPECT_EQ(word, "restored");
        Bytes values;
        unsigned value = 0;
        while (output >> value)
            values.push_back(static_cast<uint8_t>(value));
        return values;
    }

    void expect_last_or_one_before(const Bytes& values, const std::vector<Bytes>& saves) {
        ASSERT_FALSE(saves.empty());
        ASSERT_EQ(values.size(), kDataSize);
        bool last = values == saves.back();
        bool before = saves.size() > 1 && values == saves[saves.size() - 2];
        EXPECT_TRUE(last || before) << "restored neither of the last two completed saves";
    }

    TempDirectory directory_{"crash"};
};

TEST_P(CrashSafety, RestartRestoresTheLastCompletedSave) {
    std::string op = GetParam();
    Outcome run = host({"run", QUENBAR_MODULE, "5000"}, "run.journal", op);
    ASSERT_TRUE(run.killed) << "the kill did not happen (exit " << run.exit_code << ")";
    Outcome check = host({"check", QUENBAR_MODULE}, "check.journal", "");
    ASSERT_EQ(check.exit_code, 0);
    expect_last_or_one_before(restored("check.journal"), completed_saves({"run.journal"}));
}

TEST_P(CrashSafety, SecondKillInTheFirstSaveAfterTheRestartLosesNothing) {
    std::string op = GetParam();
    Outcome run = host({"run", QUENBAR_MODULE, "5000"}, "run.journal", op);
    ASSERT_TRUE(run.killed);
    // The same operation, in the restarted process's first save (it may have none to cut: a
    // rename happens only when the primary holds a completed save).
    std::string again = op.substr(0, op.find(':')) + ":1" + op.substr(op.rfind(':'));
    Outcome rerun = host({"run", QUENBAR_MODULE, "1500"}, "rerun.journal", again);
    ASSERT_TRUE(rerun.killed || rerun.exit_code == 0);
    Outcome check = host({"check", QUENBAR_MODULE}, "check.journal", "");
    ASSERT_EQ(check.exit_code, 0);
    expect_last_or_one_before(restored("check.journal"),
                              completed_saves({"run.journal", "rerun.journal"}));
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashSafety,
                         // The writes of a save: the header's fixed part, the identity, the
                         // values, the CRC.
                         ::testing::Values("rename:2:1", "open:2:1", "write:2:1", "write:2:2",
                                           "write:2:3", "write:2:4", "flush:2:1", "sync:2:1",
                                           "close:2:1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == ':') c = '_';
                             }
                             return name;
                         });

}  // namespace
