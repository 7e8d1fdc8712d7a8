// Statement and branch coverage of the ST sources, from a test module's counters (plc_test.h): an
// lcov tracefile, the HTML report that Debian's lcov makes of it (genhtml), and the percentages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/plc_test.h"
#include "testing/report.h"

namespace plctest {

// What ran of one source file.
struct FileCoverage {
    std::string path;                    // as lcov names it: absolute
    std::map<uint32_t, uint64_t> lines;  // line: how often its statements ran (the most of them)
    struct Branch {
        uint32_t line;
        uint32_t decision;
        uint32_t branch;
        uint64_t taken;
        bool evaluated;  // whether its decision ran at all (lcov's '-' otherwise)
    };
    std::vector<Branch> branches;
    struct Function {
        std::string name;
        uint32_t line;
        uint64_t calls;
    };
    std::vector<Function> functions;
};

struct CoverageSummary {
    uint64_t lines = 0, lines_hit = 0;
    uint64_t branches = 0, branches_hit = 0;
    uint64_t functions = 0, functions_hit = 0;
};

// The counters by file, in the order of the module's files; a file's path is its shown name
// (names) made absolute against the current directory. Files without a point are left out.
std::vector<FileCoverage> collect_coverage(const quenbar_coverage_map& map,
                                           const SourceNames& names);

CoverageSummary summarize(const std::vector<FileCoverage>& files);

// The lcov tracefile of `files` (geninfo's format: SF, FN/FNDA, BRDA, DA and their totals per
// file), with the test name `test_name`.
std::string lcov_tracefile(const std::vector<FileCoverage>& files, const std::string& test_name);

// "lines 85.7% (6 of 7), branches 50.0% (1 of 2), functions 100.0% (1 of 1)".
std::string summary_text(const CoverageSummary& summary);

// Writes DIR/lcov.info and runs genhtml on it into DIR (DIR/index.html), with branch coverage;
// DIR is made when missing. Returns false with a message in `error` when the tracefile cannot be
// written; when genhtml cannot run or fails, sets `html_error` and still returns true.
bool write_coverage(const std::string& dir, const std::vector<FileCoverage>& files,
                    const std::string& test_name, std::string& error, std::string& html_error);

}  // namespace plctest
