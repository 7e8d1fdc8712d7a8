// The console's lines on their own: split wherever the chunks of input end, and bounded.
#include <gtest/gtest.h>

#include "host/line_reader.h"

namespace host {
namespace {

TEST(HostLineReader, LinesWhereverTheChunksEnd) {
    LineReader reader;
    std::vector<std::string> lines;
    EXPECT_EQ(reader.feed("force A", lines), 0u);
    EXPECT_EQ(reader.feed(" TRUE\nwa", lines), 0u);
    EXPECT_EQ(reader.feed("it 5\n\nstats\nqu", lines), 0u);
    reader.finish(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"force A TRUE", "wait 5", "", "stats", "qu"}));
}

TEST(HostLineReader, ALineBeyondTheBoundIsRefusedOnceAndDroppedToItsEnd) {
    const size_t bound = LineReader::kLongestLine;
    LineReader reader;
    std::vector<std::string> lines;
    EXPECT_EQ(reader.feed(std::string(bound, 'a') + "\n", lines), 0u);  // at the bound: kept
    // One byte more, in pieces: refused when it grows beyond, not again for the rest of it.
    EXPECT_EQ(reader.feed(std::string(bound, 'b'), lines), 0u);
    EXPECT_EQ(reader.feed("b", lines), 1u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(reader.feed(std::string(bound, 'b'), lines), 0u);
    EXPECT_EQ(reader.feed("b\nnext\n" + std::string(bound + 1, 'c') + "\nlast", lines), 1u);
    reader.finish(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(bound, 'a'));
    EXPECT_EQ(lines[1], "next");
    EXPECT_EQ(lines[2], "last");
}

}  // namespace
}  // namespace host
