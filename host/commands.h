// What a user may ask of the run's variables, checked in one place: a name or a value as text in,
// the change or the error out. The console, the live page and the command line (--watch, --force,
// --set) all ask here, so each rule and its message exists once, and the watcher carries out the
// result (Watcher::change).
//
// A request is checked in two steps, so that a caller can tell which part was wrong: what a name
// denotes (find: one variable; find_all: a variable, or the group of an array, a structure or a
// block instance), then what is to be done with it (watch, unwatch, force, set, release) or what a
// text denotes for it (value). The errors are whole sentences; those of the second step begin
// with the variable's path.
//
// Who asks matters twice: the page may force and set less than the user's own command line and
// console, and what a page watches is the pages' (sent to them, not printed by plc-run), while
// what the command line and the console watch is printed.
//
// Names are also located variables' addresses (%IX0.0), which find resolves, and values of an
// enumeration-typed variable also its type's names, which value parses (host/enumerations.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/value.h"
#include "host/variable_list.h"

namespace host {

// Who asks: the page may do less than the user's own command line and console.
enum class Asker { command_line, console, page };

// A checked request, ready for the watcher.
struct Command {
    // set: a write of one value that the program may overwrite (Watcher::set_change); release:
    // of one variable's force, or with no variable of every force and registration.
    enum class Kind { watch, unwatch, force, set, release };
    Kind kind;
    const Variable* variable = nullptr;  // none for the release of all
    Value value = {};                    // force's and set's, as the module stores it
    Asker asker = Asker::console;        // whose watch: the pages' or plc-run's own
};

class Commands {
  public:
    struct Policy {
        // Whether a page may force the text that the Python bridge runs as code
        // (python_code_inputs): that gives it a shell.
        bool page_may_force_python_code = false;
    };

    Commands(const std::vector<Variable>& variables, Policy policy);

    const std::vector<Variable>& variables() const { return variables_; }

    // The variable a name denotes: its IEC path, a unique end of it, its number, or a located
    // variable's address, ignoring case (host/variable_list.h); a group is refused.
    const Variable* find(const std::string& name, std::string& error) const;
    // What a name denotes: a variable, or the group of an array, a structure or a block instance.
    std::optional<Found> find_all(const std::string& name, std::string& error) const;
    // What `text` denotes as a value of the variable (host/iec_literal.h; for an enumeration-typed
    // one also its names, host/enumerations.h).
    std::optional<Value> value(const Variable& variable, const std::string& text,
                               std::string& error) const;

    std::optional<Command> watch(const Variable& variable, Asker asker, std::string& error) const;
    std::optional<Command> unwatch(const Variable& variable, Asker asker, std::string& error) const;
    // Every variable of what a name found that can be watched: refused when none can.
    std::optional<std::vector<Command>> watch(const Found& found, Asker asker,
                                              std::string& error) const;
    std::optional<std::vector<Command>> unwatch(const Found& found, Asker asker,
                                                std::string& error) const;
    std::optional<Command> force(const Variable& variable, const std::string& text, Asker asker,
                                 std::string& error) const;
    // What may be forced may be set, by the same askers.
    std::optional<Command> set(const Variable& variable, const std::string& text, Asker asker,
                               std::string& error) const;
    // Of every force and registration.
    Command release() const;
    // Of the variable's force.
    Command release(const Variable& variable) const;
    // Every variable that can be watched.
    std::vector<Command> watch_all() const;

    // Whether `asker` may force the variable at all (its type, and what the Python bridge runs).
    bool may_force(const Variable& variable, Asker asker) const;

  private:
    bool watchable(const Variable& variable, std::string& error) const;
    std::optional<std::vector<Command>> each(const Found& found, Command::Kind kind, Asker asker,
                                             std::string& error) const;
    std::optional<Command> write(Command::Kind kind, const Variable& variable,
                                 const std::string& text, Asker asker, std::string& error) const;

    const std::vector<Variable>& variables_;
    Policy policy_;
    std::vector<bool> python_code_;  // by number
};

}  // namespace host
