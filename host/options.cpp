/*
 * Turns the command line into an Options with CLI11 and words every error as plc-run's own
 * messages. define_options describes all options once; parse_options parses with that description
 * and usage_text prints it, so the help and the parser cannot drift apart. Most values are checked
 * in the options' callbacks, which throw through refuse. Checks that must wait for the whole
 * command line, such as reading the token file, run after the parse on the values kept in Later.
 * parse_options catches what is thrown and returns false with one message.
 */
#include "host/options.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "host/console.h"
#include "host/http_token.h"
#include "host/web_server.h"

namespace host {

namespace {

// The priority that a bare --realtime stands for; the option's help text repeats the number.
constexpr int kDefaultRealtimePriority = 20;
// The refusal of --seconds and the help spell these limits out in digits, so a change here has to
// be made there too.
constexpr double kMaxSeconds = 1e7;
// The largest uint32_t, the type in which the count is stored, so the cast after the check loses
// nothing.
constexpr uint64_t kMaxScans = 4294967295;

// Help prints this text unwrapped, so the line breaks are set by hand.
constexpr const char* kDescription =
    "Loads a PLC module, starts it and runs it until the time given with --seconds has\n"
    "passed, the scans given with --scans have run, SIGINT, SIGTERM or SIGHUP arrives,\n"
    "standard output is closed, or the console's quit; then stops it cleanly (the final scan\n"
    "runs and retained values are saved). A signal during the stop ends plc-run at once.\n"
    "Meanwhile it prints new log messages, watched variables when they change, and the\n"
    "replies of the Python worker. With --virtual it runs the module's virtual flavour on\n"
    "virtual time: each scan as soon as the last one has been dealt with, the clocks one base\n"
    "tick further per scan, the same output in every run.\n";

// The end of the help: names, the console's commands (from its table), the exit status.
std::string footer() {
    return "\nVariables are named by their IEC path (RES0.INSTANCE0.LATCH), by a unique end of it\n"
           "(LATCH), by their number in the module's variable list, or a located variable by its\n"
           "address (%IX0.0); case does not matter. An enumeration's names are values of its "
           "type.\n\n" +
           console_help() +
           "\nExit status: 0 after a clean stop (also on SIGHUP or a closed standard output); 1 "
           "when\nthe module cannot be loaded or started, its retain files are another run's or "
           "another\nprogram's, or its final save is not on disk; 2 for an error on the command "
           "line\n(nothing is started then).\n";
}

// A value that an option does not take. Thrown from the options' callbacks, whose messages CLI11
// passes on as they are.
[[noreturn]] void refuse(const std::string& message) {
    // The one-argument constructor adds no option name in front, so each message must name its
    // option itself.
    throw CLI::ValidationError(message);
}

// Converts and checks in one step for the options that take a small integer. It returns only a
// value within the range; otherwise it throws, so it must be called where CLI::ParseError is
// caught.
int whole_number(const std::string& text, const char* option, int min, int max) {
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten and not an octal eight. A number too large for a long
    // comes back as the largest or smallest long, which the range check refuses without a look at
    // errno.
    long value = std::strtol(text.c_str(), &end, 10);
    // *end is the first character that was not converted: "12x" stops at the x and is refused.
    // Empty text needs its own test, since it converts to 0 with nothing left over, and 0 is
    // within the range of --sync-phase.
    if (text.empty() || *end != '\0' || value < min || value > max) {
        refuse(fmt::format("{} must be a whole number from {} to {}, not '{}'", option, min, max,
                           text));
    }
    return static_cast<int>(value);
}

// The help: the description, every option with its argument and what it does, then the footer.
class Help : public CLI::Formatter {
  public:
    // Replaces CLI11's own layout completely; the program name and the mode passed in are not
    // used. The options appear in the order in which define_options adds them, so moving a
    // definition moves it in the help.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string text = "usage: plc-run [OPTION]...\n" + app->get_description() + "\nOptions:\n";
        for (const CLI::Option* option : app->get_options()) {
            std::string type = option->get_type_name();  // none for a plain flag
            text += fmt::format("  {}{}{}\n      {}\n", option->get_name(), type.empty() ? "" : " ",
                                type, option->get_description());
        }
        return text + app->get_footer();
    }
};

// What parse_options checks once every option is known (so that, say, --http-token-file without
// --http is refused for that and reads no file).
struct Later {
    // Empty when the option was not given; a bare --realtime arrives here as the default priority
    // in digits.
    std::string realtime;    // --realtime's value
    std::string token_file;  // --http-token-file's path
};

// Every option, writing into `options` and `later`.
void define_options(CLI::App& app, Options& options, Later& later,
                    const std::string& default_module) {
    app.description(kDescription);
    app.footer(footer());
    // app.help() in usage_text goes through this formatter.
    app.formatter(std::make_shared<Help>());
    // --help is an option like the others, so that every error is found first; words that are no
    // option are collected and reported by parse_options.
    app.set_help_flag();
    app.allow_extras();
    // A repeated option: its last value counts (--watch and --force take every value).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // For options that collect values. Each occurrence takes exactly one word: in `--watch A B`
    // the B is not swallowed as a second name but left over, and parse_options reports it as
    // unknown.
    auto every_value = [](CLI::Option* option) {
        return option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false);
    };
    // Plain switches refuse an attached value such as --json=false, which CLI11 would otherwise
    // accept as switching the flag off. usage_error turns that refusal into "takes no value".
    auto flag = [&app](const char* name, bool& value, const char* help) {
        return app.add_flag(name, value, help)->disable_flag_override();
    };

    // The option writes only when it is given, so the default that parse_options stored beforehand
    // stays in force otherwise.
    app.add_option("--module", options.module,
                   "the PLC module to load (default: " + default_module + ")")
        ->type_name("PATH");
    app.add_option("--vars", options.variable_list,
                   "the module's variable list (default: the module's path with .vars for its "
                   "extension)")
        ->type_name("PATH");
    app.add_option_function<std::string>(
           "--plc-id",
           [&options](const std::string& hex) {
               // The length must be even because two digits make one byte: "0aFF" passes, "abc"
               // does not. The digits are kept as text here and not converted.
               if (hex.size() % 2 != 0 ||
                   hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                   refuse("--plc-id must be an even number of hexadecimal digits, not '" + hex +
                          "'");
               }
               options.plc_id = hex;
           },
           "set PLC_ID, the program identity kept in the retain file: hexadecimal digits, two "
           "per byte")
        ->type_name("HEX");
    flag("--discard-retain", options.discard_retain,
         "start even though a retain file of another program identity is in the directory; its "
         "values are replaced");
    app.add_option_function<std::string>(
           "--seconds",
           [&options](const std::string& text) {
               char* end = nullptr;
               double seconds = std::strtod(text.c_str(), &end);
               // strtod also accepts "inf" and "nan", and a NaN would slip past both comparisons,
               // hence isfinite. Empty text converts to 0 and is caught by the lower bound.
               if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                   seconds > kMaxSeconds) {
                   refuse("--seconds must be a number greater than 0 and at most 10000000, not '" +
                          text + "'");
               }
               options.seconds = seconds;
           },
           "stop after N seconds (a decimal number; default: run until SIGINT, SIGTERM or the "
           "console's quit); with --virtual, N seconds of virtual time")
        ->type_name("N");
    app.add_option_function<std::string>(
           "--scans",
           [&options](const std::string& text) {
               char* end = nullptr;
               // strtoull reports overflow only by setting errno and never clears it, so an old
               // value would make a good number look bad.
               errno = 0;
               unsigned long long scans = std::strtoull(text.c_str(), &end, 10);
               // The first character must be a digit because strtoull accepts a sign and wraps
               // negative numbers: "-18446744073709551615" would come out as 1 and pass the range.
               // The cast is needed because isdigit is undefined for negative char values.
               if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
                   *end != '\0' || errno != 0 || scans < 1 || scans > kMaxScans) {
                   refuse(fmt::format("--scans must be a whole number from 1 to {}, not '{}'",
                                      kMaxScans, text));
               }
               options.scans = static_cast<uint32_t>(scans);
           },
           "stop after N scans (1 to 4294967295); the stop's final scan follows them")
        ->type_name("N");
    // Kept in a variable because later options name it in their exclusions, so it has to be
    // defined before them.
    CLI::Option* virtual_time =
        flag("--virtual", options.virtual_time,
             "run the module's virtual flavour (libNAME-virtual.so beside libNAME.so, or the "
             "--module given) on virtual time: each scan as soon as the host has dealt with the "
             "last one, every scan sampled, the clocks one base tick further per scan from "
             "2024-01-01 00:00:00 UTC");
    every_value(app.add_option("--watch", options.watch,
                               "sample the variable through the debugger and print it when it "
                               "changes; 'all' for every variable; may be repeated"))
        ->type_name("NAME");
    // --force and --set: NAME=VALUE each.
    auto name_values = [&](const char* name, std::vector<std::pair<std::string, std::string>>& out,
                           const char* help) {
        // The inner callback runs during app.parse, long after this lambda has returned. It
        // therefore holds the name by value, and `out` must refer to something that lives as long
        // as the parse, here a member of `options`.
        every_value(
            app.add_option_function<std::vector<std::string>>(
                   name,
                   [name, &out](const std::vector<std::string>& given) {
                       // With every value kept, the callback receives the pairs of all
                       // occurrences, in the order given. Repeated names are not merged here.
                       for (const std::string& pair : given) {
                           size_t equals = pair.find('=');
                           // The first equals sign divides the pair, so a value may contain more
                           // of them: "S=a=b" is S with "a=b". "S=" is an empty value and is
                           // accepted; "=1" has no name and is refused.
                           if (equals == std::string::npos || equals == 0)
                               refuse(std::string(name) + " takes NAME=VALUE, not '" + pair + "'");
                           out.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
                       }
                   },
                   help)
                ->type_name("NAME=VALUE"));
    };
    name_values("--force", options.force,
                "force the variable to VALUE before the program runs (BOOL: TRUE/FALSE/1/0; "
                "integers: decimal or 16#..; STRING: the text, or an IEC literal '...'); may be "
                "repeated");
    name_values("--set", options.set,
                "write VALUE into the variable before the program runs, once: it holds for the "
                "first whole scan, then the program may assign it; may be repeated");
    every_value(app.add_option("--source", options.sources,
                               "a source file of the module's program, as it was given to "
                               "plc-stc (tools/run --program passes them): named in the start "
                               "line and on the live page; may be repeated, in their order"))
        ->type_name("FILE");
    CLI::Option* console =
        flag("--console", options.console,
             "read console commands from standard input, also when it is not a terminal");
    CLI::Option* no_console = flag("--no-console", options.no_console,
                                   "no console, also when standard input is a terminal");
    // CLI11 records an exclusion on both options, so this one call covers either order of the two
    // words.
    console->excludes(no_console);
    flag("--json", options.json,
         "print one JSON object per line (samples, log messages, events) instead of text");
    // The field has the opposite sense of the option, so a callback stores false instead of
    // binding the flag to it.
    app.add_flag_callback(
           "--no-python", [&options] { options.python = false; },
           "run without the embedded Python interpreter that serves the program's requests")
        ->disable_flag_override();
    // Held so that --sync-phase can require it: a phase without a period is refused.
    CLI::Option* sync_period =
        app.add_option_function<std::string>(
               "--sync-period-ms",
               [&options](const std::string& text) {
                   options.sync_period_ms = whole_number(text, "--sync-period-ms", 1, 60000);
               },
               "align the tick to a synchronisation event every N ms (1 to 60000) from a thread "
               "of its own: ten calibration events, then one alignment event per period")
            ->type_name("N");
    app.add_option_function<std::string>(
           "--sync-phase",
           [&options](const std::string& text) {
               options.sync_phase = whole_number(text, "--sync-phase", 0, 100);
           },
           "where in the tick the synchronisation event falls, in percent (0 to 100; default 0)")
        ->type_name("P")
        ->needs(sync_period);
    app.add_option_function<std::string>(
           "--watchdog-ms",
           [&options](const std::string& text) {
               options.watchdog_ms = whole_number(text, "--watchdog-ms", 1, 60000);
           },
           "count every scan longer than N ms (1 to 60000) and log it at level 1 (needs a module "
           "with cycle statistics)")
        ->type_name("N");
    CLI::Option* http =
        app.add_option_function<std::string>(
               "--http",
               [&options](const std::string& text) {
                   std::string error;
                   // The address and port are filled in by the parser. options.http is set only
                   // once they are accepted, and its being set is what parse_options later takes
                   // to mean that the page is wanted.
                   if (!parse_listen_address(text, options.http_address, options.http_port, error))
                       refuse(error);
                   options.http = text;
               },
               "serve the live page (variables, forcing, trend, log, statistics) on PORT of ADDR "
               "(default 127.0.0.1; 0: a free port); the address to open, with its token, is "
               "printed; not with --virtual")
            ->type_name("[ADDR:]PORT")
            ->excludes(virtual_time);
    CLI::Option* token =
        app.add_option_function<std::string>(
               "--http-token",
               [&options](const std::string& text) {
                   // The message gives the rule but does not repeat the token, so the secret stays
                   // out of the terminal and of logs.
                   if (!valid_token(text))
                       refuse(std::string("--http-token must be ") + kTokenRule);
                   options.http_token = text;
               },
               std::string("the token a page needs to change the run (and, on an address other "
                           "than loopback, to connect at all); other users see it in the process "
                           "list: rather --http-token-file or ") +
                   kTokenVariable + "; default: the one generated and kept in the directory (" +
                   kStoredTokenName + ")")
            ->type_name("TOKEN")
            ->needs(http);
    // Only the path is stored during the parse. Excluding --http-token leaves a single command
    // line source for the token, so neither can overwrite the other.
    app.add_option("--http-token-file", later.token_file,
                   "read the token from the first line of the file, which only its owner may read")
        ->type_name("PATH")
        ->needs(http)
        ->excludes(token);
    // The flag helper returns the option, so a requirement can be chained to it as for the others.
    flag("--http-allow-python-code", options.http_allow_python_code,
         "let a page with the token force the text that the Python bridge runs as code (the "
         "SCRIPT, PENDING and EXCHANGE of PYTHON_EVAL, PYTHON_POLL and PYTHON_GEAR blocks): that "
         "gives the page a shell as plc-run's user")
        ->needs(http);
    app.add_option_function<std::string>(
           "--http-queue-kb",
           [&options](const std::string& text) {
               options.http_queue_kb = whole_number(text, "--http-queue-kb", 16, 1048576);
           },
           "what may wait to be sent to one page, in KiB (16 to 1048576, default 4096); a page "
           "that falls further behind loses updates and is sent a fresh snapshot")
        ->type_name("N")
        ->needs(http);
    io::define_io_options(app, options.io, virtual_time);
    // A flag with an optional value, --realtime=PRIO; parse_options joins a number given as the
    // next word to it.
    app.add_flag("--realtime{" + std::to_string(kDefaultRealtimePriority) + "}", later.realtime,
                 "lock memory and run the PLC thread under SCHED_FIFO at priority PRIO (1 to 99, "
                 "default 20; as the next word when it is a number, or --realtime=PRIO) when the "
                 "system allows it")
        ->type_name("[PRIO]")
        ->excludes(virtual_time);
    // Both only set a field; printing is left to the caller once the parse has succeeded.
    flag("-h,--help", options.help, "print this help and exit");
    flag("--version", options.version, "print the version and exit");
}

// CLI11's own errors in the words of plc-run's other messages.
std::string usage_error(const CLI::App& app, const CLI::ParseError& error) {
    // The rewording goes by the exception's type and the wording of CLI11's message. An error that
    // matches no case, including everything thrown by refuse, is returned unchanged at the end.
    std::string what = error.what();
    // "NAME: 1 required TYPE missing", "NAME was given a disallowed flag override"
    std::string name = what.substr(0, what.find_first_of(": "));
    // Some of the messages give the name without its dashes. They are added here, both for the
    // reader and for the lookup below.
    if (!name.empty() && name[0] != '-') name = "--" + name;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (what.ends_with(" missing")) {
            // The option is looked up for its argument's name, so that a missing value reads
            // "--scans needs a value: --scans N". The text VALUE stands in when the lookup finds
            // nothing.
            const CLI::Option* option = app.get_option_no_throw(name);
            std::string type = option != nullptr ? option->get_type_name() : "VALUE";
            return fmt::format("{} needs a value: {} {}", name, name, type);
        }
        if (what.ends_with(" flag override")) return name + " takes no value";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        size_t at = what.find(" excludes ");  // "A excludes B"
        // The 10 is the length of " excludes " with both spaces: "--console excludes --no-console"
        // becomes "--console and --no-console exclude each other".
        return what.substr(0, at) + " and " + what.substr(at + 10) + " exclude each other";
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        size_t at = what.find(" requires ");  // "A requires B"
        // " requires " is 10 characters long too, so "--sync-phase requires --sync-period-ms"
        // becomes "--sync-phase needs --sync-period-ms".
        return what.substr(0, at) + " needs " + what.substr(at + 10);
    }
    return what;
}

}  // namespace

bool parse_options(int argc, char** argv, const std::string& default_module, Options& options,
                   std::string& error) {
    // Starts from the defaults, so nothing remains from an earlier call. After a false return
    // `options` may be partly filled and is not meant for use.
    options = Options{};
    options.module = default_module;
    CLI::App app;
    Later later;
    // The definitions hold references to `options` and `later`, so both have to stay in place
    // until the parse is over.
    define_options(app, options, later, default_module);
    // `--realtime 30` is `--realtime=30`: the optional value as the next word when it is a number.
    std::vector<std::string> words(argv, argv + argc);
    // Begins after the program name and ends one word early, since the last word has no successor
    // to join.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        const std::string& next = words[i + 1];
        // Only a word made up entirely of digits is joined, so `--realtime --json` stays two
        // options. The range is not checked here: `--realtime 500` is joined as well and refused
        // after the parse.
        if (words[i] == "--realtime" && !next.empty() &&
            next.find_first_not_of("0123456789") == std::string::npos) {
            words[i] += "=" + next;
            // The number must go once it is joined, or it would be left over and reported as an
            // unknown option.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    // CLI11 takes an argv-style array. These pointers lead into the strings of `words`, which must
    // not change from here until the parse is done.
    std::vector<char*> joined;
    for (std::string& word : words)
        joined.push_back(word.data());
    try {
        app.parse(static_cast<int>(joined.size()), joined.data());
        // Unknown words do not stop the parse, so an error in a known option is reported in
        // preference to them. Of several unknown words only the first is named.
        if (!app.remaining().empty()) {
            error = "unknown option " + app.remaining().front() + " (see --help)";
            return false;
        }
        // Stays inside the try block because whole_number throws. The priority is left alone when
        // --realtime was not given.
        if (!later.realtime.empty())
            options.realtime_priority = whole_number(later.realtime, "--realtime", 1, 99);
        if (!later.token_file.empty() &&
            !read_token_file(later.token_file, options.http_token, error)) {
            // read_token_file supplies the reason; the option's name is put in front so that the
            // message shows where the path came from.
            error = "--http-token-file: " + error;
            return false;
        }
        // The environment is asked last, and only when the page is wanted and the command line
        // gave no token. A bad value in the variable therefore does not disturb a run without
        // --http.
        if (options.http && options.http_token.empty()) {
            const char* given = std::getenv(kTokenVariable);
            // A variable that is set but empty counts as not set, so http_token stays empty
            // instead of failing the token rule.
            if (given != nullptr && *given != '\0') {
                if (!valid_token(given)) {
                    error = std::string(kTokenVariable) + " must be " + kTokenRule;
                    return false;
                }
                options.http_token = given;
            }
        }
    } catch (const CLI::ParseError& e) {
        // Everything thrown in the block arrives here, from CLI11's own checks as well as from
        // refuse, and leaves as one line of text.
        error = usage_error(app, e);
        return false;
    }
    return true;
}

// Ends with a newline, so it can be printed as it is.
std::string version_text() {
    return std::string("plc-run (quenbar) ") + QUENBAR_VERSION + "\n";
}

std::string usage_text(const std::string& default_module) {
    CLI::App app;
    // These two serve only as targets for the definitions. Nothing is parsed, so no callback runs
    // and no file or environment variable is read.
    Options options;
    Later later;
    define_options(app, options, later, default_module);
    return app.help();
}

}  // namespace host
