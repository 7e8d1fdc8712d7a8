// tools/run --program as a user runs it: a Structured Text file in a directory of the user's,
// compiled, built into a module of its own, cached by content and run with plc-run's options.
// Each test has a cache of its own (QUENBAR_PROGRAM_CACHE) and uses this build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/process.h"
#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using host_test::Process;
using host_test::Result;

constexpr const char* kCounter = R"((* Counts by STEP in every scan. *)
PROGRAM COUNTER
VAR_INPUT
    STEP : DINT := 1;
END_VAR
VAR_OUTPUT
    COUNT : DINT;
END_VAR
    COUNT := COUNT + STEP;
END_PROGRAM
)";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ProgramRun : public ::testing::Test {
  protected:
    // tools/run with `args` in the user's directory.
    Result run(const std::vector<std::string>& args) {
        return Process(args, user_.path(), false,
                       {"QUENBAR_BUILD_DIR=" QUENBAR_BUILD_DIR,
                        "QUENBAR_PROGRAM_CACHE=" + cache_.path().string()})
            .finish();
    }
    std::vector<fs::path> entries() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(cache_.path()))
            found.push_back(entry.path());
        return found;
    }
    const fs::path& user() const { return user_.path(); }

  private:
    TempDirectory user_{"program-user"};
    TempDirectory cache_{"program-cache"};
};

std::vector<nlohmann::json> events(const Result& result) {
    std::vector<nlohmann::json> all;
    for (const std::string& line : result.lines())
        all.push_back(nlohmann::json::parse(line));
    return all;
}

// The module of a run, from its start event.
std::string started_module(const Result& result) {
    for (const nlohmann::json& event : events(result)) {
        if (event["event"] == "start") return event["module"];
    }
    return "";
}

TEST_F(ProgramRun, CompilesBuildsAndRunsWithPlcRunsOptions) {
    write(user() / "plc" / "counter.st", kCounter);
    Result result = run({"--program", "plc/counter.st", "--seconds", "1", "--json", "--no-python",
                         "--no-console", "--force", "STEP=5", "--watch", "COUNT"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<nlohmann::json> all = events(result);
    ASSERT_GE(all.size(), 4u) << result.out;
    EXPECT_EQ(all.front()["event"], "force");
    EXPECT_EQ(all.back()["event"], "stop");
    // Every scan adds the forced STEP. (The start's initialisation resets STEP to 1 and plc-run
    // forces it again as soon as startPLC returns; on a loaded machine the first scan, one base
    // tick later, may still come before that, so the counts are compared between samples.)
    int samples = 0;
    int last_tick = 0;
    int last_count = 0;
    for (const nlohmann::json& event : all) {
        if (event["event"] == "start") {
            EXPECT_EQ(event["variables"], 2);
        }
        if (event["event"] != "sample") continue;
        EXPECT_EQ(event["name"], "RES0.INSTANCE0.COUNT");
        int tick = event["tick"].get<int>();
        int count = event["value"].get<int>();
        if (samples++ > 0) {
            EXPECT_EQ(count - last_count, 5 * (tick - last_tick)) << event.dump();
        }
        last_tick = tick;
        last_count = count;
    }
    EXPECT_GT(samples, 1) << result.out;
    EXPECT_EQ(fs::path(started_module(result)).parent_path().parent_path().parent_path(),
              entries().at(0).parent_path());
}

// The same sources (under any name) are neither compiled nor built again; other sources are.
TEST_F(ProgramRun, CachesTheModuleByTheSourcesContent) {
    std::vector<std::string> options = {"--seconds", "0.1", "--json", "--no-python",
                                        "--no-console"};
    auto run_program = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args;
        for (const std::string& file : files) {
            args.push_back("--program");
            args.push_back(file);
        }
        args.insert(args.end(), options.begin(), options.end());
        Result result = run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return fs::path(started_module(result));
    };
    write(user() / "counter.st", kCounter);
    fs::path module = run_program({"counter.st"});
    ASSERT_TRUE(fs::exists(module));
    fs::path generated = module.parent_path() / "program.plc" / "program.cpp";
    ASSERT_TRUE(fs::exists(generated));
    auto module_time = fs::last_write_time(module);
    auto generated_time = fs::last_write_time(generated);

    write(user() / "copy" / "same.st", kCounter);
    for (const char* same : {"counter.st", "copy/same.st"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(run_program({same}), module);
        EXPECT_EQ(fs::last_write_time(module), module_time);
        EXPECT_EQ(fs::last_write_time(generated), generated_time);
        EXPECT_EQ(entries().size(), 1u);
    }

    std::string changed = kCounter;
    changed.replace(changed.find(":= 1;"), 5, ":= 2;");
    write(user() / "counter.st", changed);
    fs::path other = run_program({"counter.st"});
    EXPECT_NE(other, module);
    EXPECT_EQ(entries().size(), 2u);

    // Several files make one program; their order is part of the key.
    write(user() / "second.st",
          "PROGRAM SECOND\nVAR X : INT; END_VAR\n  X := X + 1;\nEND_PROGRAM\n");
    fs::path both = run_program({"counter.st", "second.st"});
    fs::path reversed = run_program({"second.st", "counter.st"});
    EXPECT_NE(both, reversed);
    EXPECT_EQ(entries().size(), 4u);
    EXPECT_EQ(run_program({"counter.st", "second.st"}), both);
}

// Bad input starts nothing: no plc-run output, nothing in the cache, the reason on standard error.
TEST_F(ProgramRun, BadInputStartsNothing) {
    write(user() / "good.st", kCounter);
    write(user() / "src" / "bad.st", R"(PROGRAM BAD
VAR
    X : INT;
END_VAR
    X := Y + 1;
    X := TRUE;
END_PROGRAM
)");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> errors;  // lines standard error must hold
    };
    const std::vector<Case> cases = {
        {"compile errors, as FILE:LINE:COL",
         {"--program", "src/bad.st", "--seconds", "1"},
         1,
         {"src/bad.st:5:10: error: unknown name 'Y'",
          "src/bad.st:6:10: error: cannot use BOOL as INT",
          "tools/run: the program does not compile; nothing was started"}},
        {"an error in the second file",
         {"--program", "good.st", "--program", "src/bad.st", "--seconds", "1"},
         1,
         {"src/bad.st:5:10: error: unknown name 'Y'"}},
        {"a missing file", {"--program", "missing.st"}, 2, {"tools/run: missing.st: no such file"}},
        {"no file", {"--seconds", "1", "--program"}, 2, {"tools/run: --program needs a file"}},
        {"with --module",
         {"--program", "good.st", "--module", "other.so"},
         2,
         {"tools/run: --program runs its own module: no --module"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, "");
        for (const std::string& error : c.errors)
            EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        EXPECT_TRUE(entries().empty());
    }
}

}  // namespace
