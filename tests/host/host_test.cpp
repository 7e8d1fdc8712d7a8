// plc-run with the project's module: the latch scenario in text and JSON, the console scripted
// through a pipe, the stop on a signal, the synchronisation source and the real-time request.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/host/process.h"

namespace host_test {
namespace {

// RESET is left alone, so the latch sets and stays set. The JSON test relies on there being three
// forces, each of them to TRUE.
const std::vector<std::string> kLatchForces = {"--force",     "ENABLE=TRUE", "--force",
                                               "PERMIT=TRUE", "--force",     "SET_A=TRUE"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Index of the first line at or after `from` that matches, or -1.
int line_index(const std::vector<std::string>& lines, const std::string& pattern, int from = 0) {
    // The pattern may match anywhere in a line, so callers anchor it with ^ and $ where the whole
    // line counts.
    std::regex wanted(pattern);
    // The search includes the line `from` itself. A `from` of -1, left by an earlier search that
    // found nothing, turns into the largest size_t, so the loop does not run and the result is -1
    // again. Searches can thus be chained without a check after each one.
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        if (std::regex_search(lines[i], wanted)) return static_cast<int>(i);
    }
    return -1;
}

TEST(Host, LatchScenarioForcesTheInputsAndWatchesTheOutputTurnTrue) {
    TempDirectory directory("latch");
    Result result = run(with(kLatchForces, {"--watch", "LATCH_OUT", "--watch", "DISABLED",
                                            "--seconds", "1.5", "--no-console"}),
                        directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = result.lines();
    // The forces are applied before the start, the samples follow it, the stop ends the output.
    int enable = line_index(lines, "^force RES0\\.INSTANCE0\\.ENABLE = TRUE$");
    int permit = line_index(lines, "^force RES0\\.INSTANCE0\\.PERMIT = TRUE$");
    int set_a = line_index(lines, "^force RES0\\.INSTANCE0\\.SET_A = TRUE$");
    int started = line_index(lines, "^started .*libquenbar\\.so: 9 variables, base tick 20 ms$");
    int latch = line_index(lines, "^tick [0-9]+: RES0\\.INSTANCE0\\.LATCH_OUT = TRUE$");
    int disabled = line_index(lines, "^tick [0-9]+: RES0\\.INSTANCE0\\.DISABLED = FALSE$");
    int stopped = line_index(lines, "^stopped \\(time\\) after [0-9]+ scans \\(tick [0-9]+\\)$");
    // One check against -1 is enough. Each later index must be greater than the one before it, so
    // a missing line, with its -1, fails its own comparison.
    ASSERT_GE(enable, 0) << result.out;
    EXPECT_LT(enable, permit);
    EXPECT_LT(permit, set_a);
    EXPECT_LT(set_a, started);
    EXPECT_LT(started, latch) << result.out;
    EXPECT_LT(started, disabled) << result.out;
    EXPECT_EQ(stopped, static_cast<int>(lines.size()) - 1) << result.out;
    // Printed when it changes: at most a first FALSE (a scan before the forces took hold), then
    // TRUE for the rest of the run.
    std::vector<std::string> latch_lines = matching(result, "LATCH_OUT = ");
    // Stops the test here when there is no sample, since back() on an empty vector is undefined.
    ASSERT_FALSE(latch_lines.empty());
    EXPECT_LE(latch_lines.size(), 2u) << result.out;
    EXPECT_NE(latch_lines.back().find("= TRUE"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(Host, JsonLinesParseAndCarryTheirFields) {
    TempDirectory directory("json");
    Result result =
        run(with(kLatchForces, {"--watch", "all", "--seconds", "1", "--json"}), directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, int> events;
    // A first sample may still be FALSE, so the output has to be seen TRUE once, not in each
    // sample.
    bool latch_true = false;
    for (const std::string& line : result.lines()) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        // Must come before the lookups by key: a line that failed to parse is no object, and
        // indexing it with a string would throw.
        ASSERT_TRUE(object.is_object()) << "not a JSON object: " << line;
        // Flat but for the start's list of source files.
        ASSERT_TRUE(std::all_of(object.items().begin(), object.items().end(),
                                [&](const auto& item) {
                                    return item.value().is_primitive() ||
                                           (object["event"] == "start" && item.key() == "sources" &&
                                            item.value().is_array());
                                }))
            << "not a flat object: " << line;
        ASSERT_TRUE(object["event"].is_string()) << line;
        const std::string event = object["event"];
        ++events[event];
        if (event == "sample") {
            for (const char* key : {"tick", "number"})
                EXPECT_TRUE(object[key].is_number()) << line;
            EXPECT_EQ(object["type"], "BOOL") << line;
            EXPECT_TRUE(object["value"].is_boolean()) << line;
            // value() with a default turns a missing name into a failed comparison with the line
            // printed, where a plain conversion would throw. A result of 0 from rfind means that
            // the name starts with the prefix.
            EXPECT_EQ(object.value("name", "").rfind("RES0.INSTANCE0.", 0), 0u) << line;
            if (object["name"] == "RES0.INSTANCE0.LATCH_OUT") {
                EXPECT_EQ(object["number"], 5);
                latch_true = latch_true || object["value"] == true;
            }
        } else if (event == "force") {
            EXPECT_EQ(object["value"], true) << line;
        } else if (event == "start") {
            EXPECT_EQ(object["variables"], 9) << line;
            // The 20 ms base tick in nanoseconds.
            EXPECT_EQ(object["tick_ns"], 20000000) << line;
            EXPECT_TRUE(object["module"].is_string()) << line;
        } else if (event == "stop") {
            EXPECT_EQ(object["reason"], "time") << line;
            EXPECT_TRUE(object["scans"].is_number()) << line;
        }
    }
    EXPECT_TRUE(latch_true) << result.out;
    EXPECT_EQ(events["force"], 3);
    EXPECT_EQ(events["watch"], 9);
    EXPECT_EQ(events["start"], 1);
    EXPECT_EQ(events["stop"], 1);
    // A lower bound, because a variable is sampled again when it changes and how often that is
    // seen depends on timing.
    EXPECT_GE(events["sample"], 9);  // every variable once at least
}

TEST(Host, ConsoleScriptedThroughAPipe) {
    TempDirectory directory("console");
    Process plc({"--console", "--seconds", "120"}, directory.path(), true);
    // The whole script goes into the pipe at once. The waits on LATCH_OUT make the later commands
    // follow the program's state, so the test needs no sleeps of its own.
    plc.write_input(
        "watch LATCH_OUT\n"
        "force ENABLE TRUE\n"
        "force PERMIT TRUE\n"
        "force SET_A TRUE\n"
        "wait LATCH_OUT TRUE\n"
        "release\n"
        "wait 5\n"
        "no such command\n"
        "force NOPE TRUE\n"
        "force RESET TRUE\n"
        "wait LATCH_OUT FALSE\n"
        "log 2 written from the console\n"
        "wait 5\n"
        "stats\n"
        "quit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = result.lines();
    // The watch and the three forces arrive together and apply before the same scan: the first
    // sample already shows the latch set.
    int watch = line_index(lines, "^watch RES0\\.INSTANCE0\\.LATCH_OUT \\(BOOL\\)$");
    // This search and the next three each start at the line found before, so a sample or message
    // from an earlier step cannot stand in for a later one.
    int set = line_index(lines, "^tick [0-9]+: RES0\\.INSTANCE0\\.LATCH_OUT = TRUE$", watch);
    int release = line_index(lines, "^release: .*1 watched again$", set);
    // The released inputs keep their last forced values: the latch holds until RESET.
    int reset = line_index(lines, "^force RES0\\.INSTANCE0\\.RESET = TRUE$", release);
    int cleared = line_index(lines, "^tick [0-9]+: RES0\\.INSTANCE0\\.LATCH_OUT = FALSE$", reset);
    int log =
        line_index(lines, "^log 2 #[0-9]+ tick [0-9]+ [-0-9T:.]+Z: written from the console$");
    // Searched from the cleared latch on, while the log line is searched from the top. The
    // comparisons below then put the log between the two.
    int stats = line_index(lines, "^stats: tick [0-9]+, [0-9]+ scans, [0-9]+ samples", cleared);
    int stopped = line_index(lines, "^stopped \\(quit\\) after");
    ASSERT_GE(watch, 0) << result.out;
    EXPECT_GT(set, watch) << result.out;
    EXPECT_GT(release, set) << result.out;
    EXPECT_GT(reset, release) << result.out;
    EXPECT_GT(cleared, reset) << result.out;
    EXPECT_GT(log, cleared) << result.out;
    EXPECT_GT(stats, log) << result.out;
    EXPECT_EQ(stopped, static_cast<int>(lines.size()) - 1) << result.out;
    // One TRUE and one FALSE. A latch that dropped out when the forces were released would add
    // samples here, even if the searches above still found theirs.
    EXPECT_EQ(matching(result, "LATCH_OUT = ").size(), 2u) << result.out;
    // Errors of the console are reported and the run goes on.
    EXPECT_NE(result.err.find("unknown command 'no such command'"), std::string::npos);
    EXPECT_NE(result.err.find("unknown variable NOPE"), std::string::npos);
}

// The signal to send and the name by which the stop line gives it as the reason.
class StopSignal : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(StopSignal, StopsCleanlyWithExitCodeZero) {
    TempDirectory directory("signal");
    Process plc({"--watch", "ALWAYS_TRUE"}, directory.path());
    // Waits for a sample before sending the signal, so that it reaches a program already scanning
    // and not one still starting up.
    ASSERT_TRUE(plc.wait_for_line("ALWAYS_TRUE = TRUE"));
    plc.signal(GetParam().first);
    Result result = plc.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = result.lines();
    ASSERT_FALSE(lines.empty());
    // Tests the start of the line: rfind from position 0 can match at 0 or not at all. For SIGTERM
    // the line begins "stopped (SIGTERM) after".
    EXPECT_EQ(lines.back().rfind(std::string("stopped (") + GetParam().second + ") after", 0), 0u)
        << result.out;
}

// The signal's name also becomes the test's name, which works because gtest accepts letters and
// digits there.
INSTANTIATE_TEST_SUITE_P(Host, StopSignal,
                         ::testing::Values(std::make_pair(SIGTERM, "SIGTERM"),
                                           std::make_pair(SIGINT, "SIGINT"),
                                           std::make_pair(SIGHUP, "SIGHUP")),
                         [](const auto& info) { return std::string(info.param.second); });

TEST(Host, SyncSourceCalibratesThenAligns) {
    TempDirectory directory("sync");
    Process plc({"--sync-period-ms", "50", "--sync-phase", "50", "--console", "--seconds", "120"},
                directory.path(), true);
    // The script is sent after the calibration, so its ten scans fall into the aligned part of the
    // run. At 20 ms each they last about 200 ms, time for some four events at 50 ms.
    ASSERT_TRUE(plc.wait_for_line("^sync: calibrated; aligning every 50 ms$"));
    // The scans go on after the alignment.
    plc.write_input("wait 10\nstats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(matching(result, "^sync: 10 calibration events every 50 ms, then alignment at 50 % ")
                  .size(),
              1u)
        << result.out;
    std::vector<std::string> stats = matching(result, "^stats: ");
    ASSERT_EQ(stats.size(), 1u) << result.out;
    std::smatch events;
    ASSERT_TRUE(std::regex_search(stats[0], events, std::regex("([0-9]+) sync events")));
    // Ten events go into the calibration, so the eleventh is the first that can align.
    EXPECT_GE(std::stoi(events[1]), 11);
}

// An event at the start of the tick (phase 0), every base tick or a little more: the scans keep
// step with the events. (Ten calibration events at the base tick may measure 0.1 ms short of it on
// the wall clock's milliseconds; each tick then spans two events, so half as many scans.)
TEST(Host, SyncAtTheStartOfTheTickKeepsTheScansGoing) {
    // `least` is the smallest number of scans accepted per event. At 21 ms nearly one scan per
    // event is wanted; at 20 ms 0.4 leaves room for ticks that span two events.
    for (auto [period, least] : {std::pair{"21", 0.8}, std::pair{"20", 0.4}}) {
        SCOPED_TRACE(period);
        TempDirectory directory("sync-start");
        Process plc({"--sync-period-ms", period, "--console", "--no-python", "--seconds", "120"},
                    directory.path(), true);
        ASSERT_TRUE(plc.wait_for_line("^sync: calibrated; aligning every"));
        plc.write_input("stats\n");
        // In 1500 ms about 75 events arrive at 20 ms, so 30 to 92 scans pass. At 21 ms there are
        // about 71 events, and at least 57 scans are needed.
        std::this_thread::sleep_for(1500ms);
        plc.write_input("stats\nquit\n");
        Result result = plc.finish();
        ASSERT_EQ(result.exit_code, 0) << result.err;
        std::vector<std::string> stats = matching(result, "^stats: ");
        ASSERT_EQ(stats.size(), 2u) << result.out;
        std::smatch first;
        std::smatch second;
        // The blank before the second number matters: without it the greedy .* would swallow all
        // but the last digit of the count.
        std::regex counts(", ([0-9]+) scans, .* ([0-9]+) sync events");
        ASSERT_TRUE(std::regex_search(stats[0], first, counts)) << stats[0];
        ASSERT_TRUE(std::regex_search(stats[1], second, counts)) << stats[1];
        // The difference of the two stats leaves out the start and the calibration, when the scans
        // were not yet aligned.
        double scans = std::stod(second[1]) - std::stod(first[1]);
        double events = std::stod(second[2]) - std::stod(first[2]);
        // Guards the two ratios below. With no events at all, zero scans would pass both of them.
        ASSERT_GT(events, 20) << result.out;
        EXPECT_GE(scans, least * events) << stats[0] << "\n" << stats[1];
        EXPECT_LE(scans, 1.2 * events + 2) << stats[0] << "\n" << stats[1];
    }
}

// The priority after '=' or as the next word, when that is a number.
TEST(Host, RealtimeSaysWhetherTheSystemAllowedIt) {
    // The second case gives the priority as a separate word, followed by another option. It has to
    // be taken as the value of --realtime and not as an argument by itself.
    for (const auto& [args, priority] :
         {std::pair<std::vector<std::string>, std::string>{{"--realtime=5"}, "5"},
          {{"--realtime", "30"}, "30"}}) {
        SCOPED_TRACE(priority);
        TempDirectory directory("realtime");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--seconds", "0.5"});
        Result result = run(all, directory.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // Shared by both outcomes, since whether memory could be locked is reported apart from the
        // scheduling. The parentheses make the final $ hold for either alternative.
        const std::string memory = "; (memory not locked \\(.+\\)|[0-9]+ kB of memory locked.*)$";
        bool raised =
            !matching(result, "^realtime: the PLC thread runs under SCHED_FIFO at priority " +
                                  priority + memory)
                 .empty();
        bool refused = !matching(result,
                                 "^realtime: not available \\(.+\\); the PLC thread runs at "
                                 "normal priority" +
                                     memory)
                            .empty();
        // Exactly one of the two messages must appear. Which one depends on the system's rights,
        // so the test accepts both and checks that the program says which it got.
        EXPECT_TRUE(raised != refused) << result.out;
        if (refused) {
            // A refusal is also a warning on the error output, yet the exit code checked above
            // stays 0: the run goes on at normal priority.
            EXPECT_NE(result.err.find("does not allow SCHED_FIFO priority " + priority),
                      std::string::npos);
        }
    }
}

// Memory locking of the real-time mode, in a child whose right to lock memory the case sets.
// Exit status 125: the case cannot be set up here.
void no_lock_rights() {
    // The soft and the hard limit are both set to 64 KiB, so the program cannot raise the soft one
    // again without privilege.
    rlimit limit{64 * 1024, 64 * 1024};
    // _exit rather than exit: the child is a copy of the test process, and exit would run that
    // copy's exit handlers and flush its buffered output a second time.
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(125);
    ::prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);  // root: the exec then leaves it out
}
void large_finite_lock_limit() {
    // The limit is 4 GiB, large but not RLIM_INFINITY. The type in rlim_t{4} matters, as 4 << 30
    // does not fit into a 32-bit int.
    rlimit limit{rlim_t{4} << 30, rlim_t{4} << 30};
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(125);  // raising needs privilege
    ::prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
}

// The sanitizers' mlockall succeeds and locks nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMlockallLocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is tested in an #if of its own. A preprocessor that does not know it could not
// parse the call, not even behind a defined() in the same condition.
constexpr bool kMlockallLocks = false;
#else
constexpr bool kMlockallLocks = true;
#endif
#else
constexpr bool kMlockallLocks = true;
#endif

// True when the soft limit is infinite or the process holds CAP_IPC_LOCK, either of which lets it
// lock any amount. It looks at the test process, whose rights a child started without a setup
// inherits.
bool may_lock_without_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
    // CapEff is a mask in hexadecimal with one bit per capability. CAP_IPC_LOCK is bit 14, so a
    // mask of 4000 shifted right by 14 leaves 1. Seven characters are cut off for "CapEff:", and
    // stoull skips the tab after it. If the file cannot be opened, the loop does not run and the
    // answer is false.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> CAP_IPC_LOCK & 1) != 0;
    }
    return false;
}

// Minor page faults of the child's thread that runs under SCHED_FIFO, or -1 when none does.
long fifo_thread_faults(pid_t pid) {
    // Each thread of the process has a directory of its own here, with a stat file of the same
    // form as the process's.
    std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With an error code, a process that is already gone gives an empty iteration and so -1, not
    // an exception.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "stat");
        // The thread's name stands in parentheses and may itself hold blanks or a parenthesis, so
        // the fields are counted from the last ')' and not from the start.
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis, from field 3 (state) on.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        // The two placeholders stand for the fields cut off, so that an index is the documented
        // field number less one: field 10, minflt, is field[9], and field 41, the policy, is
        // field[40]. Without them both lookups would be off by two.
        std::vector<std::string> field{"pid", "comm"};
        for (std::string value; fields >> value;)
            field.push_back(value);
        // The size is checked first, as a short line has no policy field. Policy 1 is SCHED_FIFO,
        // which tells the PLC thread from the others.
        if (field.size() > 40 && field[40] == "1") return std::stol(field[9]);  // policy, minflt
    }
    return -1;
}

TEST(Host, RealtimeWithMemoryLockedThePlcThreadTakesNoPageFault) {
    if (!kMlockallLocks) GTEST_SKIP() << "mlockall locks nothing in this build";
    if (!may_lock_without_limit()) GTEST_SKIP() << "this process may not lock memory at will";
    TempDirectory directory("realtime_faults");
    Process plc_run({"--realtime=5", "--seconds", "1.5", "--watch", "all"}, directory.path());
    // The realtime line says that scheduling and locking have been settled. The pause after it
    // gives the PLC thread time to scan before its faults are read.
    ASSERT_TRUE(plc_run.wait_for_line("^realtime: "));
    std::this_thread::sleep_for(500ms);  // some 25 scans, each one sampled by the watcher
    // Read while the program still runs, because its entries under /proc vanish when it has ended.
    long faults = fifo_thread_faults(plc_run.pid());
    Result result = plc_run.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Placed after finish() and the exit code, so that a run without SCHED_FIFO is still checked
    // to end well before the case is skipped.
    if (faults < 0) GTEST_SKIP() << "SCHED_FIFO refused: the PLC thread cannot be told apart";
    // The $ is part of the check: the line has to end here, while the pattern of the test before
    // also accepts more text after "locked".
    ASSERT_EQ(matching(result, "kB of memory locked$").size(), 1u) << result.out;
    // The counter runs from the thread's start, so zero covers its first scans too and not just
    // the half second of the pause.
    EXPECT_EQ(faults, 0);
}

// One case each, so that a case the system cannot set up is skipped by itself, as a skip.
struct LockCase {
    // Becomes the test's name, so it has to be made of letters, digits or underscores.
    const char* name;
    // Changes the limits and capabilities of the child before the program starts there. nullptr
    // leaves them as inherited.
    void (*setup)();
    const char* lock;  // the memory_lock expected; nullptr: as this system allows
};

class RealtimeMemory : public ::testing::TestWithParam<LockCase> {};

TEST_P(RealtimeMemory, LocksMemoryOrSaysWhyNot) {
    if (!kMlockallLocks) GTEST_SKIP() << "mlockall locks nothing in this build";
    const LockCase& c = GetParam();
    TempDirectory directory("realtime_memory");
    Result result = Process({"--realtime=5", "--seconds", "0.5", "--json"}, directory.path(), false,
                            {}, 0, false, false, c.setup)
                        .finish();
    // Has to come before the check for 0, or a case that cannot be set up would count as a
    // failure. 125 is the status with which the setup functions give up.
    if (result.exit_code == 125) GTEST_SKIP() << "the lock rights of this case cannot be set here";
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Both stay null until their event is seen, so the is_object() check after the loop also
    // catches an event that never came.
    nlohmann::json event, stop;
    for (const std::string& line : result.lines()) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << line;
        if (object["event"] == "realtime") event = object;
        if (object["event"] == "stop") stop = object;
    }
    ASSERT_TRUE(event.is_object() && stop.is_object()) << result.out;
    EXPECT_GT(stop["scans"].get<uint32_t>(), 0u) << "the run goes on unlocked";
    std::string lock = event["memory_lock"];
    uint64_t locked_kb = event["locked_kb"];
    // A case with a setup knows its outcome. For AsTheyAre it is known only when locking is
    // unlimited; otherwise just the agreement of the fields below is checked.
    if (c.lock != nullptr) {
        EXPECT_EQ(lock, c.lock) << result.out;
    } else if (may_lock_without_limit()) {
        EXPECT_EQ(lock, "all") << result.out;
    }
    // Without a lock the size must be 0, and the reason must name both the failed call and the
    // limit. The error output has to repeat the same reason word for word.
    if (lock == "none") {
        std::string reason = event["memory_reason"];
        EXPECT_EQ(locked_kb, 0u);
        EXPECT_NE(reason.find("mlockall: "), std::string::npos) << reason;
        EXPECT_NE(reason.find("RLIMIT_MEMLOCK"), std::string::npos) << reason;
        EXPECT_NE(result.err.find("--realtime: cannot lock memory (" + reason + ")"),
                  std::string::npos)
            << result.err;
    } else {
        // Reached for "all" and for "current": something was locked, and a reason would contradict
        // that.
        EXPECT_GT(locked_kb, 0u);
        EXPECT_FALSE(event.contains("memory_reason")) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Host, RealtimeMemory,
    ::testing::Values(LockCase{"AsTheyAre", nullptr, nullptr},
                      LockCase{"NoLockRights", no_lock_rights, "none"},
                      LockCase{"LargeFiniteLimit", large_finite_lock_limit, "current"}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The console's part comes from its table, and is checked against it (commands_test.cpp).
TEST(Host, HelpDocumentsTheOptions) {
    Result result = run({"--help"});
    ASSERT_EQ(result.exit_code, 0);
    // The last entry begins with a line break, so the console's heading has to start a line. The
    // option --console alone does not satisfy it.
    for (const char* text : {"--module PATH",
                             "--vars PATH",
                             "--plc-id HEX",
                             "--seconds N",
                             "--watch NAME",
                             "--force NAME=VALUE",
                             "--console",
                             "--no-console",
                             "--json",
                             "--no-python",
                             "--sync-period-ms N",
                             "--sync-phase P",
                             "--realtime [PRIO]",
                             "--http [ADDR:]PORT",
                             "--http-token-file PATH",
                             "--http-allow-python-code",
                             "--modbus [ADDR:]PORT",
                             "--modbus-allow CIDR",
                             "--modbus-map FILE",
                             "--io FILE",
                             "\nConsole (with --console"}) {
        // EXPECT in a loop goes on after a miss, so one run names each option that the help lacks.
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace host_test
