// STRING values through plc-run: shown as they are when they are valid UTF-8, escaped byte by byte
// when not, in text (IEC $ escapes) and in JSON (the array of the bytes).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/host/process.h"

namespace host_test {
namespace {

TEST(HostText, StringValuesAsUtf8OrEscaped) {
    struct Case {
        const char* force;  // --force LABEL=...
        const char* text;   // the watched value for people
        nlohmann::json json;
    } cases[] = {
        {"caf\xC3\xA9", "'caf\xC3\xA9'", "caf\xC3\xA9"},
        {"'caf$E9'", "'caf$E9'", nlohmann::json::array({99, 97, 102, 233})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force);
        for (bool json : {false, true}) {
            TempDirectory directory("text");
            std::vector<std::string> args = {
                "--module", RETAIN_PROBE, "--force",   std::string("LABEL=") + c.force,
                "--watch",  "LABEL",      "--seconds", "0.5"};
            if (json) args.push_back("--json");
            Result result = run(args, directory.path());
            ASSERT_EQ(result.exit_code, 0) << result.err;
            if (!json) {
                std::string wanted = std::string("RES0.INSTANCE0.LABEL = ") + c.text;
                std::vector<std::string> lines = matching(result, "^tick [0-9]+: ");
                EXPECT_EQ(lines.size(), 1u) << result.out;
                for (const std::string& line : lines)
                    EXPECT_TRUE(line.ends_with(": " + wanted)) << line;
                continue;
            }
            int samples = 0;
            for (const std::string& line : result.lines()) {
                nlohmann::json object = nlohmann::json::parse(line);
                if (object["event"] != "sample" && object["event"] != "force") continue;
                EXPECT_EQ(object["value"], c.json) << line;
                samples += object["event"] == "sample" ? 1 : 0;
            }
            EXPECT_EQ(samples, 1) << result.out;
        }
    }
}

}  // namespace
}  // namespace host_test
