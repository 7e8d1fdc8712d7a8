/*
 * Translates between the raw bytes of a variable and the names of its enumeration type, in both
 * directions. On the way out, integer_value() widens the bytes to int64_t, enumeration_name()
 * looks that number up, and the two formatting functions fall back to the plain value when no name
 * comes back. On the way in, parse_variable_value() tries names before numbers. Nothing is kept
 * between calls.
 */
#include "host/enumerations.h"

#include <cctype>

#include "host/iec_literal.h"
#include "host/value_format.h"

namespace host {

namespace {

std::string upper(std::string text) {
    // The cast to unsigned char matters: toupper() is undefined for a negative char, which a byte
    // of 0x80 or more can be.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<int64_t> integer_value(int32_t type_code, const uint8_t* bytes, uint32_t size) {
    // The size is checked before a byte is read, so a short buffer gives no value. The widening
    // wraps: a ULINT of 18446744073709551615 becomes -1.
    if (!is_registrable(type_code) || size < plc::type_size(type_code)) return std::nullopt;
    // ULINT and LWORD as the enumeration's int64_t values hold them.
    return visit_integer(base_of(type_code), bytes,
                         [](auto value) { return static_cast<int64_t>(value); });
}

const std::string* enumeration_name(const Variable& variable, const uint8_t* bytes, uint32_t size) {
    if (!variable.details.enumeration) return nullptr;
    std::optional<int64_t> value = integer_value(variable.type_code, bytes, size);
    return value ? variable.details.enumeration->name_of(*value) : nullptr;
}

std::string format_variable_value(const Variable& variable, const uint8_t* bytes, uint32_t size) {
    const std::string* name = enumeration_name(variable, bytes, size);
    return name != nullptr ? *name : format_value(variable.type_code, bytes, size);
}

nlohmann::ordered_json json_variable_value(const Variable& variable, const uint8_t* bytes,
                                           uint32_t size, std::optional<int64_t>* integer) {
    if (integer != nullptr) {
        *integer = variable.details.enumeration ? integer_value(variable.type_code, bytes, size)
                                                : std::nullopt;
    }
    const std::string* name = enumeration_name(variable, bytes, size);
    return name != nullptr ? nlohmann::ordered_json(*name)
                           : json_value(variable.type_code, bytes, size);
}

std::optional<Value> parse_variable_value(const Variable& variable, const std::string& text,
                                          std::string& error) {
    const std::shared_ptr<const plc::Enumeration>& enumeration = variable.details.enumeration;
    if (!enumeration) return parse_value(variable.type_code, text, error);
    std::string wanted = upper(text);
    std::string type = upper(enumeration->name);
    // With a type named Step, "step.filling" becomes "FILLING". A bare "STEP#" is not cut, as
    // nothing would remain, and at most one prefix is removed.
    for (const char* separator : {"#", "."}) {
        std::string prefix = type + separator;
        if (wanted.size() > prefix.size() && wanted.compare(0, prefix.size(), prefix) == 0) {
            wanted = wanted.substr(prefix.size());
            break;
        }
    }
    for (const auto& [name, value] : enumeration->values) {
        // The number goes through parse_value() as text, so the result has the variable's own type
        // and size.
        if (upper(name) == wanted)
            return parse_value(variable.type_code, std::to_string(value), error);
    }
    std::optional<Value> number = parse_value(variable.type_code, text, error);
    if (number) return number;
    std::string names;
    for (const auto& [name, value] : enumeration->values)
        names += (names.empty() ? "" : ", ") + name;
    // Replaces the message parse_value() left, so that the user sees the names that would be
    // accepted.
    error = "'" + text + "' is not a value of " + enumeration->name + " (" + names +
            ") nor a number of its " + type_name(variable.type_code);
    return std::nullopt;
}

}  // namespace host
