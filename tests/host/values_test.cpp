// Names and values on their own: the lookup of a variable by name, the parse of IEC literals, and a
// value shown for people and as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "host/events.h"
#include "host/iec_literal.h"
#include "host/json.h"
#include "host/utf8.h"
#include "host/value.h"
#include "host/value_format.h"
#include "host/variable_list.h"

namespace host {
namespace {

// Each number equals the entry's index, and the expected numbers below rely on it. The names
// collide on purpose: LATCH begins LATCH_OUT, DONE and START each end two paths, and ARR exists
// both in the program and inside CELL. Adding an entry can make a short name ambiguous and changes
// the member list of INSTANCE0.
const std::vector<Variable> kVariables = {
    {0, "RES0.INSTANCE0.LATCH", 15},    {1, "RES0.INSTANCE0.PY0.DONE", 15},
    {2, "RES0.INSTANCE0.PY1.DONE", 15}, {3, "RES0.INSTANCE0.LATCH_OUT", 15},
    {4, "RES0.INSTANCE0.COUNT", 7},     {5, "RES0.INSTANCE0.START", 15},
    {6, "RES0.INSTANCE0.T1.START", 15}, {7, "RES0.INSTANCE0.T1.Q", 15},
    {8, "RES0.INSTANCE0.ARR[1]", 3},    {9, "RES0.INSTANCE0.ARR[2]", 3},
    {10, "RES0.INSTANCE0.PTS[0].X", 8}, {11, "RES0.INSTANCE0.PTS[0].Y", 8},
    {12, "RES0.INSTANCE0.PTS[1].X", 8}, {13, "RES0.INSTANCE0.CELL.ARR[1]", 3},
    {14, "RES0.INSTANCE0.M[0,1]", 15},
};

// A name matches without regard to case, as a whole path or as the end of one that starts after a
// dot. INSTANCE0.START therefore finds number 5 alone, because T1.START has another word before
// START, and ATCH finds nothing although LATCH ends with it.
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
        {"DONE", -1,
         "ambiguous name DONE: RES0.INSTANCE0.PY0.DONE, RES0.INSTANCE0.PY1.DONE (give more of "
         "the path)"},
        {"START", -1,
         "ambiguous name START: RES0.INSTANCE0.START, RES0.INSTANCE0.T1.START (give more of the "
         "path)"},
        {"INSTANCE0.START", 5, ""},
        {"T1.START", 6, ""},
        {"ARR[2]", 9, ""},
        {"PTS[0].Y", 11, ""},
        {"m[0,1]", 14, ""},
        {"ATCH", -1, "unknown variable ATCH"},
        {"T", -1, "unknown variable T"},  // a group is named by whole words too
        {"99", -1, "unknown variable 99"},
        {"", -1, "unknown variable "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Variable* found = find_variable(kVariables, c.name, error);
        if (c.number < 0) {
            EXPECT_EQ(found, nullptr);
            // Compares the beginning of the message, so a refusal may say more after the expected
            // text.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            ASSERT_NE(found, nullptr) << error;
            EXPECT_EQ(found->number, static_cast<uint32_t>(c.number));
        }
    }
}

// A group is named by the part of a path before a dot or an index: PTS covers both of its
// elements, PTS[0] the X and Y of one. The members come in the order of the list. ARR alone is
// refused because it ends two group paths, while the full path RES0.INSTANCE0.ARR picks the first
// of them.
TEST(HostNames, ArraysStructuresAndBlocksAreGroupsOfTheirMembers) {
    struct Case {
        const char* name;
        const char* path;  // the group's; "" when refused
        std::vector<uint32_t> numbers;
        const char* error;
    } cases[] = {
        {"T1", "RES0.INSTANCE0.T1", {6, 7}, ""},
        {"pts", "RES0.INSTANCE0.PTS", {10, 11, 12}, ""},
        {"PTS[0]", "RES0.INSTANCE0.PTS[0]", {10, 11}, ""},
        {"M", "RES0.INSTANCE0.M", {14}, ""},
        {"CELL", "RES0.INSTANCE0.CELL", {13}, ""},
        // The whole path wins over the end of another one.
        {"RES0.INSTANCE0.ARR", "RES0.INSTANCE0.ARR", {8, 9}, ""},
        {"INSTANCE0", "RES0.INSTANCE0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, ""},
        {"ARR",
         "",
         {},
         "ambiguous name ARR: RES0.INSTANCE0.ARR (2 variables), RES0.INSTANCE0.CELL.ARR (1 "
         "variable) (give more of the path)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::optional<Found> found = find_variables(kVariables, c.name, error);
        if (*c.path == '\0') {
            EXPECT_FALSE(found);
            // Here the whole message must match, including the count of variables and its singular
            // form for one.
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(found) << error;
        // Holds for M and CELL too: a group with one member is still reported as a group.
        EXPECT_TRUE(found->group);
        EXPECT_EQ(found->path, c.path);
        std::vector<uint32_t> numbers;
        for (const Variable* variable : found->variables)
            numbers.push_back(variable->number);
        EXPECT_EQ(numbers, c.numbers);
    }
    // An ambiguous name lists at most eight candidates, then how many more.
    std::vector<Variable> many;
    // B0 to B10 all end in .Q. The message lists B0 to B7, which leaves three to be counted.
    for (uint32_t i = 0; i < 11; ++i)
        many.push_back({i, "RES0.INSTANCE0.B" + std::to_string(i) + ".Q", 15});
    std::string error;
    EXPECT_FALSE(find_variables(many, "Q", error));
    EXPECT_NE(error.find("RES0.INSTANCE0.B7.Q and 3 more (give more of the path)"),
              std::string::npos)
        << error;
}

// A value's text parsed for a variable of `code`: its bytes, or refused with a message.
struct ParseCase {
    // The type number passed to parse_value, such as 15 for BOOL or 10 for TIME; it decides how
    // the same text is read.
    int32_t code;
    const char* text;
    std::vector<uint8_t> bytes;  // empty: refused
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to update.
// Since empty bytes stand for a refusal, a case cannot expect an empty value.
template <size_t N>
void expect_parsed(const ParseCase (&cases)[N]) {
    for (const ParseCase& c : cases) {
        // The code is part of the trace because the same text occurs under several types: 1e39 is
        // refused for REAL and accepted for LREAL.
        SCOPED_TRACE(std::to_string(c.code) + " " + c.text);
        std::string error;
        std::optional<Value> value = parse_value(c.code, c.text, error);
        if (c.bytes.empty()) {
            EXPECT_FALSE(value);
            // A refusal must come with a message, though its wording is not checked here.
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(value) << error;
            EXPECT_EQ(*value, c.bytes);
        }
    }
}

// Integers are expected with the lowest byte first and in the width of their type: 1_000 is 0x03E8
// and gives E8 03, 8#777 is 511 and gives FF 01. The pairs at the limits check that a value out of
// range is refused rather than wrapped, as 16#1_0000 needs a third byte. An underscore may stand
// singly between digits, and an unsigned type takes -0 but not -1.
TEST(HostValues, ParsedByType) {
    const ParseCase cases[] = {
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
        {61, "1", {}},  // no valid type
    };
    expect_parsed(cases);
}

std::vector<uint8_t> bytes_of_float(float value) {
    std::vector<uint8_t> out(sizeof value);
    // Copies the float's own representation, so the expected bytes follow the byte order of the
    // machine that runs the test.
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::vector<uint8_t> bytes_of_double(double value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

// The time record: whole seconds, then nanoseconds from 0 to 999,999,999.
std::vector<uint8_t> bytes_of_time(int32_t seconds, int32_t nanoseconds) {
    std::vector<uint8_t> out(8);
    // Seconds fill bytes 0 to 3 and nanoseconds bytes 4 to 7, the order that the hand-written
    // records in the formatting test also use.
    std::memcpy(out.data(), &seconds, 4);
    std::memcpy(out.data() + 4, &nanoseconds, 4);
    return out;
}

// The nanoseconds are never negative, so a negative duration rounds its seconds down: T#-1.5ms is
// -1 s plus 998,500,000 ns. Dates count seconds from 1970 and must fit in 32 signed bits. The last
// value accepted is 2038-01-19-03:14:07, which is 2147483647; the start of 1901-12-13 lies just
// below the lower limit. A DT adds the two parts: 1705276800 for the day and 45005 for 12:30:05
// give 1705321805.
TEST(HostValues, RealsDurationsDatesAndTimesOfDay) {
    const ParseCase cases[] = {
        {8, "1.5", bytes_of_float(1.5f)},
        {8, "-2", bytes_of_float(-2.0f)},
        {8, "2.5E3", bytes_of_float(2500.0f)},
        {8, "1_000.25", bytes_of_float(1000.25f)},
        {8, "0.1", bytes_of_float(0.1f)},  // rounded to the nearest float
        {8, "1e39", {}},                   // beyond REAL
        {8, "1.", {}},
        {8, ".5", {}},
        {8, "1e", {}},
        {8, "nan", {}},
        {8, "inf", {}},
        {8, "1.5x", {}},
        {9, "1e39", bytes_of_double(1e39)},
        {9, "-0.125", bytes_of_double(-0.125)},
        {9, "1e309", {}},  // beyond LREAL
        {10, "T#1s500ms", bytes_of_time(1, 500000000)},
        {10, "t#1S500MS", bytes_of_time(1, 500000000)},
        {10, "TIME#2m", bytes_of_time(120, 0)},
        {10, "250ms", bytes_of_time(0, 250000000)},
        {10, "T#1d2h3m4s5ms6us7ns", bytes_of_time(93784, 5006007)},
        {10, "T#1.5h", bytes_of_time(5400, 0)},
        {10, "T#-1.5ms", bytes_of_time(-1, 998500000)},
        {10, "T#0s", bytes_of_time(0, 0)},
        {10, "T#1_000ms", bytes_of_time(1, 0)},
        {10, "T#1.5h2m", {}},  // a fraction only in the last number
        {10, "T#", {}},
        {10, "5", {}},  // a number without its unit
        {10, "T#5x", {}},
        {10, "T#25000d", {}},  // beyond the record's whole seconds
        {10, "T#5s1m", {}},    // units from the largest down
        {10, "T#1s1s", {}},    // each once
        {10, "T#1h_30m", bytes_of_time(5400, 0)},
        {17, "D#2024-01-15", bytes_of_time(1705276800, 0)},
        {17, "date#1970-01-01", bytes_of_time(0, 0)},
        {17, "2024-02-29", bytes_of_time(1709164800, 0)},
        {17, "D#1969-12-31", bytes_of_time(-86400, 0)},
        {17, "D#2023-02-29", {}},  // no such day
        {17, "D#2024-13-01", {}},
        {17, "D#2038-01-20", {}},  // beyond the record's seconds
        {17, "D#1901-12-13", {}},
        {17, "D#2024-01-15x", {}},
        {18, "TOD#12:30:05.25", bytes_of_time(45005, 250000000)},
        {18, "TIME_OF_DAY#23:59", bytes_of_time(86340, 0)},
        {18, "0:00:00", bytes_of_time(0, 0)},
        {18, "TOD#24:00:00", {}},
        {18, "TOD#12:60", {}},
        {18, "TOD#12:30:05.", {}},
        {19, "DT#2024-01-15-12:30:05", bytes_of_time(1705321805, 0)},
        {19, "DATE_AND_TIME#2038-01-19-03:14:07", bytes_of_time(2147483647, 0)},
        {19, "DT#2038-01-19-03:14:08", {}},
        {19, "DT#2024-01-15", {}},  // a DT needs its time of day
    };
    expect_parsed(cases);
    EXPECT_TRUE(can_force(8) && can_force(10) && can_force(19));
    // The same code for which parse_value refuses the text 1 above.
    EXPECT_FALSE(can_force(61));
}

// Text without a quote at both ends is taken literally, so it's keeps its apostrophe. Between
// quotes the $ escapes are decoded: '$$5$N$41' becomes a dollar sign, 5, a line feed and A. A bare
// quote inside, or a $ followed by neither a known letter nor two hexadecimal digits, refuses the
// whole literal.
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
        // The string type, whose value has a fixed size: one length byte and 126 bytes for
        // characters.
        std::string error;
        std::optional<Value> value = parse_value(16, c.text, error);
        ASSERT_EQ(value.has_value(), c.ok) << error;
        if (!c.ok) continue;
        ASSERT_EQ(value->size(), 127u);
        EXPECT_EQ(value->at(0), c.chars.size());
        EXPECT_EQ(std::string(value->begin() + 1, value->begin() + 1 + value->at(0)), c.chars);
        // The bytes after the last character must be zero, so that equal strings have equal values
        // throughout.
        EXPECT_TRUE(std::all_of(value->begin() + 1 + value->at(0), value->end(),
                                [](uint8_t b) { return b == 0; }));
    }
    std::string error;
    EXPECT_TRUE(parse_value(16, std::string(126, 'a'), error));
    // One character too many is refused, not cut off to fit.
    EXPECT_FALSE(parse_value(16, std::string(127, 'a'), error));
}

// The two forms differ where JSON has its own needs: 16#1234 becomes the number 4660, and infinity
// becomes a string because JSON has no number for it. In the negative duration the record holds -2
// s and 500,000,000 ns, together -1.5 s, shown as T#-1s500ms. In the string of $, C3 and 27, the
// C3 is not followed by a continuation byte, so it is escaped as $C3 and JSON gets the array.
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
        // UTF-8 as it is; other bytes escaped, in JSON as the array of the bytes.
        {16, {5, 'c', 'a', 'f', 0xC3, 0xA9}, "'caf\xC3\xA9'", "\"caf\xC3\xA9\""},
        {16, {4, 'c', 'a', 'f', 0xE9}, "'caf$E9'", "[99,97,102,233]"},
        {16, {3, '$', 0xC3, 0x27}, "'$$$C3$''", "[36,195,39]"},
        // Reals: a JSON number of the same value; integral ones without a fraction.
        {8, {0x00, 0x00, 0x40, 0x40}, "3", "3"},
        {8, {0x00, 0x00, 0x80, 0xFF}, "-inf", "\"-inf\""},
        {9, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.10000000000000001", "0.1"},
        // TIME and the dates: the time record (seconds, nanoseconds) as IEC literals.
        {10, {1, 0, 0, 0, 0x80, 0xF0, 0xFA, 0x02}, "T#1s50ms", "\"T#1s50ms\""},
        {10, {0, 0, 0, 0, 0, 0, 0, 0}, "T#0s", "\"T#0s\""},
        {10, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x65, 0xCD, 0x1D}, "T#-1s500ms", "\"T#-1s500ms\""},
        {10, {0x10, 0x0E, 0, 0, 0, 0, 0, 0}, "T#1h", "\"T#1h\""},
        {17, {0x80, 0x75, 0xA4, 0x65, 0, 0, 0, 0}, "D#2024-01-15", "\"D#2024-01-15\""},
        {18, {0xCD, 0xAF, 0, 0, 0x80, 0xB2, 0xE6, 0x0E}, "TOD#12:30:05.25", "\"TOD#12:30:05.25\""},
        {19,
         {0x7F, 0x43, 0x6D, 0x38, 0, 0, 0, 0},
         "DT#1999-12-31-23:59:59",
         "\"DT#1999-12-31-23:59:59\""},
        {15, {}, "?", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.human);
        auto size = static_cast<uint32_t>(c.bytes.size());
        // For the case without bytes the size is 0 and data() may be null, so the result must come
        // from the size alone.
        EXPECT_EQ(format_value(c.code, c.bytes.data(), size), c.human);
        // Compares the written line rather than a parsed value, so that 3 and 3.0, or two
        // spellings of 0.1, count as different.
        EXPECT_EQ(json_line(json_value(c.code, c.bytes.data(), size)), c.json);
    }
}

// The refused forms include sequences whose lead and continuation bytes look right but whose value
// is not allowed: C0 AF would be a second spelling of a slash, and ED A0 80 a surrogate. A text
// with such bytes goes to JSON as an array, so it can still be restored exactly.
TEST(HostText, WellFormedUtf8IsKeptAndEveryOtherByteIsEscaped) {
    struct Case {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"", true},
        {"plain ASCII\t\x01", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // two, three and four bytes
        {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
        {"\xE9", false},                                 // Latin-1
        {"\xC3", false},                                 // cut short
        {"\xA9", false},                                 // a stray continuation byte
        {"\xC0\xAF", false},                             // an overlong '/'
        {"\xE0\x9F\xBF", false},                         // an overlong three-byte form
        {"\xED\xA0\x80", false},                         // a surrogate
        {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xFF", false},
    };
    for (const Case& c : cases) {
        // Printed in escaped form, since some of these cases are not valid text themselves.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_utf8(c.bytes), c.utf8);
        // Whatever the bytes, the line is valid JSON and gives them back.
        nlohmann::json value = nlohmann::json::parse(json_line(json_text(c.bytes)));
        std::string back;
        if (c.utf8) {
            ASSERT_TRUE(value.is_string());
            back = value.get<std::string>();
        } else {
            ASSERT_TRUE(value.is_array());
            for (const nlohmann::json& byte : value)
                back += static_cast<char>(byte.get<int>());
        }
        EXPECT_EQ(back, c.bytes);
    }
}

// For people the escape is made byte by byte: the valid two-byte character stays, while the lone
// E9 and the tab become \xE9 and \x09. JSON decides for the text as a whole, so a single bad byte
// turns all eleven bytes into an array.
TEST(HostText, MessagesAndRequestsForPeopleStayValidUtf8) {
    event::Log log{false, 1, 7, 3, 0, 0, "caf\xC3\xA9 \xE9\tend"};
    EXPECT_EQ(log.render(Format::text),
              "log 1 #7 tick 3 1970-01-01T00:00:00.000Z: caf\xC3\xA9 \\xE9\\x09end");
    // The line is parsed and its text member written out again, which leaves the other members of
    // the event out of the comparison.
    EXPECT_EQ(json_line(nlohmann::ordered_json::parse(log.render(Format::json))["text"]),
              "[99,97,102,195,169,32,233,9,101,110,100]");
    // Request and reply are escaped separately: the quotes and the line feed of the first get
    // backslashes, and the reply's single FF becomes \xFF.
    event::Python python{"print(\"\xC3\xA9\")\n", "\xFF"};
    EXPECT_EQ(python.render(Format::text), "python: \"print(\\\"\xC3\xA9\\\")\\n\" -> \"\\xFF\"");
}

// The size to copy is worked out from the length byte: a length of 3 gives 4 bytes, so 5 available
// bytes are enough and 3 are not. For a BOOL the size is that of the type, and with nothing
// available it is 0.
TEST(HostValues, DebugCopiesOfStringsAreTheirLengthAndCharacters) {
    uint8_t sample[] = {3, 'a', 'b', 'c', 1};
    EXPECT_EQ(sample_copy_size(16, sample, 5), 4u);
    EXPECT_EQ(sample_copy_size(16, sample, 3), 0u);  // cut short: no copy
    EXPECT_EQ(sample_copy_size(15, sample + 4, 1), 1u);
    EXPECT_EQ(sample_copy_size(15, sample, 0), 0u);
    uint8_t long_length[] = {200};
    // The 200 is taken as 126, which with the length byte makes 127. The array holds just that one
    // byte although 127 are announced, so the test relies on the function reading no characters.
    EXPECT_EQ(sample_copy_size(16, long_length, 127), 127u);  // the length is clamped to 126
}

}  // namespace
}  // namespace host
