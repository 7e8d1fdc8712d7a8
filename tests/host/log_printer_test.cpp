// The log printer against the log rings, linked in, on the simulated platform: every message once
// and in order, overwritten messages counted as lost, and a reset count.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "host/log_printer.h"
#include "host/output.h"
#include "runtime/plc_main.h"

namespace host {
namespace {

// Wires the real log functions into a ModuleApi and has the printer write to a temporary file,
// which printed() reads back line by line.
class HostLogPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The rings outlive a single test, so without this the numbers would go on from the
        // previous test and the #0 expected below would not hold.
        ResetLogCount();
        api_.GetLogCount = GetLogCount;
        api_.GetLogMessage = GetLogMessage;
        sink_ = std::tmpfile();
        output_ = std::make_unique<Output>(sink_, Format::text);
        printer_ = std::make_unique<LogPrinter>(api_, *output_);
    }
    void TearDown() override {
        // The printer refers to the output, so it goes first, while the stream is still open.
        printer_.reset();
        std::fclose(sink_);
    }
    // The lines printed since the last call.
    std::vector<std::string> printed() {
        std::vector<std::string> lines;
        // The output writes to this same stream, and C asks for a seek between writing and
        // reading. Reading on to the end of the file then lets the next write follow without
        // another seek.
        std::fseek(sink_, read_, SEEK_SET);
        char line[20000];
        while (std::fgets(line, sizeof line, sink_) != nullptr) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        read_ = std::ftell(sink_);
        return lines;
    }
    static void log(uint8_t level, const std::string& text) {
        ASSERT_EQ(LogMessage(level, text.data(), static_cast<uint32_t>(text.size())), 1);
    }

    ModuleApi api_;
    std::FILE* sink_ = nullptr;
    long read_ = 0;
    std::unique_ptr<Output> output_;
    std::unique_ptr<LogPrinter> printer_;
};

TEST_F(HostLogPrinter, PrintsEveryNewMessageOnceInOrder) {
    log(2, "first");
    log(0, "zero");
    // The 14 characters and their terminating zero make 15; the text is expected back without the
    // zero.
    log(2, std::string("with zero byte", 15));  // the module's own texts end with one
    log(3, "");
    printer_->poll(false);
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 4u);
    std::regex stamp(
        "^log ([0-3]) #([0-9]+) tick [0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z: (.*)$");
    std::smatch parts;
    // The levels are printed one after another from 0, so "zero" comes before "first" although it
    // was logged later. Order of logging holds within a level.
    ASSERT_TRUE(std::regex_match(lines[0], parts, stamp)) << lines[0];
    EXPECT_EQ(parts[1], "0");
    EXPECT_EQ(parts[3], "zero");
    EXPECT_TRUE(std::regex_match(lines[1], parts, stamp));
    EXPECT_EQ(parts[3], "first");
    EXPECT_TRUE(std::regex_match(lines[2], parts, stamp));
    EXPECT_EQ(parts[2], "1");
    EXPECT_EQ(parts[3], "with zero byte");
    EXPECT_TRUE(std::regex_match(lines[3], parts, stamp));  // an empty message is found too
    EXPECT_EQ(parts[3], "");
    printer_->poll(false);
    EXPECT_TRUE(printed().empty());
    log(2, "later");
    printer_->poll(false);
    lines = printed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("log 2 #2 "), std::string::npos) << lines[0];
    EXPECT_EQ(printer_->printed(), 5u);
}

TEST_F(HostLogPrinter, OverwrittenMessagesAreCountedAsLost) {
    // 120-byte records: 136 fit in a ring of 16384 bytes.
    const std::string body(100, 'm');
    for (int i = 0; i < 500; ++i)
        log(1, body + std::to_string(i));
    // A gap seen once may be a record still being written: the first poll waits.
    printer_->poll(false);
    EXPECT_TRUE(printed().empty());
    printer_->poll(false);
    std::vector<std::string> lines = printed();
    ASSERT_FALSE(lines.empty());
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(
        lines[0], parts,
        std::regex("^log 1: ([0-9]+) messages lost \\(#0 to #([0-9]+), overwritten before they "
                   "were read\\)$")))
        << lines[0];
    uint64_t lost = std::stoull(parts[1]);
    // If 136 records survive, 364 are lost and the report names #0 to #363, so its last number is
    // one less than the count.
    EXPECT_EQ(std::stoull(parts[2]), lost - 1);
    EXPECT_EQ(printer_->lost(), lost);
    EXPECT_EQ(lines.size() - 1, 500 - lost);
    EXPECT_NE(lines[1].find("#" + std::to_string(lost) + " "), std::string::npos);
    EXPECT_NE(lines.back().find(": " + body + "499"), std::string::npos);
    EXPECT_EQ(printer_->printed() + printer_->lost(), 500u);
}

TEST_F(HostLogPrinter, TheFinalPollReportsAGapAtOnce) {
    const std::string body(1000, 'f');
    for (int i = 0; i < 40; ++i)
        log(3, body);
    // 40 texts of 1000 bytes exceed the ring of 16384, so the oldest are gone. With true, this
    // single poll reports the gap that poll(false) holds back once.
    printer_->poll(true);
    std::vector<std::string> lines = printed();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("log 3: ", 0), 0u) << lines[0];
    EXPECT_EQ(printer_->printed() + printer_->lost(), 40u);
    EXPECT_GT(printer_->lost(), 0u);
}

TEST_F(HostLogPrinter, ResetCountStartsTheNumbersAgain) {
    log(2, "before");
    log(2, "before");
    printer_->poll(false);
    EXPECT_EQ(printed().size(), 2u);
    ResetLogCount();
    // The count falls from 2 to 1 between the two polls; the printer has to report that before the
    // new message, which is #0 again.
    log(2, "after");
    printer_->poll(false);
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "log 2: the message count was reset");
    EXPECT_NE(lines[1].find("log 2 #0 "), std::string::npos);
    EXPECT_NE(lines[1].find(": after"), std::string::npos);
}

}  // namespace
}  // namespace host
