// The host's parts on their own: names and values, the Python evaluation, and the log printer
// against the log rings (linked in, on the simulated platform).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "host/log_printer.h"
#include "host/output.h"
#include "host/python_worker.h"
#include "host/variables.h"
#include "runtime/plc_main.h"

namespace host {
namespace {

// ---- Names and values -----------------------------------------------------------------------

const std::vector<Variable> kVariables = {
    {0, "RES0.INSTANCE0.LATCH", 15},    {1, "RES0.INSTANCE0.PY0.DONE", 15},
    {2, "RES0.INSTANCE0.PY1.DONE", 15}, {3, "RES0.INSTANCE0.LATCH_OUT", 15},
    {4, "RES0.INSTANCE0.COUNT", 7},
};

// An end of a path counts when it follows a dot and fits one variable alone: DONE ends both
// PY0.DONE and PY1.DONE and is refused, while PY1.DONE fits number 2. Case is ignored, and a text
// of digits is taken as the variable's number.
TEST(HostNames, FoundByPathByUniqueEndOrByNumber) {
    struct Case {
        const char* name;
        int number;  // -1: not found
        const char* error;
    } cases[] = {
        {"RES0.INSTANCE0.LATCH", 0, ""},
        {"res0.instance0.latch", 0, ""},
        {"LATCH", 0, ""},  // not LATCH_OUT: the end must follow a dot
        {"latch_out", 3, ""},
        {"PY1.DONE", 2, ""},
        {"4", 4, ""},
        {"DONE", -1, "ambiguous variable name DONE"},
        {"ATCH", -1, "unknown variable ATCH"},
        {"5", -1, "unknown variable 5"},
        {"", -1, "unknown variable "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Variable* found = find_variable(kVariables, c.name, error);
        if (c.number < 0) {
            EXPECT_EQ(found, nullptr);
            // Compares the beginning only, so the message may go on after the name, for instance
            // with details of an ambiguity.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            ASSERT_NE(found, nullptr) << error;
            EXPECT_EQ(found->number, static_cast<uint32_t>(c.number));
        }
    }
}

// The bytes are the value as it lies in memory, lowest byte first: 1_000 is 0x03E8 and becomes E8
// 03. The cases sit on both sides of each range, such as -128 and -129 for code 2, since a value
// out of range must be refused and not wrapped.
TEST(HostValues, ParsedByType) {
    struct Case {
        int32_t code;
        const char* text;
        std::vector<uint8_t> bytes;  // empty: refused
    } cases[] = {
        {15, "TRUE", {1}},
        {15, "false", {0}},
        {15, "1", {1}},
        {15, "yes", {}},
        {55, "TRUE", {1}},  // a BOOL output ref_cell
        {2, "-128", {0x80}},
        {2, "-129", {}},
        {2, "127", {0x7F}},
        {2, "128", {}},
        {6, "255", {0xFF}},
        {6, "-1", {}},
        {6, "-0", {0}},
        {3, "-32768", {0x00, 0x80}},
        {7, "16#FFFF", {0xFF, 0xFF}},
        {7, "16#1_0000", {}},
        {7, "2#1010", {10, 0}},
        {7, "8#777", {0xFF, 0x01}},
        {7, "1_000", {0xE8, 0x03}},
        {7, "1__000", {}},
        {7, "_1", {}},
        {7, "3#12", {}},
        {7, "", {}},
        {7, "+7", {7, 0}},
        {0, "-2147483648", {0x00, 0x00, 0x00, 0x80}},
        {0, "2147483648", {}},
        {1, "-9223372036854775808", {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {1, "9223372036854775808", {}},
        {5, "18446744073709551615", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {5, "18446744073709551616", {}},
        {11, "16#AB", {0xAB}},
        {8, "1.5", {}},  // REAL: not forced
        {61, "1", {}},   // no valid type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.text);
        std::string error;
        std::optional<Value> value = parse_value(c.code, c.text, error);
        // No accepted value has zero bytes, so an empty list can stand for a refusal. A refusal
        // must also leave a reason in error.
        if (c.bytes.empty()) {
            EXPECT_FALSE(value);
            EXPECT_FALSE(error.empty());
        } else {
            // Stops the test here on a refusal, as the next line dereferences the optional.
            ASSERT_TRUE(value) << error;
            EXPECT_EQ(*value, c.bytes);
        }
    }
}

// Quotes at both ends make the text a literal, in which $ starts an escape: '$$5$N$41' gives a
// dollar sign, 5, a newline and the character with hex code 41, A. A bare quote inside or an
// escape that is not valid hex, as in $G1, refuses the whole text.
TEST(HostValues, StringsAsWrittenOrAsIecLiterals) {
    struct Case {
        const char* text;
        std::string chars;
        bool ok;
    } cases[] = {
        {"6*7", "6*7", true},
        {"x = 5", "x = 5", true},
        {"", "", true},
        {"''", "", true},
        {"'it$'s'", "it's", true},
        {"'$$5$N$41'", "$5\nA", true},
        {"'a'b'", "", false},
        {"'$G1'", "", false},
        {"it's", "it's", true},  // not quoted at both ends: as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<Value> value = parse_value(16, c.text, error);
        ASSERT_EQ(value.has_value(), c.ok) << error;
        if (!c.ok) continue;
        // A string value has a fixed size whatever its text: one length byte and room for 126
        // characters. For "6*7" that is a 3, three characters and 123 zeros.
        ASSERT_EQ(value->size(), 127u);
        EXPECT_EQ(value->at(0), c.chars.size());
        EXPECT_EQ(std::string(value->begin() + 1, value->begin() + 1 + value->at(0)), c.chars);
        // The unused tail must be zero, so that equal strings give equal bytes and nothing left
        // over is written to the variable.
        EXPECT_TRUE(std::all_of(value->begin() + 1 + value->at(0), value->end(),
                                [](uint8_t b) { return b == 0; }));
    }
    std::string error;
    // 126 characters fill the room exactly; one more is refused and not cut off.
    EXPECT_TRUE(parse_value(16, std::string(126, 'a'), error));
    EXPECT_FALSE(parse_value(16, std::string(127, 'a'), error));
}

TEST(HostValues, FormattedForPeopleAndForJson) {
    struct Case {
        int32_t code;
        std::vector<uint8_t> bytes;
        const char* human;
        const char* json;
    } cases[] = {
        {15, {1}, "TRUE", "true"},
        {15, {7}, "TRUE", "true"},  // any non-zero byte
        {15, {0}, "FALSE", "false"},
        {3, {0x00, 0x80}, "-32768", "-32768"},
        {7, {0xFF, 0xFF}, "65535", "65535"},
        {12, {0x34, 0x12}, "16#1234", "4660"},
        {8, {0x00, 0x00, 0xC0, 0x3F}, "1.5", "1.5"},
        {16, {3, 'a', '\'', '\n'}, "'a$'$0A'", "\"a'\\n\""},
        {16, {0}, "''", "\"\""},
        {16, {2, 0xC3, 0xA9}, "'\xC3\xA9'", "\"\\u00c3\\u00a9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.human);
        // The strings here are shorter than a full 127-byte value, so the formatter has to work
        // from the length byte and the size it is given.
        auto size = static_cast<uint32_t>(c.bytes.size());
        EXPECT_EQ(format_value(c.code, c.bytes.data(), size), c.human);
        EXPECT_EQ(format_json_value(c.code, c.bytes.data(), size), c.json);
    }
}

TEST(HostValues, DebugCopiesOfStringsAreTheirLengthAndCharacters) {
    // Two copies back to back, as the offsets below show: a string of length 3 in the first four
    // bytes, then a one-byte BOOL at offset 4. The last argument is the number of bytes left, and
    // a result of 0 means that they do not hold a whole copy.
    uint8_t sample[] = {3, 'a', 'b', 'c', 1};
    EXPECT_EQ(debug_copy_size(16, sample, 5), 4u);
    EXPECT_EQ(debug_copy_size(16, sample, 3), 0u);  // cut short: no copy
    EXPECT_EQ(debug_copy_size(15, sample + 4, 1), 1u);
    EXPECT_EQ(debug_copy_size(15, sample, 0), 0u);
    // Holds the length byte alone although 127 bytes are announced, so the size must be worked out
    // without looking at the characters: 1 + 126.
    uint8_t long_length[] = {200};
    EXPECT_EQ(debug_copy_size(16, long_length, 127), 127u);  // the length is clamped to 126
}

// ---- The Python evaluation ------------------------------------------------------------------

TEST(HostPythonEvaluation, RepliesInOneNamespace) {
    ModuleApi api;
    std::FILE* sink = std::tmpfile();
    Output output(sink, false);
    PythonWorker worker(api, output);
    std::string error;
    // The Python calls below need a running interpreter, so a failure here ends the test.
    ASSERT_TRUE(worker.initialize(error)) << error;
    // Python objects may be touched only while this thread holds the interpreter lock.
    PyGILState_STATE gil = PyGILState_Ensure();
    // Both calls return borrowed references, so there is nothing to release afterwards.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // The order of the cases matters, as they share one namespace: x = 5 has to run before x + 1
    // and twice(x). A statement replies with nothing, an expression with its str() form, so 'ab' *
    // 2 comes back without quotes and None as a word. An exception becomes its type and message;
    // even exit(3) is reported and does not end the process.
    struct Case {
        const char* request;
        const char* reply;  // a regular expression
    } cases[] = {
        {"6*7", "42"},
        {"x = 5", ""},
        {"x + 1", "6"},
        {"1/0", "ZeroDivisionError: division by zero"},
        {"", ""},
        {"None", "None"},
        {"'ab' * 2", "abab"},
        {"def twice(n):\n    return 2 * n", ""},
        {"twice(x)", "10"},
        {"raise ValueError", "ValueError"},
        {"raise KeyError('k')", "KeyError: 'k'"},
        {"undefined_name", "NameError: name 'undefined_name' is not defined"},
        {"6*", "SyntaxError: .+"},
        {"exit(3)", "SystemExit: 3"},
        {"'\\u00e9'", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = evaluate_python(c.request, globals);
        // The whole reply must match, so an empty pattern accepts an empty reply alone. The syntax
        // error is left open because its wording differs between Python versions.
        EXPECT_TRUE(std::regex_match(reply, std::regex(c.reply))) << reply;
    }
    // Pairs with the PyGILState_Ensure above and has to come before finalize(), while the
    // interpreter still exists.
    PyGILState_Release(gil);
    worker.finalize();
    std::fclose(sink);
}

// ---- The log printer ------------------------------------------------------------------------

class HostLogPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The message counts belong to the process and not to the fixture; starting from zero
        // keeps the tests independent of their order.
        ResetLogCount();
        api_.GetLogCount = GetLogCount;
        api_.GetLogMessage = GetLogMessage;
        sink_ = std::tmpfile();
        output_ = std::make_unique<Output>(sink_, false);
        printer_ = std::make_unique<LogPrinter>(api_, *output_);
    }
    void TearDown() override {
        printer_.reset();
        std::fclose(sink_);
    }
    // The lines printed since the last call.
    std::vector<std::string> printed() {
        std::vector<std::string> lines;
        // Continues where the last call stopped. The seek is also what allows reading from a
        // stream that was just written to.
        std::fseek(sink_, read_, SEEK_SET);
        // Larger than a whole ring of 16384 bytes, so that fgets does not split one message into
        // two lines.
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
        // A failed assertion returns from this helper alone; the test is marked as failed but runs
        // on.
        ASSERT_EQ(LogMessage(level, text.data(), static_cast<uint32_t>(text.size())), 1);
    }

    ModuleApi api_;
    std::FILE* sink_ = nullptr;
    long read_ = 0;
    // Declared before the printer that refers to it, as members are destroyed in reverse order.
    std::unique_ptr<Output> output_;
    std::unique_ptr<LogPrinter> printer_;
};

TEST_F(HostLogPrinter, PrintsEveryNewMessageOnceInOrder) {
    log(2, "first");
    log(0, "zero");
    log(2, std::string("with zero byte", 15));  // the module's own texts end with one
    log(3, "");
    printer_->poll(false);
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 4u);
    // The groups are the level, the number within that level and the text.
    std::regex stamp(
        "^log ([0-3]) #([0-9]+) tick [0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z: (.*)$");
    std::smatch parts;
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
    // Levels are numbered separately: "first" and the text with the zero byte were #0 and #1 of
    // level 2, so this one is #2.
    EXPECT_NE(lines[0].find("log 2 #2 "), std::string::npos) << lines[0];
    EXPECT_EQ(printer_->printed(), 5u);
}

TEST_F(HostLogPrinter, OverwrittenMessagesAreCountedAsLost) {
    // 120-byte records: 136 fit in a ring of 16384 bytes.
    const std::string body(100, 'm');
    // The index at the end of each text tells which messages survived; the newest, 499, must be
    // among them.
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
    EXPECT_EQ(std::stoull(parts[2]), lost - 1);
    EXPECT_EQ(printer_->lost(), lost);
    // One line is the loss report; the others are the messages that survived.
    EXPECT_EQ(lines.size() - 1, 500 - lost);
    EXPECT_NE(lines[1].find("#" + std::to_string(lost) + " "), std::string::npos);
    EXPECT_NE(lines.back().find(": " + body + "499"), std::string::npos);
    // No message may be missing from both counts or be in both.
    EXPECT_EQ(printer_->printed() + printer_->lost(), 500u);
}

TEST_F(HostLogPrinter, TheFinalPollReportsAGapAtOnce) {
    const std::string body(1000, 'f');
    for (int i = 0; i < 40; ++i)
        log(3, body);
    printer_->poll(true);
    std::vector<std::string> lines = printed();
    ASSERT_FALSE(lines.empty());
    // A loss report has a colon right after the level, where a message has its number, so this
    // prefix tells the two apart.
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
    log(2, "after");
    printer_->poll(false);
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 2u);
    // The notice comes first, so that a reader does not take the second #0 for a repeated message.
    EXPECT_EQ(lines[0], "log 2: the message count was reset");
    EXPECT_NE(lines[1].find("log 2 #0 "), std::string::npos);
    EXPECT_NE(lines[1].find(": after"), std::string::npos);
}

}  // namespace
}  // namespace host
