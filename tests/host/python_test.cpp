// The Python worker end to end: the probe module's PYTHON_EVAL instance, driven by forcing its
// SCRIPT and pulsing SUBMIT from the console, gets its replies from the embedded interpreter.
#include <gtest/gtest.h>

#include "tests/host/process.h"

namespace host_test {
namespace {

// One request: the script, then a rising edge of SUBMIT; waits for DONE and takes SUBMIT back.
std::string request(const std::string& script) {
    return "force SCRIPT " + script +
           "\n"
           "force SUBMIT TRUE\n"
           "wait DONE TRUE\n"
           "force SUBMIT FALSE\n"
           "wait DONE FALSE\n";
}

TEST(HostPython, RepliesOfExpressionsStatementsAndExceptionsInOneNamespace) {
    TempDirectory directory("python");
    Process plc({"--module", PYTHON_PROBE, "--console", "--seconds", "120"}, directory.path(),
                true);
    plc.write_input("watch REPLY\n" + request("6*7") + request("x = 5") + request("1/0") +
                    request("x + 1") + "quit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
    EXPECT_EQ(result.err, "");

    // REPLY as the watcher printed it, change by change: empty at the start, then every reply.
    std::vector<std::string> replies;
    for (const std::string& line : matching(result, "RES0\\.INSTANCE0\\.PY0\\.REPLY = "))
        replies.push_back(line.substr(line.find(" = ") + 3));
    EXPECT_EQ(replies, (std::vector<std::string>{"''", "'42'", "''",
                                                 "'ZeroDivisionError: division by zero'", "'6'"}))
        << result.out;

    // The worker's own account of each request.
    EXPECT_EQ(matching(result, "^python: ").size(), 5u) << result.out;  // ready + 4 requests
    for (const char* line : {"^python: \"6\\*7\" -> \"42\"$", "^python: \"x = 5\" -> \"\"$",
                             "^python: \"1/0\" -> \"ZeroDivisionError: division by zero\"$",
                             "^python: \"x \\+ 1\" -> \"6\"$"}) {
        EXPECT_EQ(matching(result, line).size(), 1u) << line << "\n" << result.out;
    }
}

TEST(HostPython, AStopInterruptsAnEvaluationThatNeverEnds) {
    TempDirectory directory("python-loop");
    Process plc({"--module", PYTHON_PROBE, "--console", "--seconds", "120"}, directory.path(),
                true);
    plc.write_input(
        "force SCRIPT while True: pass\n"
        "force SUBMIT TRUE\n"
        "wait 50\n"
        "quit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(matching(result, "^python: \"while True: pass\" -> \"KeyboardInterrupt\"$").size(),
              1u)
        << result.out;
    EXPECT_EQ(matching(result, "^stopped \\(quit\\)").size(), 1u) << result.out;
}

TEST(HostPython, WithoutPythonRequestsStayUnanswered) {
    TempDirectory directory("no-python");
    Process plc({"--module", PYTHON_PROBE, "--no-python", "--console", "--seconds", "120"},
                directory.path(), true);
    plc.write_input(
        "watch DONE\n"
        "force SCRIPT 6*7\n"
        "force SUBMIT TRUE\n"
        "wait 25\n"
        "quit\n");
    Result result = plc.finish();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(matching(result, "^python: ").empty()) << result.out;
    EXPECT_TRUE(matching(result, "DONE = TRUE").empty()) << result.out;
}

}  // namespace
}  // namespace host_test
