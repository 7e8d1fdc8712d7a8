/*
 * Reads command lines from a file descriptor, matches each against a table of forms and carries it
 * out. A reader thread splits the input into lines and queues all that arrived together as one
 * group; an executor thread takes the queue, gathers neighbouring changes into one batch for the
 * watcher and runs the other commands between batches. With start_reading there is no executor,
 * and the caller fetches the groups with next_group. The queue and the flags for quit, waiting and
 * end of input are shared under one mutex, which is not held while a command runs, so a quit can
 * still arrive and cut a wait short.
 */
#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "host/events.h"
#include "host/iec_literal.h"
#include "host/line_editor.h"
#include "host/line_reader.h"
#include "host/stoppable.h"

namespace host {

namespace {

// The check in wait also limits the count to seven digits, the length of this number, and the
// messages spell the number out; change them together.
constexpr uint64_t kMaxWaitScans = 1000000;
// What the reader takes at most before it queues a group, and the most watcher changes applied
// together: bounds on memory, not on what a script may do.
constexpr size_t kGroupBytes = 4 * 1024 * 1024;
// The number is written out in the text, so it has to follow LineReader::kLongestLine, against
// which the editor's lines are checked.
constexpr const char* kLineTooLong = "a line longer than 65536 bytes is refused (up to its end)";
constexpr size_t kLargestBatch = 100000;
// Help's layout: the forms in a column this wide, the summaries wrapped to the line's width.
constexpr size_t kUsageColumn = 21;
// With the column of 21 this leaves 71 characters for the summary on each line.
constexpr size_t kHelpWidth = 92;

// The carriage return counts as a blank, so lines that end in CR LF match like others. The second
// search cannot fail once the first has found a character.
std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first word of `text` and, in `rest`, what follows it without the blanks between.
std::string split_word(const std::string& text, std::string& rest) {
    // The text must not begin with a blank, or the first word comes out empty; callers trim first.
    // `rest` must be another string than `text`, because it is cleared before the text is
    // returned.
    size_t end = text.find_first_of(" \t");
    if (end == std::string::npos) {
        rest.clear();
        return text;
    }
    std::string word = text.substr(0, end);
    rest = trim(text.substr(end));
    return word;
}

// Runs of blanks give no empty words, since split_word trims what it leaves: "a  b" becomes "a"
// and "b".
std::vector<std::string> words_of(std::string text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        std::string rest;
        words.push_back(split_word(text, rest));
        text = rest;
    }
    return words;
}

// A word of a form in upper case stands for what the user gives; one in lower case is given as it
// is.
bool is_placeholder(const std::string& word) {
    // One upper-case letter is enough, so "NAME|all" is a placeholder as a whole and the watch
    // command tests for "all" itself. The cast is needed because isupper is undefined for negative
    // values.
    return std::any_of(word.begin(), word.end(),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

// Digits alone count: a sign, a point or an empty word makes it no number.
bool is_number(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// `text` in lines of at most `width` characters, each after the first indented by `indent`.
std::string wrap(const std::string& text, size_t width, size_t indent) {
    std::string out;
    size_t line = 0;
    for (const std::string& word : words_of(text)) {
        // The 1 is the blank before the word. At width 71 with 65 characters on the line, a word
        // of 5 still fits (65 + 1 + 5) and one of 6 starts a new line. A word longer than the
        // width gets a line to itself and is not split.
        if (line > 0 && line + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

}  // namespace

// One way to call a command: the words after its name (see is_placeholder) and what it does.
// With `rest`, the last word takes the rest of the line, blanks and all.
struct Form {
    // The views do not own their text; the table fills them from string literals, which last as
    // long as the program.
    std::string_view arguments;
    std::string_view summary;
    bool rest = false;
};

// Filled by match. The line and the rest are set even when no form fits, while the form and the
// words count just when match returned a row.
struct Console::Arguments {
    size_t form = 0;                 // the form of the row that the line matched
    std::vector<std::string> words;  // one per word of the form
    std::string line;                // the whole line, trimmed
    std::string rest;                // what follows the command's name
};

// A row of the console's commands. A command is either a change for the watcher, added to the
// batch of the changes next to it (`change`), or one that runs in its turn, after the changes
// before it (`run`); each says what went wrong on stderr and returns false then.
struct Console::Entry {
    std::string_view name;
    std::vector<Form> forms;
    // run_group calls `run` without a test whenever `change` is null, so each row has to set one
    // of the two.
    bool (*change)(Console&, const Arguments&, std::vector<Watcher::Change>& batch) = nullptr;
    bool (*run)(Console&, const Arguments&, const std::stop_token& stop) = nullptr;
    std::string_view alias = {};  // another name, not listed
};

// Built on the first call and kept for the program's life, so pointers to its rows stay valid.
// Both the reader (through is_quit) and the executor use it; the language makes the initialization
// of a local static thread-safe, and the rows are const. The lambdas capture nothing, as they must
// to become plain function pointers, and get the console as an argument.
const std::vector<Console::Entry>& Console::table() {
    using Batch = std::vector<Watcher::Change>;
    static const std::vector<Entry> commands = {
        {.name = "watch",
         .forms = {{"NAME|all",
                    "sample the variable (all: every variable; an array, structure or block "
                    "instance: each of its variables) and print it when it changes"}},
         .change =
             [](Console& console, const Arguments& arguments, Batch& batch) {
                 // Tested before any name lookup and in lower case as it stands; every other word
                 // goes on as a name.
                 if (arguments.words[0] != "all") {
                     return console.ask_all(
                         arguments.words[0], batch, [&](const Found& found, std::string& error) {
                             return console.commands_.watch(found, Asker::console, error);
                         });
                 }
                 for (const host::Command& watch : console.commands_.watch_all())
                     batch.push_back(console.watcher_.change(watch));
                 return true;
             }},
        {.name = "unwatch",
         .forms = {{"NAME", "stop printing the variable (or each of a group's)"}},
         .change =
             [](Console& console, const Arguments& arguments, Batch& batch) {
                 return console.ask_all(
                     arguments.words[0], batch, [&](const Found& found, std::string& error) {
                         return console.commands_.unwatch(found, Asker::console, error);
                     });
             }},
        {.name = "force",
         .forms = {{"NAME VALUE",
                    "force the variable to VALUE, the rest of the line ('' for an empty STRING)",
                    true}},
         .change =
             [](Console& console, const Arguments& arguments, Batch& batch) {
                 // The second word is the rest of the line as typed, so blanks inside a quoted
                 // string reach the value parser unchanged.
                 return console.ask(arguments.words[0], batch,
                                    [&](const Variable& v, std::string& error) {
                                        return console.commands_.force(v, arguments.words[1],
                                                                       Asker::console, error);
                                    });
             }},
        {.name = "set",
         .forms = {{"NAME VALUE",
                    "write VALUE once: held for one whole scan, then the program may assign it "
                    "again (a force of it ends)",
                    true}},
         .change =
             [](Console& console, const Arguments& arguments, Batch& batch) {
                 return console.ask(
                     arguments.words[0], batch, [&](const Variable& v, std::string& error) {
                         return console.commands_.set(v, arguments.words[1], Asker::console, error);
                     });
             }},
        {.name = "release",
         .forms = {{"", "end every force and registration, then watch the watched again"},
                   {"NAME", "end the variable's force; the other forces stay"}},
         .change =
             [](Console& console, const Arguments& arguments, Batch& batch) {
                 // The number is the position in `forms` above, so reordering the forms of a row
                 // means changing these tests too.
                 if (arguments.form == 0) {
                     batch.push_back(console.watcher_.change(console.commands_.release()));
                     return true;
                 }
                 return console.ask(arguments.words[0], batch,
                                    [&](const Variable& v, std::string&) {
                                        // A release by variable cannot be refused; the optional is
                                        // there just to fit what ask expects.
                                        return std::optional(console.commands_.release(v));
                                    });
             }},
        {.name = "forces",
         .forms = {{"", "list every current force"}},
         .change =
             [](Console& console, const Arguments&, Batch& batch) {
                 // Batched like a change, so the list keeps its place among the forces and
                 // releases typed around it.
                 batch.push_back(console.watcher_.forces_change());
                 return true;
             }},
        {.name = "log",
         .forms = {{"", "print every message the log rings still hold"},
                   {"LEVEL TEXT", "add a message to the log at LEVEL (0 to 3)", true}},
         .run = [](Console& console, const Arguments& arguments,
                   const std::stop_token&) { return console.log(arguments); }},
        {.name = "stats",
         .forms = {{"",
                    "print counters: tick, scans, samples, log messages, requests, the cycle "
                    "statistics of the module's scans and the program's run-time faults"},
                   {"reset", "start the cycle statistics afresh"}},
         .run =
             [](Console& console, const Arguments& arguments, const std::stop_token&) {
                 if (arguments.form == 0) {
                     console.actions_.stats();
                     return true;
                 }
                 std::string error;
                 if (!console.actions_.reset_stats || !console.actions_.reset_stats(error))
                     return console.fail(error);
                 return true;
             }},
        {.name = "wait",
         .forms = {{"N",
                    "wait until N more scans have run (--virtual: run N scans), N from 0 to "
                    "1000000"},
                   {"NAME VALUE",
                    "wait until a sample shows the variable at VALUE (30 s at most; --virtual: "
                    "run scans until it does, 1000000 at most); NAME is not a bare number",
                    true}},
         .run = [](Console& console, const Arguments& arguments,
                   const std::stop_token& stop) { return console.wait(arguments, stop); }},
        {.name = "help",
         .forms = {{"", "list the commands"}},
         .run =
             [](Console& console, const Arguments&, const std::stop_token&) {
                 console.output_.emit(event::Help{console_help()});
                 return true;
             }},
        {.name = "quit",
         .forms = {{"", "stop the module and exit"}},
         .run = [](Console& console, const Arguments&,
                   const std::stop_token&) { return console.quit(); },
         .alias = "exit"},
    };
    return commands;
}

// A command with two forms gives two entries, such as "log" and "log LEVEL TEXT"; an alias gives
// none.
std::vector<ConsoleForm> console_forms() {
    std::vector<ConsoleForm> forms;
    for (const Console::Entry& entry : Console::table()) {
        for (const Form& form : entry.forms) {
            std::string usage(entry.name);
            if (!form.arguments.empty()) usage += " " + std::string(form.arguments);
            forms.push_back(ConsoleForm{usage, std::string(form.summary)});
        }
    }
    return forms;
}

std::string console_help() {
    std::string text =
        "Console (with --console, or when standard input is a terminal), one command a line:\n";
    for (const ConsoleForm& form : console_forms()) {
        std::string usage = "  " + form.usage;
        // "  force NAME VALUE" is 18 characters and gets 3 blanks to reach column 21. A usage of
        // 21 or more puts its summary on the next line instead, so at least one blank stays
        // between the two.
        usage += usage.size() < kUsageColumn ? std::string(kUsageColumn - usage.size(), ' ')
                                             : "\n" + std::string(kUsageColumn, ' ');
        text += usage + wrap(form.summary, kHelpWidth - kUsageColumn, kUsageColumn) + "\n";
    }
    return text +
           "A line must be one of these forms. With --virtual the scans run only in the "
           "console's\nwait commands, until its input ends.\n";
}

// Finds the row by name or alias, then takes the first of its forms that fits. For "log 2 pump on"
// the form without arguments fails on the count, and "LEVEL TEXT" fits with the words "2" and
// "pump on". On failure the result is null and the error is set; the caller reports it.
const Console::Entry* Console::match(const std::string& raw_line, Arguments& arguments,
                                     std::string& error) {
    arguments.line = trim(raw_line);
    std::string& rest = arguments.rest;
    std::string name = split_word(arguments.line, rest);
    const std::vector<Entry>& entries = table();
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
        // The test for an empty alias matters: an empty line has an empty name, which would
        // otherwise match the first row without an alias. Such lines do get here, through is_quit.
        return e.name == name || (!e.alias.empty() && e.alias == name);
    });
    if (entry == entries.end()) {
        error = "unknown command '" + arguments.line + "' (try help)";
        return nullptr;
    }
    std::vector<std::string> given = words_of(rest);
    std::string forms;
    for (size_t i = 0; i < entry->forms.size(); ++i) {
        const Form& form = entry->forms[i];
        std::vector<std::string> wanted = words_of(std::string(form.arguments));
        // Collected while the forms are tried, so when none fits the list is complete for the
        // error message.
        forms += (i == 0 ? "" : " or ") +
                 (wanted.empty() ? std::string("no arguments") : std::string(form.arguments));
        // A form that takes the rest of the line needs at least its number of words; the others
        // need exactly that number.
        if (form.rest ? given.size() < wanted.size() : given.size() != wanted.size()) continue;
        bool fits = true;
        for (size_t w = 0; w < wanted.size(); ++w)
            fits = fits && (is_placeholder(wanted[w]) || given[w] == wanted[w]);
        if (!fits) continue;
        arguments.form = i;
        arguments.words.assign(given.begin(),
                               given.begin() + static_cast<ptrdiff_t>(wanted.size()));
        if (form.rest) {
            // The last one is what follows the words before it, as it was written.
            std::string tail = rest;
            // Drops all but the last wanted word from the front, so the tail keeps its inner
            // blanks, which the split into words has lost. A form with `rest` must therefore name
            // at least one argument, or back() below has no element.
            for (size_t w = 0; w + 1 < wanted.size(); ++w) {
                std::string after;
                split_word(tail, after);
                tail = after;
            }
            arguments.words.back() = tail;
        }
        return &*entry;
    }
    error = "'" + arguments.line + "': " + std::string(entry->name) + " takes " + forms;
    return nullptr;
}

// Goes through match, so "exit" counts as a quit and "quit now" does not. It runs on the reader
// thread and touches no state of a console.
bool Console::is_quit(const std::string& line) {
    Arguments arguments;
    std::string error;
    const Entry* entry = match(line, arguments, error);
    return entry != nullptr && entry->name == "quit";
}

// Starts no thread; start or start_reading does that.
Console::Console(int input_fd, const ModuleApi& api, const Commands& commands, Watcher& watcher,
                 LogPrinter& log, Output& output, Actions actions)
    : input_fd_(input_fd),
      api_(api),
      commands_(commands),
      watcher_(watcher),
      log_(log),
      output_(output),
      actions_(std::move(actions)) {}

// The threads use the members, so they have to be joined before those are destroyed.
Console::~Console() {
    stop();
}

// The pipe comes first because the reader polls it from its first turn. If it cannot be made, no
// thread starts, and stop then finds nothing to join.
void Console::start() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "plc-run: console: cannot create a pipe; no console\n");
        return;
    }
    executor_ = std::jthread([this](std::stop_token stop) { run_commands(stop); });
    reader_ = std::jthread([this](std::stop_token stop) { read_input(stop); });
}

void Console::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop: a joined
    // thread is no longer joinable.
    if (!reader_.joinable()) return;
    reader_.request_stop();
    executor_.request_stop();
    // The pipe is closed after the joins, because the reader polls it until it returns.
    reader_.join();
    if (executor_.joinable()) executor_.join();  // none in a virtual run
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

// Returns false whatever happens, so that a caller can report and fail in one statement. With JSON
// output the error joins the other events; otherwise it goes to stderr.
bool Console::fail(const std::string& message) {
    event::Error error{"console", message};
    if (output_.format() == Format::json) {
        output_.emit(error);
    } else {
        std::fprintf(stderr, "%s\n", error.render(Format::text).c_str());
        std::fflush(stderr);
    }
    return false;
}

void Console::start_reading() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "plc-run: console: cannot create a pipe; no console\n");
        std::lock_guard<std::mutex> guard(lock_);
        // No reader will come to set this, so it is set here; ended() then turns true and the
        // caller does not wait for input that cannot arrive.
        input_ended_ = true;
        return;
    }
    // Makes queue leave a running wait alone when a quit arrives. Set before the reader starts,
    // since that thread reads it.
    interruptible_ = false;
    reader_ = std::jthread([this](std::stop_token stop) { read_input(stop); });
}

// False means that the time ran out or that the input has ended with nothing left; ended() tells
// the two apart. Lines that were queued before the end are still handed out first.
bool Console::next_group(std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!queued_.wait_for(guard, timeout, [this] { return !lines_.empty() || input_ended_; }) ||
        lines_.empty())
        return false;
    lines.assign(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return true;
}

bool Console::ended() {
    std::lock_guard<std::mutex> guard(lock_);
    return input_ended_ && lines_.empty();
}

void Console::read_input(const std::stop_token& stop) {
    // The wait for input is poll(), which a byte in the stop pipe ends.
    std::stop_callback wake(stop, [this] {
        // This runs on the thread that requests the stop, or at once on this one if the stop came
        // earlier. The byte is not read back, so the pipe stays readable.
        char byte = 0;
        ssize_t written = write(stop_pipe_[1], &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    });
    const bool terminal = isatty(input_fd_) == 1;
    LineReader reader;
    std::vector<char> chunk(64 * 1024);
    // Typed at a terminal that shows it: edited, with a history; ends with this thread.
    std::optional<LineEditor> editor;
    if (LineEditor::wanted(input_fd_, output_.stream()))
        editor.emplace(input_fd_, output_.stream());
    for (;;) {
        pollfd fds[2] = {{input_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;  // EINTR
        // Checked before the input is read, so lines still pending at a stop are left unread.
        if (fds[1].revents != 0 || stop.stop_requested()) return;
        // Everything that is there at once is one group.
        std::vector<std::string> lines;
        bool ended = false;
        if (editor) {
            ended = !editor->read(lines);
            // fail returns false, so its negation reports the overlong line and has it erased in
            // one expression.
            std::erase_if(lines, [this](const std::string& line) {
                return line.size() > LineReader::kLongestLine && !fail(kLineTooLong);
            });
        }
        // Gathers what is ready now, up to 4 MiB or 64 full chunks, so a piped script arrives as
        // few large groups and its neighbouring changes can share a batch. With an editor the loop
        // does not run.
        for (size_t taken = 0; !editor && taken < kGroupBytes;) {
            ssize_t got = read(input_fd_, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            // Zero is the end of the input; an error other than an interrupted call is treated as
            // the end as well.
            if (got <= 0) {
                ended = true;
                break;
            }
            size_t refused =
                reader.feed(std::string_view(chunk.data(), static_cast<size_t>(got)), lines);
            for (size_t i = 0; i < refused; ++i)
                fail(kLineTooLong);
            taken += static_cast<size_t>(got);
            pollfd more = {input_fd_, POLLIN, 0};
            // Asks without waiting whether more is there. Without this, the next read could block
            // while the lines already gathered sit here unqueued.
            if (poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) break;
        }
        if (ended) {
            if (!editor) reader.finish(lines);
            // Ctrl-D on a terminal means quit; a pipe or a file that ends leaves the run going.
            if (terminal) lines.push_back("quit");
        }
        // Called even without lines, because the end of the input has to reach whoever waits on
        // the queue.
        queue(std::move(lines), ended);
        if (ended) return;
    }
}

void Console::queue(std::vector<std::string> lines, bool at_end) {
    std::lock_guard<std::mutex> guard(lock_);
    // Tested before the lines are moved away below. A quit cuts just a wait that is already
    // running: when "wait 1000" and "quit" come as one group to an idle console, the wait runs in
    // full and the quit follows.
    if (interruptible_ && waiting_ && std::any_of(lines.begin(), lines.end(), is_quit)) {
        // A quit that arrives while a wait runs ends that wait and every wait queued before it;
        // the other commands before it still run, then the quit.
        quit_arrived_ = true;
        // Done under the lock, as wait replaces the stop source under the same lock.
        interrupt_.request_stop();
    }
    for (std::string& line : lines)
        lines_.push_back(std::move(line));
    input_ended_ = input_ended_ || at_end;
    queued_.notify_all();
}

void Console::run_commands(const std::stop_token& stop) {
    for (;;) {
        std::vector<std::string> lines;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Returns false when a stop is requested and nothing is queued. If lines are there it
            // returns true even then, and run_group checks the stop before its first line.
            if (!queued_.wait(guard, stop, [this] { return !lines_.empty() || input_ended_; }))
                return;
            if (quit_ || lines_.empty()) return;  // quit, or the input ended and all has run
            lines.assign(std::make_move_iterator(lines_.begin()),
                         std::make_move_iterator(lines_.end()));
            lines_.clear();
        }
        // The lock is released by now, so the reader can go on queueing, and spot a quit, while a
        // command runs.
        run_group(lines, stop);
    }
}

// For "force a 1", "force b 2", "wait 1", "set c 3" the two forces go to the watcher together,
// then the wait runs, then the set is applied at the end. A line that fails is reported and the
// next one still runs.
void Console::run_group(const std::vector<std::string>& lines, const std::stop_token& stop) {
    std::vector<Watcher::Change> batch;
    for (const std::string& line : lines) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (quit_) return;
        }
        // Changes gathered so far but not yet applied are dropped here.
        if (stop.stop_requested()) return;
        std::string command = trim(line);
        if (command.empty() || command[0] == '#') continue;
        Arguments arguments;
        std::string error;
        const Entry* entry = match(command, arguments, error);
        if (entry == nullptr) {
            fail(error);
            continue;
        }
        if (entry->change != nullptr) {
            entry->change(*this, arguments, batch);
            // Checked after the whole line, so a line that names a large group can take the batch
            // past the limit.
            if (batch.size() >= kLargestBatch) apply(batch);
            continue;
        }
        apply(batch);  // what came before runs first
        entry->run(*this, arguments, stop);
    }
    apply(batch);
}

// Leaves the batch empty in every case, ready for the next changes. No result from the watcher
// means that none was applied because the run is ending; otherwise each error belongs to a change
// that failed and is reported on its own.
bool Console::apply(std::vector<Watcher::Change>& batch) {
    if (batch.empty()) return true;
    size_t count = batch.size();
    std::optional<std::vector<std::string>> errors = watcher_.apply(std::move(batch));
    // A moved-from vector is valid but its content is unspecified; clearing it makes it surely
    // empty.
    batch.clear();
    if (!errors) {
        return fail(std::to_string(count) + (count == 1 ? " change" : " changes") +
                    " not applied: the run is ending");
    }
    for (const std::string& error : *errors)
        fail(error);
    return errors->empty();
}

// Looks the name up, lets `request` make the command and appends the change; nothing takes effect
// before apply. Any failure is reported here and adds nothing to the batch.
bool Console::ask(
    const std::string& name, std::vector<Watcher::Change>& batch,
    const std::function<std::optional<host::Command>(const Variable&, std::string&)>& request) {
    std::string error;
    const Variable* variable = commands_.find(name, error);
    if (variable == nullptr) return fail(error);
    std::optional<host::Command> command = request(*variable, error);
    if (!command) return fail(error);
    batch.push_back(watcher_.change(*command));
    return true;
}

// All commands for the group exist before the first is appended, so a refusal leaves the batch as
// it was.
bool Console::ask_all(
    const std::string& name, std::vector<Watcher::Change>& batch,
    const std::function<std::optional<std::vector<host::Command>>(const Found&, std::string&)>&
        request) {
    std::string error;
    std::optional<Found> found = commands_.find_all(name, error);
    if (!found) return fail(error);
    std::optional<std::vector<host::Command>> commands = request(*found, error);
    if (!commands) return fail(error);
    for (const host::Command& command : *commands)
        batch.push_back(watcher_.change(command));
    return true;
}

bool Console::quit() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before the action, so the rest of the group is skipped by run_group; the lock is
        // released first, so the action runs without it.
        quit_ = true;
    }
    actions_.quit();
    return true;
}

bool Console::log(const Arguments& arguments) {
    if (arguments.form == 0) {
        log_.print_held();
        return true;
    }
    const std::string& level = arguments.words[0];
    const std::string& text = arguments.words[1];
    // Exactly one digit from 0 to 3: "4", "12" and "-1" are refused before the level is converted.
    if (level.size() != 1 || level[0] < '0' || level[0] > '3')
        return fail("log takes a level from 0 to 3 and a text, not '" + arguments.rest + "'");
    if (api_.LogMessage(static_cast<uint8_t>(level[0] - '0'), text.data(),
                        static_cast<uint32_t>(text.size())) == 0)
        return fail("the log refused the message (more than 16363 bytes)");
    return true;
}

bool Console::wait_scans(uint64_t scans, const std::stop_token& stop) {
    uint32_t from = api_.current_tick();
    // The unsigned 32-bit difference survives a wrap of the tick: from 4294967295 to 2 is 3 scans.
    // Zero scans return at once. As the tick is polled every 2 ms, more scans than asked for may
    // have run on return.
    while (static_cast<uint32_t>(api_.current_tick() - from) < scans) {
        if (!sleep_for(stop, std::chrono::milliseconds(2))) return false;
    }
    return true;
}

// The arguments are resolved first, so a wrong one fails before any waiting state is set. A wait
// for scans has no variable; a wait for a value has both variable and value. False without a
// message means that the wait was ended from outside.
bool Console::wait(const Arguments& arguments, const std::stop_token& stop) {
    const Variable* variable = nullptr;
    std::optional<Value> value;
    uint64_t scans = 0;
    if (arguments.form == 0) {
        const std::string& count = arguments.words[0];
        // The order matters: stoull throws on text without digits and on numbers out of range, and
        // the first two tests rule out both. 1000000 passes, 1000001 fails the comparison and
        // 00000005 fails on its length.
        if (!is_number(count) || count.size() > 7 || (scans = std::stoull(count)) > kMaxWaitScans)
            return fail("wait takes a number of scans from 0 to 1000000, or NAME VALUE");
    } else {
        // A bare number is the count of `wait N`, never a variable's number: `wait 2 3` is no
        // wait for variable 2.
        if (is_number(arguments.words[0]))
            return fail("'" + arguments.line +
                        "': wait N takes one number of scans, and wait NAME VALUE a variable's "
                        "path, a unique end of it or its address, not its number");
        std::string error;
        variable = commands_.find(arguments.words[0], error);
        if (variable == nullptr) return fail(error);
        value = commands_.value(*variable, arguments.words[1], error);
        if (!value) return fail(error);
    }
    // A quit that arrives meanwhile ends the wait (see queue()).
    std::stop_token interrupt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Once set, this flag stays, so each wait queued before the quit returns at once while the
        // other commands between them still run.
        if (quit_arrived_) return true;  // one is on its way
        interrupt_ = std::stop_source();
        // The token is taken and `waiting_` set under one lock, so queue sees either no wait or
        // one whose source it can stop.
        interrupt = interrupt_.get_token();
        waiting_ = true;
    }
    // One token for both reasons to end: the console being stopped and a quit arriving.
    EitherStop ended(stop, interrupt);
    Wait outcome = Wait::reached;
    if (variable == nullptr) {
        // The action replaces the console's own waiting where the host supplies it; otherwise the
        // ticks are polled.
        bool ran = actions_.wait_scans ? actions_.wait_scans(scans, ended.token())
                                       : wait_scans(scans, ended.token());
        outcome = ran ? Wait::reached : Wait::ended;
    } else if (actions_.wait_value) {
        outcome = actions_.wait_value(*variable, *value, ended.token());
    } else if (!watcher_.wait_for_value(*variable, *value, actions_.value_wait_limit,
                                        ended.token())) {
        // The watcher's false does not say why. A stop or an ending run is no error of the
        // command; anything else means that the time limit passed.
        outcome = ended.token().stop_requested() || watcher_.ending() ? Wait::ended : Wait::limit;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_ = false;
    }
    if (outcome == Wait::reached) return true;
    // No message here: the wait was cut short by a stop, a quit or the end of the run, not by its
    // own failure.
    if (outcome == Wait::ended) return false;
    std::string limit = actions_.wait_limit;
    if (limit.empty()) {
        std::ostringstream seconds;
        // Dividing as double keeps fractions: 30000 ms reads "30 s" and 2500 ms reads "2.5 s".
        seconds << static_cast<double>(actions_.value_wait_limit.count()) / 1000 << " s";
        limit = seconds.str();
    }
    // The variable is not null here, since a wait for scans comes out as reached or ended and has
    // returned above.
    return fail("wait: " + variable->path + " did not reach " + arguments.words[1] + " within " +
                limit);
}

}  // namespace host
