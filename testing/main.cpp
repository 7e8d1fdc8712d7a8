// plc-test: runs the tests of a test module on virtual time and reports them (testing/plc_test.h).
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/iec_literal.h"
#include "testing/coverage.h"
#include "testing/report.h"
#include "testing/runner.h"
#include "variables/iec_text.h"

namespace {

constexpr int64_t kDefaultLimitNs = int64_t{3600} * 1000000000;  // T#1h

constexpr const char* kUsage =
    "usage: plc-test [OPTION]... MODULE\n"
    "Runs the tests of the test module MODULE (plc_add_test, tools/run --test), each from a\n"
    "fresh start on virtual time, scan by scan, until it says it is done (TEST_DONE), an\n"
    "assertion fails, or its time limit passes. Prints one line per test and a summary.\n"
    "\n"
    "  --filter PATTERN    run the tests whose name matches PATTERN (* any characters,\n"
    "                      ? one; case ignored); may be repeated: any of them\n"
    "  --limit TIME        the time limit of a test that declares none (default T#1h)\n"
    "  --junit FILE        write the results as JUnit XML to FILE\n"
    "  --coverage DIR      write statement and branch coverage to DIR: the lcov tracefile\n"
    "                      DIR/lcov.info and genhtml's report DIR/index.html (the module\n"
    "                      must be built with coverage)\n"
    "  --source FILE=NAME  show the source file compiled as FILE as NAME; may be repeated\n"
    "  --list              print the tests (name, place, time limit) and run none\n"
    "  --help              print this\n"
    "\n"
    "Exit status: 0 when every test that ran passed; 1 when one failed, none ran, or the\n"
    "module cannot be loaded or is no test module; 2 for an error on the command line.\n";

struct Options {
    std::vector<std::string> filters;
    int64_t limit_ns = kDefaultLimitNs;
    std::string junit;
    std::string coverage;
    plctest::SourceNames names;
    bool list = false;
    std::string module;
};

// Ends the process with status 2 and does not return. parse() relies on that, as it goes on to use
// what it has just checked, for example *parsed after the test in --limit.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "plc-test: %s (plc-test --help)\n", message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes an option's value from either form: --junit=out.xml yields what follows the prefix
        // of 8 characters, --junit out.xml the next argument. The second form advances i, so each
        // branch calls this once and keeps the result.
        auto value = [&](const char* option) -> std::string {
            std::string prefix = std::string(option) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            if (i + 1 >= argc) usage_error(std::string(option) + " needs a value");
            return argv[++i];
        };
        // The '=' is part of the comparison: without it --limit would also match an argument such
        // as --limits.
        auto is = [&](const char* option) {
            return arg == option || arg.rfind(std::string(option) + "=", 0) == 0;
        };
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (is("--filter")) {
            options.filters.push_back(value("--filter"));
        } else if (is("--limit")) {
            std::string text = value("--limit");
            std::string error;
            std::optional<host::Value> parsed = host::parse_value(kBaseTIME, text, error);
            if (!parsed) usage_error("--limit " + text + ": " + error);
            plc::timespec time;
            // The parsed value is raw bytes in the layout of plc::timespec. T#1m30s gives 90 s and
            // 0 ns, so 90000000000.
            std::memcpy(&time, parsed->data(), sizeof time);
            options.limit_ns = int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
            // Zero is refused because a limit of 0 in a test case stands for no limit of its own,
            // and the default must then supply a real one.
            if (options.limit_ns <= 0) usage_error("--limit " + text + ": not a positive time");
        } else if (is("--junit")) {
            options.junit = value("--junit");
        } else if (is("--coverage")) {
            options.coverage = value("--coverage");
        } else if (is("--source")) {
            std::string mapping = value("--source");
            // The first '=' splits, so NAME may contain further ones and FILE may not: a.st=b=c.st
            // maps a.st to b=c.st. An empty side is an error.
            size_t at = mapping.find('=');
            if (at == std::string::npos || at == 0 || at + 1 == mapping.size())
                usage_error("--source " + mapping + ": not FILE=NAME");
            options.names[mapping.substr(0, at)] = mapping.substr(at + 1);
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg.rfind("--", 0) == 0) {
            usage_error("unknown option " + arg);
        } else if (options.module.empty()) {
            options.module = arg;
        } else {
            usage_error("one module only: " + arg);
        }
    }
    if (options.module.empty()) usage_error("no module given");
    return options;
}

// One matching filter is enough, so further filters widen the choice. Without a filter every test
// is selected. fnmatch returns 0 for a match and compares the whole name: Pump does not select
// PumpStart, but pump* does.
bool selected(const Options& options, const std::string& name) {
    if (options.filters.empty()) return true;
    for (const std::string& filter : options.filters) {
        if (fnmatch(filter.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

std::string time_literal(int64_t ns) {
    char text[plc::kIecTextCapacity];
    return std::string(text, plc::format_time_literal(ns, text));
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::string error;
    std::unique_ptr<plctest::TestModule> module = plctest::TestModule::load(options.module, error);
    if (module == nullptr) {
        std::fprintf(stderr, "plc-test: %s\n", error.c_str());
        return 1;
    }
    // Checked before a test runs, so that a long run does not end without the report it was asked
    // for. It also makes the dereference of module->coverage() further down valid.
    if (!options.coverage.empty() && module->coverage() == nullptr) {
        std::fprintf(stderr,
                     "plc-test: --coverage: %s was built without coverage (plc_add_test ... "
                     "COVERAGE, tools/run --test --coverage)\n",
                     options.module.c_str());
        return 2;
    }
    if (options.list) {
        // The limit shown is the one run() would apply: the test's own when positive, otherwise
        // the default or --limit.
        for (const plctest::TestCase& test : module->tests()) {
            std::printf("%s %s:%u:%u %s\n", test.name.c_str(),
                        plctest::shown(options.names, test.file).c_str(), test.line, test.column,
                        time_literal(test.limit_ns > 0 ? test.limit_ns : options.limit_ns).c_str());
        }
        return 0;
    }

    // Each Ran keeps a pointer to a TestCase held by the module, so the module must outlive this
    // list; it does, being declared first.
    std::vector<plctest::Ran> ran;
    for (size_t i = 0; i < module->tests().size(); ++i) {
        const plctest::TestCase& test = module->tests()[i];
        if (!selected(options, test.name)) continue;
        ran.push_back(plctest::Ran{&test, module->run(i, options.limit_ns)});
        std::printf("%s\n", plctest::result_line(ran.back(), options.names).c_str());
        // Flushed per test, so that the line shows through a pipe while the next test runs.
        std::fflush(stdout);
    }
    // A run of nothing counts as a failure, or a mistyped filter would pass in CI. Without filters
    // selected() accepts everything, so an empty result from a module with tests implies that a
    // filter was given.
    if (ran.empty()) {
        if (module->tests().empty()) {
            std::fprintf(stderr, "plc-test: %s holds no test\n", options.module.c_str());
        } else {
            std::string filters;
            for (const std::string& filter : options.filters)
                filters += (filters.empty() ? "" : " ") + filter;
            std::fprintf(stderr, "plc-test: no test matches --filter %s (plc-test --list)\n",
                         filters.c_str());
        }
        return 1;
    }
    std::printf("%s\n", plctest::summary_line(ran).c_str());

    // A report that cannot be written turns the exit status to 1 but does not hold back the other
    // report.
    bool written = true;
    if (!options.junit.empty() && !plctest::write_junit(options.junit, ran, options.names, error)) {
        std::fprintf(stderr, "plc-test: --junit: %s\n", error.c_str());
        written = false;
    }
    if (!options.coverage.empty()) {
        // Collected after the last run, because the counters add up over all the tests that ran
        // since the load.
        std::vector<plctest::FileCoverage> files =
            plctest::collect_coverage(*module->coverage(), options.names);
        std::string html_error;
        if (!plctest::write_coverage(options.coverage, files, "plc_test", error, html_error)) {
            std::fprintf(stderr, "plc-test: --coverage: %s\n", error.c_str());
            written = false;
        } else {
            // Without HTML the tracefile still stands, so the line names lcov.info and the exit
            // status is unaffected.
            std::printf("coverage: %s; %s/%s\n",
                        plctest::summary_text(plctest::summarize(files)).c_str(),
                        options.coverage.c_str(), html_error.empty() ? "index.html" : "lcov.info");
            if (!html_error.empty())
                std::fprintf(stderr, "plc-test: --coverage: %s: no HTML report\n",
                             html_error.c_str());
        }
    }
    bool all_passed = true;
    // ran is not empty here, so a run without tests cannot come out as a success.
    for (const plctest::Ran& r : ran)
        all_passed = all_passed && r.result.passed;
    return all_passed && written ? 0 : 1;
}
