#include "host/options.h"

#include <cmath>
#include <cstdlib>
#include <functional>

namespace host {

namespace {

constexpr int kDefaultRealtimePriority = 20;
constexpr double kMaxSeconds = 1e7;

enum class Argument { none, required, optional };

struct Option {
    const char* name;
    const char* argument;  // shown in the help
    Argument kind;
    const char* help;
    std::function<bool(Options&, const std::string&, std::string&)> apply;
};

bool parse_int(const std::string& text, int min, int max, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

bool int_option(const std::string& text, const char* option, int min, int max, int& out,
                std::string& error) {
    if (parse_int(text, min, max, out)) return true;
    error = std::string(option) + " must be a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", not '" + text + "'";
    return false;
}

const std::vector<Option>& option_table() {
    static const std::vector<Option> table = {
        {"--module", "PATH", Argument::required, "the PLC module to load (default: %MODULE%)",
         [](Options& o, const std::string& v, std::string&) {
             o.module = v;
             return true;
         }},
        {"--vars", "PATH", Argument::required,
         "the module's variable list (default: the module's path with .vars for its extension)",
         [](Options& o, const std::string& v, std::string&) {
             o.variable_list = v;
             return true;
         }},
        {"--plc-id", "HEX", Argument::required,
         "set PLC_ID, the program identity kept in the retain file: hexadecimal digits, two per "
         "byte",
         [](Options& o, const std::string& v, std::string& error) {
             if (v.empty() || v.size() % 2 != 0 ||
                 v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                 error = "--plc-id must be an even number of hexadecimal digits, not '" + v + "'";
                 return false;
             }
             o.plc_id = v;
             return true;
         }},
        {"--seconds", "N", Argument::required,
         "stop after N seconds (a decimal number; default: run until SIGINT, SIGTERM or the "
         "console's quit)",
         [](Options& o, const std::string& v, std::string& error) {
             char* end = nullptr;
             double seconds = std::strtod(v.c_str(), &end);
             if (v.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                 seconds > kMaxSeconds) {
                 error = "--seconds must be a number greater than 0 and at most 10000000, not '" +
                         v + "'";
                 return false;
             }
             o.seconds = seconds;
             return true;
         }},
        {"--watch", "NAME", Argument::required,
         "sample the variable through the debugger and print it when it changes; 'all' for "
         "every variable; may be repeated",
         [](Options& o, const std::string& v, std::string&) {
             o.watch.push_back(v);
             return true;
         }},
        {"--force", "NAME=VALUE", Argument::required,
         "force the variable to VALUE before the program runs (BOOL: TRUE/FALSE/1/0; integers: "
         "decimal or 16#..; STRING: the text, or an IEC literal '...'); may be repeated",
         [](Options& o, const std::string& v, std::string& error) {
             size_t equals = v.find('=');
             if (equals == std::string::npos || equals == 0) {
                 error = "--force takes NAME=VALUE, not '" + v + "'";
                 return false;
             }
             o.force.emplace_back(v.substr(0, equals), v.substr(equals + 1));
             return true;
         }},
        {"--console", "", Argument::none,
         "read console commands from standard input, also when it is not a terminal",
         [](Options& o, const std::string&, std::string&) {
             o.console = true;
             return true;
         }},
        {"--no-console", "", Argument::none, "no console, also when standard input is a terminal",
         [](Options& o, const std::string&, std::string&) {
             o.no_console = true;
             return true;
         }},
        {"--json", "", Argument::none,
         "print one JSON object per line (samples, log messages, events) instead of text",
         [](Options& o, const std::string&, std::string&) {
             o.json = true;
             return true;
         }},
        {"--no-python", "", Argument::none,
         "run without the embedded Python interpreter that serves the program's requests",
         [](Options& o, const std::string&, std::string&) {
             o.python = false;
             return true;
         }},
        {"--sync-period-ms", "N", Argument::required,
         "align the tick to a synchronisation event every N ms (1 to 60000) from a thread of "
         "its own: ten calibration events, then one alignment event per period",
         [](Options& o, const std::string& v, std::string& error) {
             return int_option(v, "--sync-period-ms", 1, 60000, o.sync_period_ms, error);
         }},
        {"--sync-phase", "P", Argument::required,
         "where in the tick the synchronisation event falls, in percent (0 to 100; default 0)",
         [](Options& o, const std::string& v, std::string& error) {
             o.sync_phase_given = true;
             return int_option(v, "--sync-phase", 0, 100, o.sync_phase, error);
         }},
        {"--realtime", "[=PRIO]", Argument::optional,
         "run the PLC thread under SCHED_FIFO at priority PRIO (1 to 99, default 20) when the "
         "system allows it",
         [](Options& o, const std::string& v, std::string& error) {
             int priority = kDefaultRealtimePriority;
             if (!v.empty() && !int_option(v, "--realtime", 1, 99, priority, error)) return false;
             o.realtime_priority = priority;
             return true;
         }},
        {"--help", "", Argument::none, "print this help and exit",
         [](Options& o, const std::string&, std::string&) {
             o.help = true;
             return true;
         }},
    };
    return table;
}

}  // namespace

bool parse_options(int argc, char** argv, const std::string& default_module, Options& options,
                   std::string& error) {
    options = Options{};
    options.module = default_module;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::string name = word;
        std::optional<std::string> value;
        if (size_t equals = word.find('=');
            word.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        const Option* option = nullptr;
        for (const Option& candidate : option_table()) {
            if (name == candidate.name) option = &candidate;
        }
        if (option == nullptr) {
            error = "unknown option " + word + " (see --help)";
            return false;
        }
        if (option->kind == Argument::none && value) {
            error = name + " takes no value";
            return false;
        }
        if (option->kind == Argument::required && !value) {
            if (i + 1 >= argc) {
                error = name + " needs a value: " + name + " " + option->argument;
                return false;
            }
            value = argv[++i];
        }
        if (!option->apply(options, value.value_or(""), error)) return false;
    }
    if (options.console && options.no_console) {
        error = "--console and --no-console exclude each other";
        return false;
    }
    if (options.sync_phase_given && options.sync_period_ms == 0) {
        error = "--sync-phase needs --sync-period-ms";
        return false;
    }
    return true;
}

std::string usage_text(const std::string& default_module) {
    std::string text =
        "usage: plc-run [OPTION]...\n"
        "Loads a PLC module, starts it and runs it until the time given with --seconds has\n"
        "passed, SIGINT or SIGTERM arrives, or the console's quit; then stops it cleanly (the\n"
        "final scan runs and retained values are saved). Meanwhile it prints new log messages,\n"
        "watched variables when they change, and the replies of the Python worker.\n\n"
        "Options:\n";
    for (const Option& option : option_table()) {
        std::string head = std::string("  ") + option.name +
                           (option.kind == Argument::required ? " " : "") + option.argument;
        std::string help = option.help;
        if (size_t at = help.find("%MODULE%"); at != std::string::npos)
            help.replace(at, 8, default_module);
        text += head + "\n      " + help + "\n";
    }
    text +=
        "\nVariables are named by their IEC path (RES0.INSTANCE0.LATCH), by a unique end of it\n"
        "(LATCH), or by their number in the module's variable list; case does not matter.\n\n"
        "Console (with --console, or when standard input is a terminal), one command a line:\n"
        "  watch NAME|all     sample the variable and print it when it changes\n"
        "  force NAME VALUE   force the variable to VALUE (the rest of the line)\n"
        "  release            end every force and registration, then watch the watched again\n"
        "  log                print every message the log rings still hold\n"
        "  log LEVEL TEXT     add a message to the log at LEVEL (0 to 3)\n"
        "  stats              print counters: tick, scans, samples, log messages, requests\n"
        "  wait N             wait until N more scans have run\n"
        "  wait NAME VALUE    wait until a sample shows the variable at VALUE (30 s at most)\n"
        "  help               list the commands\n"
        "  quit               stop the module and exit\n\n"
        "Exit status: 0 after a clean stop; 1 when the module cannot be loaded or started;\n"
        "2 for an error on the command line (nothing is started then).\n";
    return text;
}

}  // namespace host
