// tools/run's own logic, in a small repository of its own: tools/run copied into it, a setup that
// needs nothing, and a CMake project whose "plc-run" only says where it runs and with what. So
// a configure can fail on purpose, and the directory plc-run runs in and the arguments it gets
// can be seen, without the project's build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

// The terminal that stderr_on_terminal() makes the child's standard error.
char terminal_name[128];

void stderr_on_terminal() {
    int terminal = ::open(terminal_name, O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::dup2(terminal, 2) < 0) ::_exit(125);
    ::close(terminal);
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
        // The build of plc-run is one step, done again when "input" changes.
        write(root / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(repository VERSION 4.5.6 LANGUAGES NONE)\n"
              "if(NOT EXISTS ${CMAKE_SOURCE_DIR}/configurable)\n"
              "  message(FATAL_ERROR \"not configurable yet\")\n"
              "endif()\n"
              "file(COPY ${CMAKE_SOURCE_DIR}/plc-run DESTINATION ${CMAKE_BINARY_DIR}/host)\n"
              "add_custom_command(OUTPUT stamp COMMAND ${CMAKE_COMMAND} -E touch stamp\n"
              "  DEPENDS ${CMAKE_SOURCE_DIR}/input)\n"
              "add_custom_target(plc-run DEPENDS stamp)\n");
        write(root / "input", "");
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

    Result run(const std::vector<std::string>& args, void (*child_setup)() = nullptr) {
        return Process(args, user_.path(), false, {}, 0, false, false, child_setup,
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

// What it builds is said on standard error, on a terminal as one line of ninja's step counts,
// elsewhere a line each; a build with nothing to do says nothing. Standard output stays plc-run's.
TEST_F(Repository, SaysWhatItBuildsAndTheProgressOnATerminal) {
    write(root() / "configurable", "");
    Result first = run({"--seconds", "1"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(
        first.err,
        "tools/run: configuring build\ntools/run: building plc-run and the module in build\n");
    EXPECT_EQ(first.lines().front(), "in " + user().string());
    Result again = run({"--seconds", "1"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");

    write(root() / "input", "changed");
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    std::snprintf(terminal_name, sizeof terminal_name, "%s", ::ptsname(terminal));
    Result on_terminal = run({"--seconds", "1"}, stderr_on_terminal);
    ASSERT_EQ(on_terminal.exit_code, 0);
    std::string shown;
    char buffer[4096];
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    EXPECT_EQ(shown,
              "\r\033[Ktools/run: building plc-run and the module in build [1/1]"
              "\r\033[Ktools/run: built plc-run and the module in build\r\n");
}

// --help and --version are tools/run's, and neither builds; the help ends with plc-run's once
// there is one. The version is the project's.
TEST_F(Repository, HelpAndVersionWithoutABuild) {
    Result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tools/run (quenbar) 4.5.6\n");
    Result help = run({"--seconds", "1", "-h"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("  --program FILE.st"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("plc-run is not built yet"), std::string::npos) << help.out;
    EXPECT_FALSE(fs::exists(root() / "build"));

    write(root() / "configurable", "");
    ASSERT_EQ(run({"--seconds", "1"}).exit_code, 0);
    help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("  --program FILE.st"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("argument --help\n"), std::string::npos) << help.out;
}

}  // namespace
