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
#include <regex>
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

std::vector<Case> load_cases() {
    std::vector<Case> cases;
    static const std::regex program(R"(^\s*PROGRAM\s+([A-Za-z_][A-Za-z0-9_]*))", std::regex::icase);
    static const std::regex expectation(
        R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*:=.*;\s*\(\*\s*=\s*(.*?)(\s+@([0-9]+))?\s*\*\)\s*$)");
    int instance = -1;
    for (const std::string& file : split(QUENBAR_APP_SOURCES)) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << file;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (std::regex_search(line, m, program)) ++instance;
            if (!std::regex_match(line, m, expectation)) continue;
            std::string name = m[1];
            for (char& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string base = file.substr(file.find_last_of('/') + 1);
            cases.push_back(Case{base + ":" + std::to_string(number),
                                 "RES0.INSTANCE" + std::to_string(instance) + "." + name, m[2],
                                 m[4].matched ? std::stoi(m[4]) : 1, line});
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
