// Names and values on their own: the lookup of a variable by name, the parse of IEC literals, and a
// value shown for people and as JSON.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/iec_literal.h"
#include "host/json.h"
#include "host/value.h"
#include "host/value_format.h"
#include "host/variable_list.h"

namespace host {
namespace {

const std::vector<Variable> kVariables = {
    {0, "RES0.INSTANCE0.LATCH", 15},    {1, "RES0.INSTANCE0.PY0.DONE", 15},
    {2, "RES0.INSTANCE0.PY1.DONE", 15}, {3, "RES0.INSTANCE0.LATCH_OUT", 15},
    {4, "RES0.INSTANCE0.COUNT", 7},
};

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
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            ASSERT_NE(found, nullptr) << error;
            EXPECT_EQ(found->number, static_cast<uint32_t>(c.number));
        }
    }
}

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
        if (c.bytes.empty()) {
            EXPECT_FALSE(value);
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(value) << error;
            EXPECT_EQ(*value, c.bytes);
        }
    }
}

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
        ASSERT_EQ(value->size(), 127u);
        EXPECT_EQ(value->at(0), c.chars.size());
        EXPECT_EQ(std::string(value->begin() + 1, value->begin() + 1 + value->at(0)), c.chars);
        EXPECT_TRUE(std::all_of(value->begin() + 1 + value->at(0), value->end(),
                                [](uint8_t b) { return b == 0; }));
    }
    std::string error;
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
        EXPECT_EQ(format_value(c.code, c.bytes.data(), size), c.human);
        EXPECT_EQ(json_line(json_value(c.code, c.bytes.data(), size)), c.json);
    }
}

TEST(HostJson, AnyBytesMakeAnAsciiLineThatReadsBackAsTheirCodePoints) {
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes += static_cast<char>(c);
    std::string line = json_string(bytes);
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << line;
    std::string utf8 = nlohmann::json::parse(line).get<std::string>();
    std::vector<unsigned> code_points;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            code_points.push_back(c);
        } else {
            ASSERT_LT(i + 1, utf8.size());
            code_points.push_back(((c & 0x1Fu) << 6) |
                                  (static_cast<unsigned char>(utf8[++i]) & 0x3Fu));
        }
    }
    ASSERT_EQ(code_points.size(), 256u);
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(code_points[c], c);
}

TEST(HostValues, DebugCopiesOfStringsAreTheirLengthAndCharacters) {
    uint8_t sample[] = {3, 'a', 'b', 'c', 1};
    EXPECT_EQ(sample_copy_size(16, sample, 5), 4u);
    EXPECT_EQ(sample_copy_size(16, sample, 3), 0u);  // cut short: no copy
    EXPECT_EQ(sample_copy_size(15, sample + 4, 1), 1u);
    EXPECT_EQ(sample_copy_size(15, sample, 0), 0u);
    uint8_t long_length[] = {200};
    EXPECT_EQ(sample_copy_size(16, long_length, 127), 127u);  // the length is clamped to 126
}

}  // namespace
}  // namespace host
