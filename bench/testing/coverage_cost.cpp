// What coverage costs a scan: the hour-long test of each example's suite (examples/NAME_test.st)
// run from test modules built with coverage and without, taking turns, each the best of its
// rounds; the figure is ns per scan and the covered module's against the plain one's. It also
// tells that the plain module's generated code holds no counter.
//
//   bench_coverage_cost [--rounds N]      (default 5)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "testing/runner.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct Loaded {
    std::unique_ptr<plctest::TestModule> module;
    size_t test = 0;  // the hour-long one: the test that runs longest
    std::string cpp;  // its generated code
};

Loaded load(const std::string& path, const std::string& cpp) {
    std::string error;
    Loaded loaded{plctest::TestModule::load(path, error), 0, read(cpp)};
    if (loaded.module == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    for (size_t i = 0; i < loaded.module->tests().size(); ++i) {
        if (loaded.module->tests()[i].name.find("HOUR") != std::string::npos) loaded.test = i;
    }
    return loaded;
}

// ns per scan of one run of the module's hour-long test.
double ns_per_scan(Loaded& loaded) {
    int64_t start = bench::monotonic_ns();
    plctest::Result result = loaded.module->run(loaded.test, int64_t{7200} * 1000000000);
    int64_t elapsed = bench::monotonic_ns() - start;
    if (!result.passed) {
        std::fprintf(stderr, "%s failed\n", loaded.module->tests()[loaded.test].name.c_str());
        std::exit(1);
    }
    return static_cast<double>(elapsed) / static_cast<double>(result.scans);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::atoi(argv[2]);
    std::vector<std::string> cases = split(BENCH_MODULES, '|');  // covered, then plain, per example
    std::printf(
        "What coverage costs a scan: each example's hour-long test, %d rounds, best of each\n\n",
        rounds);
    std::printf("%-38s %12s %12s %8s %10s %12s\n", "test", "plain ns", "covered ns", "ratio",
                "counters", "plain has");
    for (size_t i = 0; i + 3 < cases.size(); i += 4) {
        Loaded covered = load(cases[i], cases[i + 1]);
        Loaded plain = load(cases[i + 2], cases[i + 3]);
        double best_covered = 1e30;
        double best_plain = 1e30;
        for (int round = 0; round < rounds; ++round) {
            best_plain = std::min(best_plain, ns_per_scan(plain));
            best_covered = std::min(best_covered, ns_per_scan(covered));
        }
        const quenbar_coverage_map* map = covered.module->coverage();
        std::printf("%-38s %12.1f %12.1f %7.2fx %10u %12s\n",
                    covered.module->tests()[covered.test].name.c_str(), best_plain, best_covered,
                    best_covered / best_plain, map != nullptr ? map->point_count : 0,
                    plain.module->coverage() == nullptr && occurrences(plain.cpp, "coverage") == 0
                        ? "no counter"
                        : "COUNTERS");
    }
    std::printf(
        "\nplain: built without coverage (plc-stc --test); covered: plc-stc --test --coverage.\n");
    return 0;
}
