// What a module prints on standard output reaches the user as it was printed, and with --json as
// module_output events, so that every line of the stream stays a JSON object: the lines of the
// output probe's start, one without its newline, and the runtime's report of a start that failed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/output_probe.h"
#include "tests/host/process.h"

namespace host_test {
namespace {

// Every line of standard output as a JSON object; a test failure for a line that is none.
std::vector<nlohmann::json> json_lines(const Result& result) {
    std::vector<nlohmann::json> objects;
    for (const std::string& line : result.lines()) {
        nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        objects.push_back(object);
    }
    return objects;
}

// A text of the JSON stream: a string, or the array of the bytes of one that is not UTF-8.
std::string text_of(const nlohmann::json& text) {
    if (text.is_string()) return text.get<std::string>();
    std::string bytes;
    for (const nlohmann::json& byte : text)
        bytes += static_cast<char>(byte.get<int>());
    return bytes;
}

// The texts of the module_output events, in order.
std::vector<std::string> module_output(const std::vector<nlohmann::json>& objects) {
    std::vector<std::string> texts;
    for (const nlohmann::json& object : objects) {
        if (object.value("event", "") != "module_output") continue;
        EXPECT_EQ(object.value("stream", ""), "stdout") << object;
        texts.push_back(text_of(object["text"]));
    }
    return texts;
}

TEST(HostModuleOutput, PrintedAsItWasInText) {
    TempDirectory directory("module-output");
    Result result = run({"--module", OUTPUT_PROBE, "--seconds", "0.5"}, directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = result.lines();
    EXPECT_EQ(matching(result, std::string("^") + OUTPUT_PROBE_LINE + "$").size(), 1u)
        << result.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OUTPUT_PROBE_ODD_LINE), 1) << result.out;
    // The line without a newline comes out when the run puts standard output back, before the
    // stop, which stays the last line.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], OUTPUT_PROBE_LAST_WORDS) << result.out;
    EXPECT_EQ(lines.back().rfind("stopped (time) after ", 0), 0u) << result.out;
    // Standard error is the module's and plc-run's own, untouched.
    EXPECT_EQ(result.err, std::string(OUTPUT_PROBE_ERROR_LINE) + "\n");
}

TEST(HostModuleOutput, EventsOfTheJsonStream) {
    TempDirectory directory("module-output-json");
    Result result = run({"--module", OUTPUT_PROBE, "--seconds", "0.5", "--json"}, directory.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<nlohmann::json> objects = json_lines(result);
    // The line with a byte outside UTF-8 comes as the array of its bytes, the others as strings.
    EXPECT_EQ(module_output(objects),
              (std::vector<std::string>{OUTPUT_PROBE_LINE, OUTPUT_PROBE_ODD_LINE,
                                        OUTPUT_PROBE_LAST_WORDS}))
        << result.out;
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().value("event", ""), "stop") << result.out;
}

class FailedStart : public ::testing::TestWithParam<bool> {};

TEST_P(FailedStart, TheModulesReportReachesStandardOutput) {
    bool json = GetParam();
    TempDirectory directory("failed-start");
    std::vector<std::string> args = {"--module", OUTPUT_PROBE, "--seconds", "0.5"};
    if (json) args.push_back("--json");
    Result result = Process(args, directory.path(), false, {"OUTPUT_PROBE_FAIL_START=1"}).finish();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "plc-run: startPLC failed: the module did not start\n");
    std::vector<std::string> printed = result.lines();
    if (json) printed = module_output(json_lines(result));
    ASSERT_EQ(result.lines().size(), 1u) << result.out;
    ASSERT_EQ(printed.size(), 1u) << result.out;
    EXPECT_TRUE(std::regex_match(printed[0],
                                 std::regex("startPLC CreateSemaphore debug_sem error: [0-9]+")))
        << printed[0];
}

INSTANTIATE_TEST_SUITE_P(Host, FailedStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Json" : "Text"; });

}  // namespace
}  // namespace host_test
