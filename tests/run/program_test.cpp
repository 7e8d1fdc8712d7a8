// tools/run --program as a user runs it: a Structured Text file in a directory of the user's,
// compiled, built into a module of its own, cached by content and run with plc-run's options.
// Each test has a cache of its own (QUENBAR_PROGRAM_CACHE) and uses this build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    // tools/run with `args` in the user's directory, its environment with `more` added.
    Result run(const std::vector<std::string>& args, std::vector<std::string> more = {}) {
        more.push_back("QUENBAR_BUILD_DIR=" QUENBAR_BUILD_DIR);
        more.push_back("QUENBAR_PROGRAM_CACHE=" + cache_.path().string());
        return Process(args, user_.path(), false, more).finish();
    }
    const fs::path& cache() const { return cache_.path(); }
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
            // The program is named by its file as the user gave it, not by the cached module.
            EXPECT_EQ(event["sources"], nlohmann::json::array({"plc/counter.st"}));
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

// A run-time fault names the place in the user's file, by the file's own name: the same contents
// under another name are another module, whose faults name that file.
TEST_F(ProgramRun, RunTimeFaultsNameTheUsersFile) {
    const char* ratio = R"(PROGRAM RATIO
VAR
    A : DINT := 10;
    B : DINT;
    Q : DINT;
END_VAR
    Q := A / B;
END_PROGRAM
)";
    write(user() / "plc" / "ratio.st", ratio);
    write(user() / "plc" / "quotient.st", ratio);
    for (const std::string name : {"ratio.st", "quotient.st"}) {
        SCOPED_TRACE(name);
        Result result = run({"--program", "plc/" + name, "--virtual", "--scans", "2", "--json",
                             "--no-python", "--no-console"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        int faults = 0;
        int logged = 0;
        for (const nlohmann::json& event : events(result)) {
            if (event["event"] == "fault") {
                ++faults;
                EXPECT_EQ(event["place"], name + ":7:12");
            }
            if (event["event"] == "log" &&
                event["text"] == "division by zero at " + name + ":7:12 (counted from now on)")
                ++logged;
        }
        EXPECT_EQ(faults, 1) << result.out;
        EXPECT_EQ(logged, 1) << result.out;
    }
}

// The same sources (from any folder) are neither compiled nor built again; other sources are, and
// so are the same contents under another file name, which the module holds.
TEST_F(ProgramRun, CachesTheModuleByTheSourcesContent) {
    std::vector<std::string> options = {"--seconds", "0.1", "--json", "--no-python",
                                        "--no-console"};
    std::string said;
    auto run_program = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args;
        for (const std::string& file : files) {
            args.push_back("--program");
            args.push_back(file);
        }
        args.insert(args.end(), options.begin(), options.end());
        Result result = run(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        said = result.err;
        return fs::path(started_module(result));
    };
    write(user() / "counter.st", kCounter);
    fs::path module = run_program({"counter.st"});
    ASSERT_TRUE(fs::exists(module));
    // What is built is said (standard error is no terminal here: one line), what is cached not.
    EXPECT_NE(said.find("tools/run: building the module of counter.st\n"), std::string::npos)
        << said;
    fs::path generated = module.parent_path() / "program.plc" / "program.cpp";
    ASSERT_TRUE(fs::exists(generated));
    auto module_time = fs::last_write_time(module);
    auto generated_time = fs::last_write_time(generated);

    write(user() / "copy" / "counter.st", kCounter);
    for (const char* same : {"counter.st", "copy/counter.st"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(run_program({same}), module);
        EXPECT_EQ(said.find("building the module"), std::string::npos) << said;
        EXPECT_EQ(fs::last_write_time(module), module_time);
        EXPECT_EQ(fs::last_write_time(generated), generated_time);
        EXPECT_EQ(entries().size(), 1u);
    }
    write(user() / "copy" / "same.st", kCounter);
    EXPECT_NE(run_program({"copy/same.st"}), module);
    EXPECT_EQ(entries().size(), 2u);

    std::string changed = kCounter;
    changed.replace(changed.find(":= 1;"), 5, ":= 2;");
    write(user() / "counter.st", changed);
    fs::path other = run_program({"counter.st"});
    EXPECT_NE(other, module);
    EXPECT_EQ(entries().size(), 3u);

    // Several files make one program; their order is part of the key.
    write(user() / "second.st",
          "PROGRAM SECOND\nVAR X : INT; END_VAR\n  X := X + 1;\nEND_PROGRAM\n");
    fs::path both = run_program({"counter.st", "second.st"});
    fs::path reversed = run_program({"second.st", "counter.st"});
    EXPECT_NE(both, reversed);
    EXPECT_EQ(entries().size(), 5u);
    EXPECT_EQ(run_program({"counter.st", "second.st"}), both);
}

// tools/run's version is the project's, as plc-run's; -h is plc-run's --help too.
TEST_F(ProgramRun, TheVersionIsTheProjects) {
    Result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "tools/run (quenbar) " QUENBAR_VERSION "\n");
    const std::string plc_run = QUENBAR_BUILD_DIR "/host/plc-run";
    version = Process({"--version"}, user(), false, {}, 0, false, false, nullptr, plc_run).finish();
    EXPECT_EQ(version.out, "plc-run (quenbar) " QUENBAR_VERSION "\n");
    Result help = Process({"-h"}, user(), false, {}, 0, false, false, nullptr, plc_run).finish();
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: plc-run", 0), 0u) << help.out;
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

// The values a virtual run printed for COUNT, in order.
std::vector<int> counts(const Result& result) {
    std::vector<int> values;
    for (const nlohmann::json& event : events(result)) {
        if (event["event"] == "sample") values.push_back(event["value"].get<int>());
    }
    return values;
}

const std::vector<std::string> kThreeScans = {"--virtual",   "--scans",      "2",       "--json",
                                              "--no-python", "--no-console", "--watch", "COUNT"};

// A file's global variable list is named after the file as the user named it, whatever the copy
// that is compiled is called.
TEST_F(ProgramRun, AGlobalListIsNamedAfterItsFile) {
    write(user() / "lists" / "LIMITS.st",
          "{attribute 'qualified_only'}\nVAR_GLOBAL CONSTANT STEP : DINT := 5; END_VAR\n");
    write(
        user() / "main.st",
        "PROGRAM MAIN\nVAR COUNT : DINT; END_VAR\n  COUNT := COUNT + LIMITS.STEP;\nEND_PROGRAM\n");
    std::vector<std::string> args = {"--program", "lists/LIMITS.st", "--program", "main.st"};
    args.insert(args.end(), kThreeScans.begin(), kThreeScans.end());
    Result result = run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(counts(result), (std::vector<int>{5, 10, 15}));
    // The same contents under another name are another program, which LIMITS.STEP does not name.
    write(user() / "lists" / "OTHER.st",
          "{attribute 'qualified_only'}\nVAR_GLOBAL CONSTANT STEP : DINT := 5; END_VAR\n");
    args[1] = "lists/OTHER.st";
    result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("main.st:3:20: error: unknown name 'LIMITS'"), std::string::npos)
        << result.err;
}

std::vector<std::string> with_program(const std::string& file) {
    std::vector<std::string> args = {"--program", file};
    args.insert(args.end(), kThreeScans.begin(), kThreeScans.end());
    return args;
}

// A file that changes while tools/run works on it: here just after its content was hashed (by a
// sha256sum ahead of the system's on the PATH, which rewrites the file once it has hashed the
// original). The entry stored under the original's key holds the original, and so does the run.
TEST_F(ProgramRun, AFileChangedDuringTheBuildCannotPoisonTheCache) {
    std::string changed = kCounter;
    changed.replace(changed.find(":= 1;"), 5, ":= 2;");
    write(user() / "counter.st", kCounter);
    write(user() / "original" / "counter.st", kCounter);
    write(user() / "changed.st", changed);
    TempDirectory tools("program-tools");
    write(tools.path() / "sha256sum",
          "#!/bin/sh\n"
          "copy=$(mktemp)\n"
          "cat >\"$copy\"\n"
          "if cmp -s \"$copy\" \"$ORIGINAL\"; then cp \"$CHANGED\" \"$TARGET\"; fi\n"
          "/usr/bin/sha256sum <\"$copy\"\n"
          "rm -f \"$copy\"\n");
    fs::permissions(tools.path() / "sha256sum", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    Result during = run(with_program("counter.st"),
                        {"PATH=" + tools.path().string() + ":" + (path != nullptr ? path : ""),
                         "ORIGINAL=" + (user() / "original" / "counter.st").string(),
                         "CHANGED=" + (user() / "changed.st").string(),
                         "TARGET=" + (user() / "counter.st").string()});
    ASSERT_EQ(during.exit_code, 0) << during.err;
    EXPECT_EQ(counts(during), (std::vector<int>{1, 2, 3}));  // the file as it was copied
    std::ifstream now(user() / "counter.st");
    ASSERT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), changed);  // it did change

    // The original's key (the same contents under the same name) runs the original; the changed
    // file gets an entry of its own.
    Result original = run(with_program("original/counter.st"));
    ASSERT_EQ(original.exit_code, 0) << original.err;
    EXPECT_EQ(counts(original), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(started_module(original), started_module(during));
    Result later = run(with_program("counter.st"));
    ASSERT_EQ(later.exit_code, 0) << later.err;
    EXPECT_EQ(counts(later), (std::vector<int>{2, 4, 6}));
    EXPECT_NE(started_module(later), started_module(during));
}

// Entries that look like built ones, used at the times given (older first).
void fake_entries(const fs::path& cache, const std::string& prefix, int count,
                  fs::file_time_type oldest) {
    for (int i = 0; i < count; ++i) {
        fs::path entry = cache / (prefix + std::to_string(i));
        fs::create_directories(entry);
        std::ofstream(entry / "ready").close();
        fs::last_write_time(entry / "ready", oldest + std::chrono::minutes(i));
    }
}

std::vector<std::string> entry_names(const fs::path& cache) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The eight entries used last stay, the others go; a run from the cache counts as a use.
TEST_F(ProgramRun, TheCacheKeepsTheEightEntriesUsedLast) {
    write(user() / "counter.st", kCounter);
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fake_entries(cache(), "old", 9, hour_ago);  // old0 the oldest
    Result built = run(with_program("counter.st"));
    ASSERT_EQ(built.exit_code, 0) << built.err;
    std::string key =
        fs::path(started_module(built)).parent_path().parent_path().filename().string();
    EXPECT_EQ(entry_names(cache()), (std::vector<std::string>{key, "old2", "old3", "old4", "old5",
                                                              "old6", "old7", "old8"}));

    // Eight entries used since: the built one is the oldest, until it runs again from the cache.
    for (const std::string& name : entry_names(cache())) {
        if (name != key) fs::remove_all(cache() / name);
    }
    fs::last_write_time(cache() / key / "ready", hour_ago);
    fake_entries(cache(), "new", 8, hour_ago + std::chrono::minutes(1));
    Result again = run(with_program("counter.st"));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(started_module(again), started_module(built));
    EXPECT_EQ(entry_names(cache()), (std::vector<std::string>{key, "new1", "new2", "new3", "new4",
                                                              "new5", "new6", "new7"}));
}

// plc-run runs in the caller's directory: the paths given are the caller's, and so is the place of
// the retain files.
TEST_F(ProgramRun, PlcRunRunsInTheCallersDirectory) {
    fs::copy_file(QUENBAR_BUILD_DIR "/libquenbar.so", user() / "m.so");
    fs::copy_file(QUENBAR_BUILD_DIR "/libquenbar.vars", user() / "x.vars");
    Result module = run({"--module", "./m.so", "--vars", "./x.vars", "--seconds", "0.1",
                         "--no-python", "--no-console"});
    ASSERT_EQ(module.exit_code, 0) << module.err;
    EXPECT_EQ(module.out.rfind("started ./m.so: 9 variables", 0), 0u) << module.out;

    write(user() / "plc" / "keep.st",
          "PROGRAM KEEP\nVAR RETAIN\n    COUNT : DINT;\nEND_VAR\n    COUNT := COUNT + 1;\n"
          "END_PROGRAM\n");
    Result first = run(with_program("plc/keep.st"));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_TRUE(fs::exists(user() / "retain_buffer_file"));
    Result second = run(with_program("plc/keep.st"));
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(counts(second), (std::vector<int>{4, 5, 6}));  // on from the first run's 3
}

}  // namespace
