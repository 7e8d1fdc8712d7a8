/*
 * Turns a name and a text, as a user gave them, into a checked Command, or into an error sentence
 * and an empty result. A lookup yields pointers into the caller's variable list; the request
 * functions wrap such a pointer with the kind, the value and the asker. Nothing here changes a
 * variable: the caller hands the Command on. Force and set share one path, so the rule for pages
 * holds for both alike.
 */
#include "host/commands.h"

#include "host/enumerations.h"
#include "host/iec_literal.h"

namespace host {

// The list is kept by reference and commands carry pointers to its elements, so it has to outlive
// this object and its commands and must not be resized meanwhile. The Python marks are worked out
// once, from the list as it is now.
Commands::Commands(const std::vector<Variable>& variables, Policy policy)
    : variables_(variables), policy_(policy), python_code_(python_code_inputs(variables)) {}

const Variable* Commands::find(const std::string& name, std::string& error) const {
    return find_variable(variables_, name, error);
}

std::optional<Found> Commands::find_all(const std::string& name, std::string& error) const {
    return find_variables(variables_, name, error);
}

// The path goes in front of the parser's error here, so callers such as write pass the error on
// without adding it again.
std::optional<Value> Commands::value(const Variable& variable, const std::string& text,
                                     std::string& error) const {
    std::optional<Value> value = parse_variable_value(variable, text, error);
    if (!value) error = variable.path + ": " + error;
    return value;
}

bool Commands::watchable(const Variable& variable, std::string& error) const {
    if (is_registrable(variable.type_code)) return true;
    error =
        variable.path + " cannot be watched (type code " + std::to_string(variable.type_code) + ")";
    return false;
}

std::optional<Command> Commands::watch(const Variable& variable, Asker asker,
                                       std::string& error) const {
    if (!watchable(variable, error)) return std::nullopt;
    return Command{.kind = Command::Kind::watch, .variable = &variable, .asker = asker};
}

std::optional<Command> Commands::unwatch(const Variable& variable, Asker asker,
                                         std::string& error) const {
    if (!watchable(variable, error)) return std::nullopt;
    return Command{.kind = Command::Kind::unwatch, .variable = &variable, .asker = asker};
}

// A single variable that cannot be watched is an error, but in a group such members are skipped:
// of five variables with two unregistrable ones, three commands result. A group is refused when
// none is left.
std::optional<std::vector<Command>> Commands::each(const Found& found, Command::Kind kind,
                                                   Asker asker, std::string& error) const {
    if (!found.group) {
        std::optional<Command> one = kind == Command::Kind::watch
                                         ? watch(*found.variables.front(), asker, error)
                                         : unwatch(*found.variables.front(), asker, error);
        if (!one) return std::nullopt;
        return std::vector<Command>{*one};
    }
    std::vector<Command> all;
    for (const Variable* variable : found.variables) {
        if (is_registrable(variable->type_code))
            all.push_back(Command{.kind = kind, .variable = variable, .asker = asker});
    }
    if (all.empty()) {
        error = found.path + " holds no variable that can be watched";
        return std::nullopt;
    }
    return all;
}

std::optional<std::vector<Command>> Commands::watch(const Found& found, Asker asker,
                                                    std::string& error) const {
    return each(found, Command::Kind::watch, asker, error);
}

std::optional<std::vector<Command>> Commands::unwatch(const Found& found, Asker asker,
                                                      std::string& error) const {
    return each(found, Command::Kind::unwatch, asker, error);
}

std::optional<Command> Commands::write(Command::Kind kind, const Variable& variable,
                                       const std::string& text, Asker asker,
                                       std::string& error) const {
    // Tested before the text is parsed, so a page gets this refusal whatever value it sent. The
    // variable's number indexes the marks unchecked, so the variable has to come from the list
    // given to the constructor.
    if (asker == Asker::page && python_code_[variable.number] &&
        !policy_.page_may_force_python_code) {
        error = variable.path +
                " is text that the Python bridge runs as Python code: the page may not " +
                (kind == Command::Kind::set ? "set" : "force") +
                " it (plc-run --http-allow-python-code allows that, which gives the page a shell)";
        return std::nullopt;
    }
    std::optional<Value> written = value(variable, text, error);
    if (!written) return std::nullopt;
    return Command{
        .kind = kind, .variable = &variable, .value = std::move(*written), .asker = asker};
}

std::optional<Command> Commands::force(const Variable& variable, const std::string& text,
                                       Asker asker, std::string& error) const {
    return write(Command::Kind::force, variable, text, asker, error);
}

std::optional<Command> Commands::set(const Variable& variable, const std::string& text, Asker asker,
                                     std::string& error) const {
    return write(Command::Kind::set, variable, text, asker, error);
}

Command Commands::release() const {
    return Command{.kind = Command::Kind::release};
}

Command Commands::release(const Variable& variable) const {
    return Command{.kind = Command::Kind::release, .variable = &variable};
}

// The asker is left at its default, console, so these watches count as plc-run's own.
std::vector<Command> Commands::watch_all() const {
    std::vector<Command> all;
    for (const Variable& variable : variables_) {
        if (is_registrable(variable.type_code))
            all.push_back(Command{.kind = Command::Kind::watch, .variable = &variable});
    }
    return all;
}

// The part about pages is the exact opposite of the test that refuses in write; change both
// together, or this answer and the outcome of a force will differ.
bool Commands::may_force(const Variable& variable, Asker asker) const {
    return can_force(variable.type_code) &&
           (asker != Asker::page || !python_code_[variable.number] ||
            policy_.page_may_force_python_code);
}

}  // namespace host
