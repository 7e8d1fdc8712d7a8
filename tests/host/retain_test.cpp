// Retained variables through the host: two runs of plc-run in one directory with the retain
// probe; what the first run leaves, the second starts with.
#include <gtest/gtest.h>

#include "tests/host/process.h"

namespace host_test {
namespace {

uint64_t number_after(const std::string& line, const std::string& marker) {
    return std::stoull(line.substr(line.find(marker) + marker.size()));
}

TEST(HostRetain, ValuesKeptAcrossTwoRunsInTheSameDirectory) {
    TempDirectory directory("retain");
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
    uint64_t last = number_after(counted.back(), " = ");

    Result second =
        run({"--module", RETAIN_PROBE, "--watch", "all", "--seconds", "1"}, directory.path());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(matching(second, "RETAIN memory invalid").empty()) << second.out;
    EXPECT_EQ(matching(second, "^tick [0-9]+: RES0\\.INSTANCE0\\.SETPOINT = -1234$").size(), 1u)
        << second.out;
    EXPECT_EQ(
        matching(second, "^tick [0-9]+: RES0\\.INSTANCE0\\.LABEL = 'kept across runs'$").size(), 1u)
        << second.out;
    // The counter goes on from where the final scan of the first run left it.
    std::vector<std::string> resumed = matching(second, "RES0\\.INSTANCE0\\.COUNTER = ");
    ASSERT_FALSE(resumed.empty()) << second.out;
    EXPECT_GT(number_after(resumed.front(), " = "), last);
}

}  // namespace
}  // namespace host_test
