// The command line of plc-run.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/io/io_options.h"

namespace host {

struct Options {
    std::string module;         // the module to load
    std::string variable_list;  // empty: next to the module
    std::optional<std::string> plc_id;
    bool discard_retain = false;  // start although a retain file of another program is there
    double seconds =
        0;  // 0: until SIGINT, SIGTERM or the console's quit; virtual time with --virtual
    uint32_t scans = 0;              // 0: no limit; else stop after this many scans
    bool virtual_time = false;       // the module's virtual flavour, scans run by plc-run
    std::vector<std::string> watch;  // names, or "all"
    std::vector<std::pair<std::string, std::string>> force;  // name, value text
    std::vector<std::pair<std::string, std::string>> set;    // name, value text
    std::vector<std::string> sources;  // the program's source files, as given to plc-stc
    bool console = false;
    bool no_console = false;
    bool json = false;
    bool python = true;
    int sync_period_ms = 0;  // 0: no sync source
    int sync_phase = 0;
    std::optional<int> realtime_priority;
    int watchdog_ms = 0;              // 0: no watchdog
    std::optional<std::string> http;  // [ADDR:]PORT of the live page
    std::string http_address;         // parsed from `http`
    int http_port = 0;
    // --http-token, --http-token-file or QUENBAR_HTTP_TOKEN; empty: the one kept in the
    // directory (host/http_token.h)
    std::string http_token;
    int http_queue_kb = 4096;             // what may wait for one page
    bool http_allow_python_code = false;  // a page may force the Python bridge's code inputs
    io::IoOptions io;                     // --modbus, --modbus-allow, --modbus-map, --io
    bool help = false;
    bool version = false;
};

// What --version prints: the program's name and the project's version.
std::string version_text();

constexpr int kExitOk = 0;
constexpr int kExitRuntime =
    1;                         // the module cannot be loaded or started, or its final save is lost
constexpr int kExitUsage = 2;  // a command-line error: nothing was started

// Parses argv into `options`. False with a message naming the faulty option or value in `error`.
bool parse_options(int argc, char** argv, const std::string& default_module, Options& options,
                   std::string& error);

// The --help text: every option with its argument and meaning, and the console's commands.
std::string usage_text(const std::string& default_module);

}  // namespace host
