// tools/run's own logic, in a small repository of its own: tools/run copied into it, a setup that
// needs nothing, and a CMake project whose "plc-run" only says where it runs and with what. So
// a configure can fail on purpose, and the directory plc-run runs in and the arguments it gets
// can be seen, without the project's build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/process.h"
#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using host_test::Process;
using host_test::Result;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void executable(const fs::path& path, const std::string& text) {
    write(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

class Repository : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path& root = repository_.path();
        fs::create_directories(root / "tools");
        fs::copy_file(TOOLS_RUN, root / "tools" / "run");
        fs::permissions(root / "tools" / "run", fs::perms::owner_all);
        executable(root / "tools" / "setup", "#!/bin/sh\nexit 0\n");
        // The configure fails until the file "configurable" is there.
        write(root / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(repository LANGUAGES NONE)\n"
              "if(NOT EXISTS ${CMAKE_SOURCE_DIR}/configurable)\n"
              "  message(FATAL_ERROR \"not configurable yet\")\n"
              "endif()\n"
              "file(COPY ${CMAKE_SOURCE_DIR}/plc-run DESTINATION ${CMAKE_BINARY_DIR}/host)\n"
              "add_custom_target(plc-run)\n");
        write(root / "CMakePresets.json",
              R"({"version": 6,
                  "configurePresets": [{"name": "default", "generator": "Ninja",
                                        "binaryDir": "${sourceDir}/build"}],
                  "buildPresets": [{"name": "default", "configurePreset": "default"}]})");
        executable(root / "plc-run",
                   "#!/bin/sh\n"
                   "echo \"in $(pwd)\"\n"
                   "for argument in \"$@\"; do echo \"argument $argument\"; done\n");
    }

    Result run(const std::vector<std::string>& args) {
        return Process(args, user_.path(), false, {}, 0, false, false, nullptr,
                       (repository_.path() / "tools" / "run").string())
            .finish();
    }
    const fs::path& root() const { return repository_.path(); }
    const fs::path& user() const { return user_.path(); }

  private:
    TempDirectory repository_{"run-repository"};
    TempDirectory user_{"run-user"};
};

// A configure that failed left a build tree without a build.ninja: the next run configures again
// (and not just builds, which ninja cannot), and once it completes, runs.
TEST_F(Repository, AFailedConfigureIsDoneAgainUntilItCompletes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Result failed = run({"--seconds", "1"});
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.out, "");
        EXPECT_NE(failed.err.find("not configurable yet"), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("tools/run: the build failed"), std::string::npos) << failed.err;
        EXPECT_TRUE(fs::exists(root() / "build" / "CMakeCache.txt"));
    }
    write(root() / "configurable", "");
    Result ran = run({"--seconds", "1"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.lines(), (std::vector<std::string>{"in " + user().string(), "argument --seconds",
                                                     "argument 1"}));
}

// plc-run runs in the caller's directory with the arguments as they were given: a relative path
// is the caller's. The build happened in the repository.
TEST_F(Repository, PlcRunRunsInTheCallersDirectoryWithTheArgumentsAsGiven) {
    write(root() / "configurable", "");
    Result ran = run({"--module", "./m.so", "--vars=x.vars", "--force", "NAME=a b"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.lines(), (std::vector<std::string>{"in " + user().string(), "argument --module",
                                                     "argument ./m.so", "argument --vars=x.vars",
                                                     "argument --force", "argument NAME=a b"}));
    EXPECT_TRUE(fs::exists(root() / "build" / "host" / "plc-run"));
    EXPECT_FALSE(fs::exists(user() / "build"));
}

}  // namespace
