// plc-stc: compiles Structured Text into the module's generated form.
//
//   plc-stc [--test [--coverage]] [-o OUT.cpp] [--vars OUT.vars] [--exports OUT.exports]
//           [--input-bytes N] [--output-bytes N] [--memory-bytes N] [--no-caret] FILE.st...
//   plc-stc -h|--help, plc-stc --version
//
// Reads every FILE.st as one program (with --test: the program's sources with its tests, as a
// test module, testing/README.md; --coverage adds its coverage counters); writes the generated C++
// (-o), the variable list that plc-run reads (--vars) and the application's exported names
// (--exports), each only when asked. Without any output it only checks. The three sizes are those
// of the process image's areas, 0 to 65536 bytes each (default 1024, 1024 and 4096), within which
// located variables lie. Diagnostics go to standard error in source order, each first as the line
// FILE:LINE:COL: error: MESSAGE that tools parse, then (unless --no-caret) the source line with a
// caret under the column, on a terminal or not, as gcc does. Exit status: 0 compiled, 1 errors in
// the program or a file that cannot be read or written, 2 a wrong command line. Its own messages
// start with "plc-stc: ". Outputs are written whole or not at all: each goes to a temporary file
// beside its target, renamed over it once all of them are written.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace {

constexpr std::streamoff kMaxSourceBytes = 64 << 20;

bool read_file(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size > kMaxSourceBytes) {
        error = "larger than 64 MiB";
        return false;
    }
    in.seekg(0, std::ios::beg);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = std::strerror(errno);
        return false;
    }
    text = buffer.str();
    return true;
}

struct PendingFile {
    std::string target;
    std::string temporary;
};

// Writes `text` to a fresh temporary file beside `target`.
bool write_temporary(const std::string& target, const std::string& text, PendingFile& pending,
                     std::string& error) {
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    pending = {target, name.data()};
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file for its owner only; outputs read like any other build file.
    fchmod(fd, 0644);
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"plc-stc: compiles IEC 61131-3 Structured Text into a quenbar application"};
    std::vector<std::string> files;
    std::string cpp_path, vars_path, exports_path;
    bool no_caret = false;
    app.add_option("-o,--output", cpp_path, "the generated C++ source")->option_text("OUT.cpp");
    app.add_option("--vars", vars_path, "the variable list, as plc-run reads it")
        ->option_text("OUT.vars");
    app.add_option("--exports", exports_path, "the application's exported names, one a line")
        ->option_text("OUT.exports");
    app.add_flag("--no-caret", no_caret,
                 "diagnostics one line each, without the source line and its caret");
    stc::Options options;
    const char* const image_options[] = {"--input-bytes", "--output-bytes", "--memory-bytes"};
    const char* const image_areas[] = {"%I", "%Q", "%M"};
    for (size_t area = 0; area < 3; ++area) {
        app.add_option(image_options[area], options.image_bytes[area],
                       std::string("the bytes of the ") + image_areas[area] + " image (default " +
                           std::to_string(options.image_bytes[area]) + ")")
            ->check(CLI::Range(0u, plc::io::kMaxAreaBytes))
            ->option_text("N");
    }
    // Not required of CLI11, which would name a missing file before a wrong option.
    app.add_option("files", files, "the Structured Text sources (one program)")
        ->option_text("FILE.st...");
    app.add_flag("--test", options.tests,
                 "a test module: the program's sources with its tests (plc-test runs them)");
    app.add_flag("--coverage", options.coverage,
                 "with --test: count which statements and branches the tests run")
        ->needs("--test");
    app.set_version_flag("--version", std::string("plc-stc (quenbar) ") + QUENBAR_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", app.version().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        // Its own messages start with its name, as the diagnostics start with their place.
        std::fprintf(stderr, "plc-stc: %s (see --help)\n", e.what());
        return 2;
    }
    if (files.empty()) {
        std::fputs("plc-stc: no FILE.st given (see --help)\n", stderr);
        return 2;
    }

    std::vector<stc::Input> inputs;
    for (const std::string& path : files) {
        stc::Input input;
        input.name = path;
        std::string error;
        if (!read_file(path, input.text, error)) {
            std::fprintf(stderr, "plc-stc: cannot read %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        inputs.push_back(std::move(input));
    }

    bool generate = !cpp_path.empty() || !vars_path.empty() || !exports_path.empty();
    stc::Result result = stc::compile(inputs, !generate, options);
    std::fputs((no_caret ? result.diagnostics : result.annotated).c_str(), stderr);
    if (!result.ok) {
        std::fprintf(stderr, "plc-stc: %zu error%s, nothing written\n", result.error_count,
                     result.error_count == 1 ? "" : "s");
        return 1;
    }

    std::vector<std::pair<std::string, const std::string*>> outputs;
    if (!cpp_path.empty()) outputs.emplace_back(cpp_path, &result.output.cpp);
    if (!vars_path.empty()) outputs.emplace_back(vars_path, &result.output.vars);
    if (!exports_path.empty()) outputs.emplace_back(exports_path, &result.output.exports);
    std::vector<PendingFile> pending;
    for (const auto& [path, text] : outputs) {
        PendingFile file;
        std::string error;
        bool ok = write_temporary(path, *text, file, error);
        if (!file.temporary.empty()) pending.push_back(file);
        if (!ok) {
            std::fprintf(stderr, "plc-stc: cannot write %s: %s\n", path.c_str(), error.c_str());
            for (const PendingFile& p : pending)
                std::remove(p.temporary.c_str());
            return 1;
        }
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (std::rename(pending[i].temporary.c_str(), pending[i].target.c_str()) != 0) {
            std::fprintf(stderr, "plc-stc: cannot write %s: %s\n", pending[i].target.c_str(),
                         std::strerror(errno));
            for (size_t j = i; j < pending.size(); ++j)
                std::remove(pending[j].temporary.c_str());
            return 1;
        }
    }
    return 0;
}
