/*
 * Turns the raw counters of a coverage map into per-file results, totals, an lcov tracefile and an
 * HTML report. collect_coverage comes first and groups the map's points by source file; the other
 * steps work on its result and no longer need the map. summarize counts what was found and what
 * was hit, both for the totals that summary_text prints and for each file's record in
 * lcov_tracefile. write_coverage stores that tracefile and then runs genhtml on it as a child
 * process.
 */
#include "testing/coverage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

extern char** environ;

namespace plctest {

namespace {

// With nothing found there is no ratio, so a dash avoids a division by zero. 3 of 8 gives "37.5%";
// 9999 of 10000 rounds to "100.0%", which is why part() prints the counts as well.
std::string percent(uint64_t hit, uint64_t found) {
    if (found == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(hit) / static_cast<double>(found));
    return text;
}

std::string part(const char* what, uint64_t hit, uint64_t found) {
    return std::string(what) + " " + percent(hit, found) + " (" + std::to_string(hit) + " of " +
           std::to_string(found) + ")";
}

}  // namespace

std::vector<FileCoverage> collect_coverage(const quenbar_coverage_map& map,
                                           const SourceNames& names) {
    // One slot per file of the map, so that a point's file number indexes it directly. Files
    // without points can be removed only after the last point is placed, since erasing shifts the
    // positions.
    std::vector<FileCoverage> files(map.file_count);
    for (uint32_t i = 0; i < map.file_count; ++i) {
        std::error_code ignored;
        std::filesystem::path path = std::filesystem::absolute(shown(names, map.files[i]), ignored);
        files[i].path = path.lexically_normal().string();
    }
    // The decisions that ran: the sum of their outcomes.
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> evaluations;
    // This needs a pass of its own, because whether a branch's decision ran depends on its sibling
    // outcomes, which may come later in the map. With outcomes counted 0 and 4 the sum is 4, so
    // the first branch is evaluated but not taken.
    for (uint32_t i = 0; i < map.point_count; ++i) {
        const quenbar_coverage_point& point = map.points[i];
        if (point.kind == QUENBAR_COVERAGE_BRANCH && point.file < map.file_count)
            evaluations[{point.file, point.decision}] += map.counts[i];
    }
    for (uint32_t i = 0; i < map.point_count; ++i) {
        const quenbar_coverage_point& point = map.points[i];
        if (point.file >= map.file_count) continue;
        FileCoverage& file = files[point.file];
        uint64_t count = map.counts[i];
        switch (point.kind) {
            case QUENBAR_COVERAGE_LINE: {
                // Several points may share a line; the line gets the highest count, not the sum,
                // so 3 and 5 give 5. The lookup also creates the entry, so a line that never ran
                // is still listed with 0.
                uint64_t& line = file.lines[point.line];
                line = std::max(line, count);
                break;
            }
            case QUENBAR_COVERAGE_BRANCH:
                file.branches.push_back(
                    FileCoverage::Branch{point.line, point.decision, point.branch, count,
                                         evaluations[{point.file, point.decision}] > 0});
                break;
            case QUENBAR_COVERAGE_FUNCTION:
                // A null name must be replaced, because a string cannot be built from a null
                // pointer.
                file.functions.push_back(FileCoverage::Function{
                    point.name != nullptr ? point.name : "?", point.line, count});
                break;
        }
    }
    std::erase_if(files, [](const FileCoverage& f) {
        return f.lines.empty() && f.branches.empty() && f.functions.empty();
    });
    // Puts a file's branches in an order that does not depend on the order of the map's points,
    // with the outcomes of a decision side by side.
    for (FileCoverage& file : files) {
        std::sort(file.branches.begin(), file.branches.end(), [](const auto& a, const auto& b) {
            return std::tie(a.line, a.decision, a.branch) < std::tie(b.line, b.decision, b.branch);
        });
    }
    return files;
}

CoverageSummary summarize(const std::vector<FileCoverage>& files) {
    CoverageSummary s;
    for (const FileCoverage& file : files) {
        for (const auto& [line, count] : file.lines) {
            ++s.lines;
            s.lines_hit += count > 0 ? 1 : 0;
        }
        for (const FileCoverage::Branch& branch : file.branches) {
            ++s.branches;
            s.branches_hit += branch.taken > 0 ? 1 : 0;
        }
        for (const FileCoverage::Function& function : file.functions) {
            ++s.functions;
            s.functions_hit += function.calls > 0 ? 1 : 0;
        }
    }
    return s;
}

std::string lcov_tracefile(const std::vector<FileCoverage>& files, const std::string& test_name) {
    std::string out;
    for (const FileCoverage& file : files) {
        // A list of just this file, so the found and hit totals in its record are its own.
        CoverageSummary s = summarize({file});
        out += "TN:" + test_name + "\nSF:" + file.path + "\n";
        for (const FileCoverage::Function& f : file.functions)
            out += "FN:" + std::to_string(f.line) + "," + f.name + "\n";
        for (const FileCoverage::Function& f : file.functions)
            out += "FNDA:" + std::to_string(f.calls) + "," + f.name + "\n";
        out += "FNF:" + std::to_string(s.functions) + "\nFNH:" + std::to_string(s.functions_hit) +
               "\n";
        for (const FileCoverage::Branch& b : file.branches) {
            // The last field tells two cases apart: "-" when the decision never ran, 0 when it ran
            // but did not take this branch.
            out += "BRDA:" + std::to_string(b.line) + "," + std::to_string(b.decision) + "," +
                   std::to_string(b.branch) + "," +
                   (b.evaluated ? std::to_string(b.taken) : std::string("-")) + "\n";
        }
        out +=
            "BRF:" + std::to_string(s.branches) + "\nBRH:" + std::to_string(s.branches_hit) + "\n";
        for (const auto& [line, count] : file.lines)
            out += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
        out += "LF:" + std::to_string(s.lines) + "\nLH:" + std::to_string(s.lines_hit) +
               "\nend_of_record\n";
    }
    return out;
}

std::string summary_text(const CoverageSummary& s) {
    return part("lines", s.lines_hit, s.lines) + ", " +
           part("branches", s.branches_hit, s.branches) + ", " +
           part("functions", s.functions_hit, s.functions);
}

// Returns false, with error set, only when the directory or the tracefile could not be written.
// Trouble with genhtml goes to html_error and still returns true, since the tracefile is already
// in place.
bool write_coverage(const std::string& dir, const std::vector<FileCoverage>& files,
                    const std::string& test_name, std::string& error, std::string& html_error) {
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    // A directory that already exists is not an error here.
    if (made) {
        error = dir + ": " + made.message();
        return false;
    }
    const std::string tracefile = dir + "/lcov.info";
    if (!write_file_whole(tracefile, lcov_tracefile(files, test_name), error)) return false;

    // genhtml's own output is its business; what it says on failure goes to standard error.
    std::vector<std::string> args = {
        "genhtml", "--quiet", "--branch-coverage", "--output-directory", dir, tracefile};
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn call returns.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "genhtml", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno, so the messages are
    // built from that result.
    if (spawned != 0) {
        html_error = spawned == ENOENT
                         ? "genhtml not found (Debian's package lcov; tools/setup run installs it)"
                         : std::string("genhtml could not run: ") + std::strerror(spawned);
        return true;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure as well as a non-zero exit. That includes status 127,
    // with which a child ends when the program could not be started after the process was created.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) html_error = "genhtml failed";
    return true;
}

}  // namespace plctest
