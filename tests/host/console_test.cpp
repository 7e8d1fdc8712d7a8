// The console's bounds: a line too long is refused and the rest goes on; a line that fits no form
// of its command is refused; commands that arrive together apply before the same scan; a quit or
// Ctrl-C ends a wait; the end of input quits on a terminal and leaves the run going on a pipe;
// typed at a terminal, lines are edited and remembered.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <csignal>

#include "tests/host/process.h"

namespace host_test {
namespace {

const std::vector<std::string> kConsole = {"--console", "--no-python", "--seconds", "120"};

uint64_t scans_in(const std::string& stats) {
    std::smatch scans;
    EXPECT_TRUE(std::regex_search(stats, scans, std::regex(", ([0-9]+) scans,"))) << stats;
    return scans.empty() ? 0 : std::stoull(scans[1]);
}

TEST(HostConsole, ALineTooLongIsRefusedAndTheNextCommandsRun) {
    TempDirectory directory("console-long");
    Process plc(kConsole, directory.path(), true);
    plc.write_input(std::string(20 * 1024 * 1024, 'x'));  // 20 MiB without a newline
    plc.write_input("\nforce ENABLE TRUE\n" + std::string(65537, 'y') + "\nstats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err.substr(0, 1000);
    std::string refusal =
        "plc-run: console: a line longer than 65536 bytes is refused (up to its end)\n";
    EXPECT_EQ(result.err, refusal + refusal);
    EXPECT_EQ(matching(result, "^force RES0\\.INSTANCE0\\.ENABLE = TRUE$").size(), 1u)
        << result.out;
    EXPECT_EQ(matching(result, "^stats: ").size(), 1u) << result.out;
    EXPECT_EQ(matching(result, "^stopped \\(quit\\)").size(), 1u) << result.out;
}

TEST(HostConsole, CommandsThatArriveTogetherApplyBeforeTheSameScan) {
    constexpr int kForces = 20000;
    TempDirectory directory("console-batch");
    Process plc(kConsole, directory.path(), true);
    std::string script = "stats\n";
    for (int i = 0; i < kForces; ++i)
        script += i % 2 == 0 ? "force ENABLE TRUE\n" : "force ENABLE FALSE\n";
    plc.write_input(script + "stats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(matching(result, "^force RES0\\.INSTANCE0\\.ENABLE = ").size(),
              static_cast<size_t>(kForces));
    std::vector<std::string> stats = matching(result, "^stats: ");
    ASSERT_EQ(stats.size(), 2u) << result.out.substr(0, 2000);
    // Applied together, not one a scan: the scans that pass are those that writing 20,000 lines
    // takes (a few dozen under a sanitizer), far from 20,000.
    EXPECT_LT(scans_in(stats[1]) - scans_in(stats[0]), static_cast<uint64_t>(kForces / 10))
        << stats[0] << "\n"
        << stats[1];
}

// A wait that a quit typed meanwhile or Ctrl-C ends; without that it would last for hours.
TEST(HostConsole, AQuitOrCtrlCEndsAWait) {
    struct Case {
        const char* wait;
        bool by_signal;
        const char* reason;
    } cases[] = {
        {"wait 1000000", false, "quit"},
        {"wait LATCH_OUT TRUE", false, "quit"},  // never: the latch's inputs are FALSE
        {"wait 1000000", true, "SIGINT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        TempDirectory directory("console-wait");
        Process plc(kConsole, directory.path(), true);
        plc.write_input("watch ALWAYS_TRUE\n" + std::string(c.wait) + "\n");
        ASSERT_TRUE(plc.wait_for_line("^watch RES0\\.INSTANCE0\\.ALWAYS_TRUE "));
        if (c.by_signal) {
            plc.signal(SIGINT);  // ends the run wherever the console is
        } else {
            // A quit that comes before the wait has begun waits behind it; one that comes while
            // it runs ends it. Each later quit comes while it runs, until one ends it.
            do {
                plc.write_input("quit\n");
            } while (!plc.wait_for_line("^stopped ", 200ms));
        }
        Result result = plc.finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(matching(result, std::string("^stopped \\(") + c.reason + "\\) after ").size(),
                  1u)
            << result.out;
    }
}

// One rule for every command: a line that fits none of its forms is refused, whatever is missing
// or too many, and changes nothing; the run goes on. A bare number is never the name of `wait
// NAME VALUE`, and an empty STRING is forced as ''.
TEST(HostConsole, ALineMustFitAFormOfItsCommand) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"wait 2 3",
         "'wait 2 3': wait N takes one number of scans, and wait NAME VALUE a variable's path, a "
         "unique end of it or its address, not its number"},
        {"quit extra", "'quit extra': quit takes no arguments"},
        {"exit now", "'exit now': quit takes no arguments"},
        {"help me", "'help me': help takes no arguments"},
        {"stats foo", "'stats foo': stats takes no arguments or reset"},
        {"force LABEL", "'force LABEL': force takes NAME VALUE"},
        {"watch LABEL FLAG", "'watch LABEL FLAG': watch takes NAME|all"},
        {"unwatch", "'unwatch': unwatch takes NAME"},
        {"release now later", "'release now later': release takes no arguments or NAME"},
        {"set LABEL", "'set LABEL': set takes NAME VALUE"},
        {"forces all", "'forces all': forces takes no arguments"},
        {"log 2", "'log 2': log takes no arguments or LEVEL TEXT"},
        {"wait", "'wait': wait takes N or NAME VALUE"},
        {"frobnicate", "unknown command 'frobnicate' (try help)"},
    };
    std::string script;
    std::string refusals;
    for (const Case& c : cases) {
        script += std::string(c.line) + "\n";
        refusals += std::string("plc-run: console: ") + c.error + "\n";
    }
    TempDirectory directory("console-forms");
    Process plc(
        {"--virtual", "--console", "--no-python", "--module", RETAIN_PROBE, "--watch", "LABEL"},
        directory.path(), true);
    plc.write_input(script + "force LABEL ''\nwait 1\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, refusals);
    EXPECT_EQ(matching(result, "^force ").size(), 1u) << result.out;
    EXPECT_EQ(matching(result, "^force RES0\\.INSTANCE0\\.LABEL = ''$").size(), 1u) << result.out;
    EXPECT_TRUE(matching(result, "^(stats: |Console |held log |log 2 )").empty()) << result.out;
    EXPECT_EQ(result.lines().back(),
              "stopped (quit) after 2 scans (tick 2), virtual time 2024-01-01T00:00:00.020Z");
}

TEST(HostConsole, QueuedBehindAWaitAQuitComesAfterIt) {
    TempDirectory directory("console-queued");
    Process plc(kConsole, directory.path(), true);
    plc.write_input("stats\nwait 25\nstats\nquit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> stats = matching(result, "^stats: ");
    ASSERT_EQ(stats.size(), 2u) << result.out;
    EXPECT_GE(scans_in(stats[1]) - scans_in(stats[0]), 25u);
}

TEST(HostConsole, TheEndOfInputQuitsOnATerminalAndNotOnAPipe) {
    {
        TempDirectory directory("console-terminal");
        // No --console: a terminal on standard input starts the console by itself.
        Process plc({"--no-python", "--seconds", "120"}, directory.path(), true, {}, 0, true);
        plc.write_input("watch ALWAYS_TRUE\n");
        ASSERT_TRUE(plc.wait_for_line("^tick [0-9]+: RES0\\.INSTANCE0\\.ALWAYS_TRUE = TRUE$"));
        plc.write_input("\x04");  // Ctrl-D
        Result result = plc.finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(matching(result, "^stopped \\(quit\\) after ").size(), 1u) << result.out;
    }
    {
        TempDirectory directory("console-pipe");
        Process plc({"--console", "--no-python", "--seconds", "1"}, directory.path(), true);
        plc.write_input("watch ALWAYS_TRUE\n");
        plc.close_input();
        Result result = plc.finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(matching(result, "^tick [0-9]+: RES0\\.INSTANCE0\\.ALWAYS_TRUE = TRUE$").size(),
                  1u)
            << result.out;
        EXPECT_EQ(matching(result, "^stopped \\(time\\) after ").size(), 1u) << result.out;
    }
}

// plc-run with a terminal for its input and output, as a user at it sees it.
class Terminal {
  public:
    explicit Terminal(const std::filesystem::path& directory) {
        std::vector<std::string> args = {PLC_RUN, "--no-python", "--seconds", "120"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string where = directory.string();
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // Arrows as an xterm sends them, whatever the test's own terminal is.
            if (::chdir(where.c_str()) != 0 || ::setenv("TERM", "xterm", 1) != 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads what is shown until `text` has been shown `times` times in all (or the time is up).
    bool shown(const std::string& text, size_t times = 1) {
        auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
        while (count(text) < times && std::chrono::steady_clock::now() < deadline) {
            pollfd there = {master_, POLLIN, 0};
            if (::poll(&there, 1, 100) != 1) continue;
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;  // the child has gone
            shown_.append(buffer, static_cast<size_t>(n));
        }
        return count(text) >= times;
    }
    size_t count(const std::string& text) const {
        size_t found = 0;
        for (size_t at = shown_.find(text); at != std::string::npos; at = shown_.find(text, at + 1))
            ++found;
        return found;
    }
    int exit_code() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int master() const { return master_; }
    const std::string& all() const { return shown_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string shown_;
};

TEST(HostConsole, LinesTypedAtATerminalAreEditedAndRemembered) {
    TempDirectory directory("console-editing");
    Terminal terminal(directory.path());
    ASSERT_TRUE(terminal.shown("started ")) << terminal.all();
    terminal.type("statz\x7fs\r");  // a key rubbed out
    ASSERT_TRUE(terminal.shown("stats: tick")) << terminal.all();
    terminal.type("tats\x01s\r");  // Ctrl-A, to the start of the line
    ASSERT_TRUE(terminal.shown("stats: tick", 2)) << terminal.all();
    terminal.type("help\r");
    ASSERT_TRUE(terminal.shown("release NAME")) << terminal.all();
    terminal.type("\x1b[A\x1b[A\r");  // Up twice: the stats before help
    ASSERT_TRUE(terminal.shown("stats: tick", 3)) << terminal.all();
    terminal.type("\x04");  // Ctrl-D on an empty line quits
    ASSERT_TRUE(terminal.shown("stopped (quit) after")) << terminal.all();
    EXPECT_EQ(terminal.exit_code(), 0);
    EXPECT_EQ(terminal.count("unknown command"), 0u) << terminal.all();
    // The terminal is left as it was found: lines, echo.
    termios mode{};
    ASSERT_EQ(::tcgetattr(terminal.master(), &mode), 0);
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
}

}  // namespace
}  // namespace host_test
