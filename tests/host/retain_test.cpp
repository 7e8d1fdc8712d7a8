// Retained variables through the host: two runs of plc-run in one directory with the retain
// probe; what the first run leaves, the second starts with. One run at a time per directory, the
// files of another program kept, and failed saves reported, the final one with exit status 1.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/host/process.h"
#include "tests/support/retain_file.h"

namespace host_test {
namespace {

// Reads the digits that follow the first occurrence of marker: with " = ", a line ending in
// "COUNTER = 98" gives 98. The marker must be in the line; callers pass lines that matching()
// selected by a pattern containing it.
uint64_t number_after(const std::string& line, const std::string& marker) {
    return std::stoull(line.substr(line.find(marker) + marker.size()));
}

TEST(HostRetain, ValuesKeptAcrossTwoRunsInTheSameDirectory) {
    TempDirectory directory("retain");
    // Only this run forces SETPOINT and LABEL. The second run gets no --force, so it can show
    // these values only if they came from the files left in the directory.
    Result first = run({"--module", RETAIN_PROBE, "--force", "SETPOINT=-1234", "--force",
                        "LABEL=kept across runs", "--watch", "COUNTER", "--seconds", "1"},
                       directory.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // No retain file yet: the module logs its warning at level 1.
    EXPECT_EQ(matching(first, "^log 1 #0 tick 0 .*: RETAIN memory invalid - defaults used$").size(),
              1u)
        << first.out;
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "retain_buffer_file"));
    std::vector<std::string> counted = matching(first, "RES0\\.INSTANCE0\\.COUNTER = ");
    ASSERT_FALSE(counted.empty()) << first.out;
    // The watcher prints changes in order, so the last line holds the highest count seen in this
    // run.
    uint64_t last = number_after(counted.back(), " = ");

    Result second =
        run({"--module", RETAIN_PROBE, "--watch", "all", "--seconds", "1"}, directory.path());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(matching(second, "RETAIN memory invalid").empty()) << second.out;
    // The program never writes SETPOINT or LABEL and nothing forces them here, so each shows its
    // restored value in just one line.
    EXPECT_EQ(matching(second, "^tick [0-9]+: RES0\\.INSTANCE0\\.SETPOINT = -1234$").size(), 1u)
        << second.out;
    EXPECT_EQ(
        matching(second, "^tick [0-9]+: RES0\\.INSTANCE0\\.LABEL = 'kept across runs'$").size(), 1u)
        << second.out;
    // The counter goes on from where the final scan of the first run left it.
    std::vector<std::string> resumed = matching(second, "RES0\\.INSTANCE0\\.COUNTER = ");
    ASSERT_FALSE(resumed.empty()) << second.out;
    // COUNTER only grows, so a resumed run must begin above the last count printed before. If the
    // first run ended at 100, a restart from the initial 0 would print a small count first and
    // fail here.
    EXPECT_GT(number_after(resumed.front(), " = "), last);
}

// Puts the probe's --module option in front of the test's own options. The list holds no program
// name; run() and Process take it as it is.
std::vector<std::string> retain_probe(std::vector<std::string> more) {
    std::vector<std::string> args = {"--module", RETAIN_PROBE};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Replaces the file's content with exactly these bytes; binary mode rules out any translation. The
// stream is a temporary, so it is flushed and closed when the statement ends, before a run can
// open the file.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(HostRetain, OneRunAtATimePerDirectory) {
    TempDirectory directory("retain-lock");
    // Eight runs started at once: one runs, seven are refused before anything starts.
    std::vector<std::unique_ptr<Process>> runs;
    // All eight are started before the first is waited for, and each would run for 3 seconds, so
    // the one that gets the directory still holds it while the others try.
    for (int i = 0; i < 8; ++i)
        runs.push_back(
            std::make_unique<Process>(retain_probe({"--seconds", "3"}), directory.path()));
    int ran = 0;
    // Which process wins is a matter of timing, so the loop counts successes instead of expecting
    // a certain index. Every other run must have been refused with the full message.
    for (auto& plc : runs) {
        Result result = plc->finish();
        if (result.exit_code == 0) {
            ++ran;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1) << result.err;
        // regex_match has to cover the whole of standard error, so any further line fails the
        // test. The process number is left open because the winner is not known here.
        EXPECT_TRUE(std::regex_match(
            result.err, std::regex("plc-run: another run \\(process [0-9]+\\) holds the retain "
                                   "files of " +
                                   directory.path().string() +
                                   ": a second run there would overwrite its retained values\n")))
            << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ran, 1);

    // The holder is named; killed, it leaves no lock behind.
    Process holder(retain_probe({"--seconds", "120"}), directory.path());
    // Waiting for the started line makes sure that the holder has the directory before the next
    // run tries to take it.
    ASSERT_TRUE(holder.wait_for_line("^started "));
    Result refused = run(retain_probe({"--seconds", "1"}), directory.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("(process " + std::to_string(holder.pid()) + ")"), std::string::npos)
        << refused.err;
    // SIGKILL cannot be caught, so the holder runs no cleanup of its own and the lock has to
    // vanish with the process. finish() waits for that end; without it the next run could still
    // meet the lock.
    holder.signal(SIGKILL);
    holder.finish();
    Result after = run(retain_probe({"--seconds", "0.5"}), directory.path());
    EXPECT_EQ(after.exit_code, 0) << after.err;
}

TEST(HostRetain, TheFilesOfAnotherProgramAreKept) {
    TempDirectory directory("retain-identity");
    const std::filesystem::path primary = directory.path() / "retain_buffer_file";
    const std::filesystem::path backup = directory.path() / "retain_buffer_file.bak";
    Result first =
        run(retain_probe({"--plc-id", "0A0B", "--force", "SETPOINT=42", "--seconds", "1.5"}),
            directory.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::vector<uint8_t> kept = read_file_bytes(primary.string());
    std::vector<uint8_t> kept_backup = read_file_bytes(backup.string());
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(kept_backup.empty());

    // Another --plc-id, or none: without one a program is named by its retained variables.
    struct Case {
        std::vector<std::string> identity;
        const char* named;  // a regular expression
    } cases[] = {{{"--plc-id", "0C0D"}, "0C0D"}, {{}, "4C31[0-9A-F]{16}"}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.identity;
        args.insert(args.end(), {"--seconds", "1"});
        Result refused = run(retain_probe(args), directory.path());
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(std::regex_match(
            refused.err, std::regex("plc-run: " + primary.string() +
                                    " holds the retained values of another program \\(PLC_ID "
                                    "0A0B, this run's " +
                                    c.named +
                                    "\\): not started, so they are kept \\(--discard-retain "
                                    "replaces them\\)\n")))
            << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(read_file_bytes(primary.string()), kept);
    EXPECT_EQ(read_file_bytes(backup.string()), kept_backup);

    // Asked for: the other program's values are replaced.
    Result replaced = run(retain_probe({"--plc-id", "0C0D", "--discard-retain", "--watch",
                                        "SETPOINT", "--seconds", "0.5"}),
                          directory.path());
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_NE(
        replaced.err.find("plc-run: --discard-retain: the retained values of PLC_ID 0A0B in " +
                          primary.string() + " are replaced\n"),
        std::string::npos)
        << replaced.err;
    EXPECT_EQ(matching(replaced, "SETPOINT = 0$").size(), 1u) << replaced.out;
    EXPECT_EQ(read_retain_file(primary.string().c_str()).identity,
              (std::vector<uint8_t>{0x0C, 0x0D}));
}

TEST(HostRetain, SaysWhenBothFilesAreBadAndItStartsFromInitialValues) {
    TempDirectory directory("retain-bad");
    std::vector<uint8_t> torn = retain_file_bytes({}, std::vector<uint8_t>(138, 7));
    // Flipping one bit leaves the length as it was, so the file is long enough to be checked and
    // fails on its CRC. The backup fails differently, by its 3 bytes, and the message must give
    // each file its own reason.
    torn.back() ^= 1;
    write_file(directory.path() / "retain_buffer_file", torn);
    write_file(directory.path() / "retain_buffer_file.bak", {1, 2, 3});
    Result result = run(retain_probe({"--seconds", "0.5"}), directory.path());
    // Unusable files are no reason to refuse the start, unlike the files of another program: the
    // run only warns and ends with status 0.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string where = directory.path().string();
    EXPECT_EQ(result.err, "plc-run: no usable retain file (" + where +
                              "/retain_buffer_file: its CRC is wrong (an incomplete or damaged "
                              "save); " +
                              where +
                              "/retain_buffer_file.bak: too short for a retain file (3 bytes)): "
                              "the program starts from initial values\n");
}

// A directory where the primary file should be: no save reaches the disk, and the run says so and
// ends with status 1, with a module that tells of its failures and with one that does not.
TEST(HostRetain, AFinalSaveThatIsNotOnDiskEndsWithStatusOne) {
    for (auto [module, json] : {std::pair{RETAIN_PROBE, false}, std::pair{RETAIN_PROBE, true},
                                std::pair{PLAIN_RETAIN_PROBE, false}}) {
        SCOPED_TRACE(module);
        TempDirectory directory("retain-final");
        // A directory at this name stops the save even for root, whom file permissions would not
        // stop, so this test needs no other user.
        std::filesystem::create_directory(directory.path() / "retain_buffer_file");
        std::vector<std::string> args = {"--module", module, "--seconds", "0.5"};
        if (json) args.push_back("--json");
        Result result = run(args, directory.path());
        EXPECT_EQ(result.exit_code, 1);
        std::string path = (directory.path() / "retain_buffer_file").string();
        EXPECT_NE(result.err.find("plc-run: the final save is not on disk: " + path +
                                  ": a directory, not a file\n"),
                  std::string::npos)
            << result.err;
        std::vector<std::string> lines = result.lines();
        // The checks below index the last two lines. With fewer than two, size() - 2 would wrap
        // around to a huge unsigned index, so the test ends here instead.
        ASSERT_GE(lines.size(), 2u) << result.out;
        if (!json) {
            EXPECT_EQ(lines[lines.size() - 2], "retain: the final save is not on disk (final): " +
                                                   path + ": a directory, not a file");
            // rfind with position 0 looks only at the start of the line, which makes this a prefix
            // test; what follows "after" differs from run to run.
            EXPECT_EQ(lines.back().rfind("stopped (time) after ", 0), 0u) << result.out;
            continue;
        }
        nlohmann::json failure = nlohmann::json::parse(lines[lines.size() - 2]);
        // Whole objects are compared, so a missing or additional key fails as well, while the
        // order of the keys does not matter.
        EXPECT_EQ(failure, (nlohmann::json{{"event", "retain_failure"},
                                           {"kind", "final"},
                                           {"error", 0},
                                           {"reason", "a directory, not a file"},
                                           {"path", path}}));
    }
}

// Copies of plc-run and the retain probe that the user nobody can reach. A test that runs as root
// runs them as nobody, so that the directory's permissions hold, and the build tree may lie where
// nobody cannot go (under /root).
struct ReachableCopies {
    TempDirectory directory{"retain-programs"};
    std::string plc_run;
    std::string module;

    ReachableCopies() {
        namespace fs = std::filesystem;
        // Sets exactly mode 0755: the owner may write, and group and others may list and enter.
        // Without the execute bit for others, nobody could not reach the copies inside.
        fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
        plc_run = (directory.path() / "plc-run").string();
        fs::copy_file(PLC_RUN, plc_run);
        fs::path original = RETAIN_PROBE;
        module = (directory.path() / original.filename()).string();
        fs::copy_file(original, module);
        // The list lies beside the module under the same stem, so for a module probe.so it is
        // probe.vars. The copy keeps that arrangement, and a module without a list is copied
        // alone.
        fs::path list = fs::path(original).replace_extension(".vars");
        if (fs::exists(list)) fs::copy_file(list, directory.path() / list.filename());
    }

    // Does the same as retain_probe(), but names the copied module, which nobody can open.
    std::vector<std::string> probe_args(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--module", module};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// A read-only directory: the saves fail, the primary file keeps an earlier run's values, and the
// run says that its final save is not on disk.
TEST(HostRetain, ARunInAReadOnlyDirectorySaysItsFinalSaveIsNotOnDisk) {
    TempDirectory directory("retain-read-only");
    ReachableCopies copies;
    // This run happens while the directory is still writable and leaves a good primary file. It is
    // asserted before the permissions change, so an early return here leaves the directory
    // writable.
    ASSERT_EQ(run(copies.probe_args({"--seconds", "0.5"}), directory.path()).exit_code, 0);
    // Nobody gets write permission, so no file can be created or renamed in the directory. The
    // bits for others matter when the run is made as nobody, who must still enter and read.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
    // The last argument starts the copied plc-run in place of the built one, which nobody might
    // not be able to reach.
    Result result = Process(copies.probe_args({"--seconds", "0.5"}), directory.path(), false, {}, 0,
                            false, true, nullptr, copies.plc_run)
                        .finish();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    std::string path = (directory.path() / "retain_buffer_file").string();
    // The file exists and is intact, so its presence alone proves nothing. COUNTER grows with
    // every scan, so the values of the final scan differ from those the first run saved, and the
    // comparison finds it.
    EXPECT_NE(result.err.find("plc-run: the final save is not on disk: " + path +
                              ": it holds other values than the final scan's (an earlier save)\n"),
              std::string::npos)
        << result.err;
    // Write permission comes back so that the directory's entries can be removed. The checks since
    // the change are EXPECTs, which do not return, so this line is reached even when they fail.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all);
}

// The module's account of its failed saves, through its extension: the first of each kind
// reported once with its reason and path, all of them counted in stats.
TEST(HostRetain, TheModulesSaveFailuresAreReportedAndCounted) {
    TempDirectory directory("retain-failures");
    std::filesystem::create_directory(directory.path() / "retain_buffer_file");
    std::string path = (directory.path() / "retain_buffer_file").string();
    Process plc({"--module", RETAIN_PROBE, "--console", "--no-python", "--seconds", "120"},
                directory.path(), true);
    // The first failed save has been reported before any command is sent, so the later stats
    // command must already have at least one failure to count.
    ASSERT_TRUE(plc.wait_for_line("^retain: a save found no file of its own at the name"));
    plc.write_input("wait 20\nstats\nquit\n");
    Result result = plc.finish();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // Saves may go on failing while the console waits, yet the line for this kind may appear only
    // once; the counter in stats carries the repetitions.
    EXPECT_EQ(
        matching(result, "^retain: a save found no file of its own at the name \\(refused\\): " +
                             path + ": .+$")
            .size(),
        1u)
        << result.out;
    std::vector<std::string> stats = matching(result, "^stats: ");
    ASSERT_EQ(stats.size(), 1u) << result.out;
    std::smatch counts;
    // The first group captures the number alone. counts refers into stats[0] and does not copy it,
    // so that string must stay unchanged until the number has been read.
    ASSERT_TRUE(std::regex_search(stats[0], counts, std::regex(" ([0-9]+) failed saves;")));
    // How many saves were tried depends on timing, so only a lower bound can be checked.
    EXPECT_GE(std::stoi(counts[1]), 1) << stats[0];
}

// Where the file cannot be created (a read-only directory, no earlier file), the module's reason
// is the system's error text.
TEST(HostRetain, ASaveThatCannotCreateTheFileSaysWhy) {
    TempDirectory directory("retain-create");
    ReachableCopies copies;
    // No run has been made in this directory, so there is no earlier file, and the save already
    // fails at creating one. In the test with an earlier run the primary file is there and only
    // its values are old.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
    Result result = Process(copies.probe_args({"--seconds", "0.5"}), directory.path(), false, {}, 0,
                            false, true, nullptr, copies.plc_run)
                        .finish();
    // Permissions are restored before the checks, since the run is over and its output is already
    // held in result.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // "Permission denied" is the system's text for EACCES. Root would pass the permission check
    // and create the file, which is why the run is made as nobody when the test itself runs as
    // root.
    EXPECT_EQ(matching(result, "^retain: a save could not create the file \\(create\\): " +
                                   (directory.path() / "retain_buffer_file").string() +
                                   ": Permission denied$")
                  .size(),
              1u)
        << result.out << result.err;
}

}  // namespace
}  // namespace host_test
