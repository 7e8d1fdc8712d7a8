/*
 * Turns the results of a run into text: one line per test, the closing count, and a JUnit XML
 * document. The console line and the text inside an XML failure come from the same helpers,
 * failure_text() and place(), so both describe a failure in the same words. write_junit() builds
 * the whole document in memory and hands it to write_file_whole(), which puts it in place by a
 * rename.
 */
#include "testing/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "variables/iec_text.h"

namespace plctest {

namespace {

std::string time_literal(int64_t ns) {
    char text[plc::kIecTextCapacity];
    return std::string(text, plc::format_time_literal(ns, text));
}

std::string place(const std::string& file, uint32_t line, uint32_t column) {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// An assertion's message and its values: "MESSAGE: expected 1.5 within 0.01, actual 1.625" (without
// the message when it is empty).
std::string values_text(const Failure& failure) {
    std::string text = failure.message.empty() ? "" : failure.message + ": ";
    text += "expected " + failure.expected;
    if (!failure.tolerance.empty()) text += " within " + failure.tolerance;
    return text + ", actual " + failure.actual;
}

// What failed, after the place: the assertion, its time, message and values, and the repeats.
std::string failure_text(const Failure& failure, int64_t time_ns) {
    // A failure without an assertion, such as a passed time limit or a runtime that did not start,
    // has its whole sentence in message; there are no compared values to add.
    if (failure.time_limit || failure.assertion.empty()) return failure.message;
    std::string text =
        failure.assertion + " failed at " + time_literal(time_ns) + ": " + values_text(failure);
    // With count 3 and others 1 the line ends in (this assertion failed 3 times; and 1 more
    // assertion failed); with 1 and 0 nothing is added.
    std::string repeats;
    if (failure.count > 1)
        repeats = "this assertion failed " + std::to_string(failure.count) + " times";
    if (failure.others > 0) {
        if (!repeats.empty()) repeats += "; ";
        repeats += "and " + std::to_string(failure.others) + " more assertion" +
                   (failure.others == 1 ? "" : "s") + " failed";
    }
    if (!repeats.empty()) text += " (" + repeats + ")";
    return text;
}

// Text for XML attributes and character data.
std::string xml_escaped(const std::string& text) {
    std::string out;
    // One pass over the input, so the & of an entity just written is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // The cast is needed where char is signed: a UTF-8 byte such as 0xC3 would be
            // negative, count as less than 0x20 and turn into a question mark.
            default:
                // XML 1.0 has no other control characters than these three.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += '?';
                else
                    out += c;
        }
    }
    return out;
}

std::string seconds(int64_t ns) {
    char text[32];
    // Rounded to milliseconds: 20000000 ns gives 0.020.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e9);
    return text;
}

}  // namespace

// Returns a reference into names or, without an entry, to the argument itself, so file must
// outlive the use of the result.
const std::string& shown(const SourceNames& names, const std::string& file) {
    auto found = names.find(file);
    return found != names.end() ? found->second : file;
}

std::string result_line(const Ran& ran, const SourceNames& names) {
    const Result& result = ran.result;
    if (result.passed) return "ok   " + ran.test->name + " (" + time_literal(result.time_ns) + ")";
    // A result that did not pass must carry a failure; TestModule::run() sets one on each of its
    // paths that does not pass.
    const Failure& failure = *result.failure;
    return "FAIL " + ran.test->name + ": " +
           place(shown(names, failure.file), failure.line, failure.column) + ": " +
           failure_text(failure, result.time_ns);
}

std::string summary_line(const std::vector<Ran>& ran) {
    size_t passed = 0;
    for (const Ran& r : ran)
        passed += r.result.passed ? 1 : 0;
    return std::to_string(passed) + " passed, " + std::to_string(ran.size() - passed) + " failed";
}

bool write_junit(const std::string& path, const std::vector<Ran>& ran, const SourceNames& names,
                 std::string& error) {
    // The suites in the order their first test ran.
    std::vector<std::string> files;
    // Files are told apart by shown name, so two compiled files shown under one name share a
    // suite. The loop below then walks all results once per suite.
    for (const Ran& r : ran) {
        const std::string& file = shown(names, r.test->file);
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    int64_t total_ns = 0;
    size_t total_failed = 0;
    std::string suites;
    for (const std::string& file : files) {
        std::string cases;
        size_t tests = 0;
        size_t failed = 0;
        int64_t suite_ns = 0;
        // tests/pump_test.st becomes pump_test.
        std::string classname = std::filesystem::path(file).stem().string();
        for (const Ran& r : ran) {
            if (shown(names, r.test->file) != file) continue;
            ++tests;
            suite_ns += r.result.time_ns;
            cases += "    <testcase classname=\"" + xml_escaped(classname) + "\" name=\"" +
                     xml_escaped(r.test->name) + "\" file=\"" + xml_escaped(file) + "\" line=\"" +
                     std::to_string(r.test->line) + "\" time=\"" + seconds(r.result.time_ns) + "\"";
            if (r.result.passed) {
                cases += "/>\n";
                continue;
            }
            ++failed;
            const Failure& failure = *r.result.failure;
            // The attribute holds message and values; place, time and repeats follow in the
            // element's text.
            std::string message =
                failure.assertion.empty() ? failure.message : values_text(failure);
            std::string type = failure.assertion.empty() ? "time limit" : failure.assertion;
            cases += ">\n      <failure type=\"" + xml_escaped(type) + "\" message=\"" +
                     xml_escaped(message) + "\">" +
                     xml_escaped(place(shown(names, failure.file), failure.line, failure.column) +
                                 ": " + failure_text(failure, r.result.time_ns)) +
                     "</failure>\n    </testcase>\n";
        }
        total_ns += suite_ns;
        total_failed += failed;
        // The opening tag carries the totals, so it is put together once the suite's cases are
        // counted; the root element below waits for the suites in the same way.
        suites += "  <testsuite name=\"" + xml_escaped(file) + "\" tests=\"" +
                  std::to_string(tests) + "\" failures=\"" + std::to_string(failed) +
                  "\" errors=\"0\" skipped=\"0\" time=\"" + seconds(suite_ns) + "\">\n" + cases +
                  "  </testsuite>\n";
    }
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"plc-test\" "
        "tests=\"" +
        std::to_string(ran.size()) + "\" failures=\"" + std::to_string(total_failed) +
        "\" errors=\"0\" time=\"" + seconds(total_ns) + "\">\n" + suites + "</testsuites>\n";
    return write_file_whole(path, xml, error);
}

bool write_file_whole(const std::string& path, const std::string& text, std::string& error) {
    // Beside the target and so normally on the same file system, which rename needs; a reader of
    // path meets the old file or the complete new one.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because buffered text may be written, and fail to be, as late as
        // the close.
        out.close();
        if (!out) {
            // errno is read before remove(), which may overwrite it.
            error = temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace plctest
