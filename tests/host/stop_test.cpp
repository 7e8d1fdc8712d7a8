// Every way a run ends: a reader of standard output that goes away, a second signal during a stop
// that takes long, and Python code that would hold the stop (the module is stopped first, the
// worker interrupted, and plc-run ends within its bound whatever the code does).
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "tests/host/process.h"

namespace host_test {
namespace {

using Clock = std::chrono::steady_clock;

// One request to the probe's PYTHON_EVAL: the script, then SUBMIT's rising edge.
std::string submit(const std::string& script) {
    return "force SCRIPT " + script + "\nforce SUBMIT TRUE\n";
}

std::vector<std::string> python_probe(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--module", PYTHON_PROBE, "--console", "--seconds", "120"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(HostStop, AClosedStandardOutputStopsTheModuleCleanly) {
    TempDirectory directory("epipe");
    // `plc-run --watch COUNTER | head -3`: the counter changes every scan, so lines keep coming.
    Process plc({"--module", RETAIN_PROBE, "--watch", "COUNTER"}, directory.path(), false, {}, 3);
    Result result = plc.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("plc-run: standard output is closed (EPIPE): stopping the module\n"),
              std::string::npos)
        << result.err;
    // The final scan saved the retained values.
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "retain_buffer_file"));
}

// Waits until the file exists, which the Python code of a request makes to say where it is.
bool wait_for_file(const std::filesystem::path& path) {
    auto deadline = Clock::now() + kProcessTimeout;
    while (!std::filesystem::exists(path)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(HostStop, ASignalDuringALongStopEndsTheProcessAtOnce) {
    TempDirectory directory("second-signal");
    Process plc(python_probe(), directory.path(), true);
    // A loop that catches the stop's KeyboardInterrupt: the file "stop" says that the stop
    // is under way, and waits for the request.
    plc.write_input(submit("exec('while 1:\\n try:\\n  open(\"go\",\"w\").close()\\n  while 1: "
                           "pass\\n except BaseException: open(\"stop\",\"w\").close()')") +
                    "wait 25\n");
    ASSERT_TRUE(wait_for_file(directory.path() / "go"));
    plc.signal(SIGTERM);  // the stop waits for the request...
    ASSERT_TRUE(wait_for_file(directory.path() / "stop"));
    plc.signal(SIGINT);  // ...until this
    Result result = plc.finish();
    EXPECT_EQ(result.term_signal, SIGINT) << result.err;
    EXPECT_NE(result.err.find("plc-run: SIGINT during the stop: ending at once"), std::string::npos)
        << result.err;
    EXPECT_TRUE(matching(result, "^stopped ").empty()) << result.out;
}

// What Python code does cannot hold the stop beyond its bound of 2 s: it ends with the usual
// stop line and status, saying what it did not wait for.
TEST(HostStop, PythonCodeCannotHoldTheStop) {
    struct Case {
        const char* script;
        const char* said;  // on standard error
    } cases[] = {
        // Each makes the file "go" once it runs.
        {"import time; open('go', 'w').close(); time.sleep(60)",
         "plc-run: the Python worker did not return within 2 s of the module's stop (a request "
         "still runs): plc-run ends without waiting for it\n"},
        // KeyboardInterrupt is caught and the loop goes on.
        {"exec('open(\"go\",\"w\").close()\\nwhile True:\\n try:\\n  for i in iter(int, 1): "
         "pass\\n except BaseException: pass')",
         "plc-run: the Python worker did not return within 2 s"},
        {"import threading, time; threading.Thread(target=time.sleep, args=(60,), "
         "daemon=False).start(); open('go', 'w').close()",
         "plc-run: 1 Python thread started by the program's requests still runs: plc-run ends "
         "without waiting for it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TempDirectory directory("python-stop");
        Process plc(python_probe(), directory.path(), true);
        plc.write_input(submit(c.script) + "wait 25\n");
        ASSERT_TRUE(wait_for_file(directory.path() / "go"));
        Clock::time_point quit = Clock::now();
        plc.write_input("quit\n");
        Result result = plc.finish();
        double seconds = std::chrono::duration<double>(Clock::now() - quit).count();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        ASSERT_FALSE(result.lines().empty());
        EXPECT_EQ(result.lines().back().rfind("stopped (quit) after ", 0), 0u) << result.out;
        EXPECT_LT(seconds, 30.0);  // far below the request's own minute
    }
}

// A request and an immediate quit, many times: the stop ends promptly, never by the
// bound. (The narrow window in which the worker has taken the request but not yet begun to evaluate
// it is shown exactly by the worker's own test, HostPythonWorker.)
TEST(HostStop, AStopRightAfterARequestNeverWaitsForTheBound) {
    constexpr int kRuns = 30;
    constexpr int kAtOnce = 6;
    for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
        std::vector<std::unique_ptr<TempDirectory>> directories;
        std::vector<std::unique_ptr<Process>> runs;
        for (int i = 0; i < kAtOnce; ++i) {
            directories.push_back(std::make_unique<TempDirectory>("python-race"));
            runs.push_back(
                std::make_unique<Process>(python_probe(), directories.back()->path(), true));
            runs.back()->write_input(submit("while True: pass") + "quit\n");
        }
        for (auto& plc : runs) {
            Result result = plc->finish();
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.err.find("did not return"), std::string::npos) << result.err;
            EXPECT_FALSE(matching(result, "^stopped \\(quit\\) after ").empty()) << result.out;
        }
    }
}

TEST(HostStop, PythonPrintsAreEventsAndItsStandardInputIsEmpty) {
    TempDirectory directory("python-io");
    Process plc(python_probe({"--json"}), directory.path(), true);
    for (const char* script : {"print('printed by Python')", "print('no end', end='')",
                               "import os; os.write(1, b'raw\\n')", "input()"}) {
        plc.write_input(submit(script) + "wait DONE TRUE\nforce SUBMIT FALSE\nwait DONE FALSE\n");
    }
    plc.write_input("quit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> python_output;
    std::vector<std::string> module_output;
    std::vector<std::string> replies;
    for (const std::string& line : result.lines()) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        ASSERT_TRUE(object.is_object()) << "not a JSON object: " << line;
        if (object["event"] == "python_output") python_output.push_back(object["text"]);
        if (object["event"] == "module_output") module_output.push_back(object["text"]);
        if (object["event"] == "python") replies.push_back(object["reply"]);
    }
    EXPECT_EQ(python_output, (std::vector<std::string>{"printed by Python", "no end"}));
    EXPECT_EQ(module_output, std::vector<std::string>{"raw"});
    ASSERT_EQ(replies.size(), 4u) << result.out;
    EXPECT_EQ(replies[3], "EOFError: EOF when reading a line");
}

}  // namespace
}  // namespace host_test
