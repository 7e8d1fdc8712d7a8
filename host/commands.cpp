#include "host/commands.h"

#include "host/enumerations.h"
#include "host/iec_literal.h"

namespace host {

Commands::Commands(const std::vector<Variable>& variables, Policy policy)
    : variables_(variables), policy_(policy), python_code_(python_code_inputs(variables)) {}

const Variable* Commands::find(const std::string& name, std::string& error) const {
    return find_variable(variables_, name, error);
}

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

std::optional<Command> Commands::watch(const Variable& variable, std::string& error) const {
    if (!watchable(variable, error)) return std::nullopt;
    return Command{Command::Kind::watch, &variable};
}

std::optional<Command> Commands::unwatch(const Variable& variable, std::string& error) const {
    if (!watchable(variable, error)) return std::nullopt;
    return Command{Command::Kind::unwatch, &variable};
}

std::optional<Command> Commands::force(const Variable& variable, const std::string& text,
                                       Asker asker, std::string& error) const {
    if (asker == Asker::page && python_code_[variable.number] &&
        !policy_.page_may_force_python_code) {
        error = variable.path +
                " is text that the Python bridge runs as Python code: the page may not force it "
                "(plc-run --http-allow-python-code allows that, which gives the page a shell)";
        return std::nullopt;
    }
    std::optional<Value> forced = value(variable, text, error);
    if (!forced) return std::nullopt;
    return Command{Command::Kind::force, &variable, std::move(*forced)};
}

Command Commands::release() const {
    return Command{Command::Kind::release};
}

std::vector<Command> Commands::watch_all() const {
    std::vector<Command> all;
    for (const Variable& variable : variables_) {
        if (is_registrable(variable.type_code))
            all.push_back(Command{Command::Kind::watch, &variable});
    }
    return all;
}

bool Commands::may_force(const Variable& variable, Asker asker) const {
    return can_force(variable.type_code) &&
           (asker != Asker::page || !python_code_[variable.number] ||
            policy_.page_may_force_python_code);
}

}  // namespace host
