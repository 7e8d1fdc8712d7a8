// The language's behaviour, as tables of snippets with their values. The .st files of values/
// are compiled into one application (every PROGRAM an instance of the default configuration);
// each line of the form
//
//     NAME := expression;  (* = VALUE *)       or     (* = VALUE @N *)
//
// is a case: after the first scan (or the N-th), variable NAME of that program reads VALUE, as
// an IEC literal (TRUE, -5, 2.5, T#1s500ms, 'text').
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/compiler/app_harness.h"

namespace {

struct Case {
    std::string where;  // file:line
    std::string path;
    std::string expected;
    int scan;
    std::string source;
};

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, '|'))
        parts.push_back(part);
    return parts;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_name(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// NAME := ...; (* = VALUE *) or (* = VALUE @N *): false for any other line.
bool parse_expectation(const std::string& line, std::string& name, std::string& value, int& scan) {
    std::string text = trim(line);
    size_t assign = text.find(":=");
    size_t open = text.rfind("(* =");
    if (assign == std::string::npos || open == std::string::npos || open < assign) return false;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "*)") != 0) return false;
    name = trim(text.substr(0, assign));
    if (!is_name(name)) return false;
    value = trim(text.substr(open + 4, text.size() - 2 - open - 4));
    scan = 1;
    size_t at = value.rfind(" @");
    if (at != std::string::npos) {
        scan = std::stoi(value.substr(at + 2));
        value = trim(value.substr(0, at));
    }
    return true;
}

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    int instance = -1;
    for (const std::string& file : split(QUENBAR_APP_SOURCES)) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << file;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (upper(trim(line)).rfind("PROGRAM ", 0) == 0) ++instance;
            std::string name, value;
            int scan = 1;
            if (!parse_expectation(line, name, value, scan)) continue;
            std::string base = file.substr(file.find_last_of('/') + 1);
            cases.push_back(Case{base + ":" + std::to_string(number),
                                 "RES0.INSTANCE" + std::to_string(instance) + "." + upper(name),
                                 value, scan, line});
        }
    }
    return cases;
}

class Values : public ::testing::TestWithParam<Case> {
  protected:
    // One run for every case: the values after each scan.
    static void SetUpTestSuite() {
        std::vector<Case> cases = load_cases();
        int scans = 1;
        for (const Case& c : cases)
            scans = std::max(scans, c.scan);
        runtime_ = new app_test::Runtime(QUENBAR_APP_VARS);
        runtime_->start();
        for (int scan = 1; scan <= scans; ++scan) {
            runtime_->scan();
            for (const Case& c : cases) {
                if (c.scan == scan) seen_[c.where] = runtime_->value(c.path);
            }
        }
        runtime_->stop();
    }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    static app_test::Runtime* runtime_;
    static std::map<std::string, std::string> seen_;
};

app_test::Runtime* Values::runtime_ = nullptr;
std::map<std::string, std::string> Values::seen_;

TEST_P(Values, Match) {
    const Case& c = GetParam();
    EXPECT_EQ(seen_[c.where], c.expected) << c.where << ": " << c.source;
}

INSTANTIATE_TEST_SUITE_P(Snippets, Values, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.where;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
