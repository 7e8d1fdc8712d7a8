// What a user may ask of the run's variables, checked in one place: a name or a value as text in,
// the change or the error out. The console, the live page and the command line (--watch, --force)
// all ask here, so each rule and its message exists once, and the watcher carries out the result
// (Watcher::change).
//
// A request is checked in two steps, so that a caller can tell which part was wrong: the variable
// a name denotes (find), then what is to be done with it (watch, unwatch, force) or what a text
// denotes for it (value). The errors are whole sentences; those of the second step begin with the
// variable's path.
//
// Where the next requests go: `set NAME VALUE` and `release NAME` are a Kind each (and the
// watcher's change for it). Located addresses (%IX0.0) are names that find resolves, an
// enumeration's names values that value parses (host/enumerations.h).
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
    enum class Kind { watch, unwatch, force, release };
    Kind kind;
    const Variable* variable = nullptr;  // none for release
    Value value = {};                    // force's, as the module stores it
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
    // variable's address (find_variable), ignoring case.
    const Variable* find(const std::string& name, std::string& error) const;
    // What `text` denotes as a value of the variable (host/iec_literal.h; for an enumeration-typed
    // one also its names, host/enumerations.h).
    std::optional<Value> value(const Variable& variable, const std::string& text,
                               std::string& error) const;

    std::optional<Command> watch(const Variable& variable, std::string& error) const;
    std::optional<Command> unwatch(const Variable& variable, std::string& error) const;
    std::optional<Command> force(const Variable& variable, const std::string& text, Asker asker,
                                 std::string& error) const;
    Command release() const;
    // Every variable that can be watched.
    std::vector<Command> watch_all() const;

    // Whether `asker` may force the variable at all (its type, and what the Python bridge runs).
    bool may_force(const Variable& variable, Asker asker) const;

  private:
    bool watchable(const Variable& variable, std::string& error) const;

    const std::vector<Variable>& variables_;
    Policy policy_;
    std::vector<bool> python_code_;  // by number
};

}  // namespace host
