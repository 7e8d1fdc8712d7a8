/*
 * Reads a file into a toml++ tree, then takes checked values out of it one table at a time.
 * parse_toml_file returns the root table, which the caller must keep alive together with the file
 * name, because a TomlTable holds only references to both. The getters look up a key, check its
 * type and range, and end in fail() when something is wrong; fail() throws, so the code after such
 * a check can dereference the value. tables() makes the readers for nested tables.
 */
#include "host/io/toml_file.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace host::io {

namespace {

uint32_t line_of(const toml::node* node) {
    return node != nullptr ? node->source().begin.line : 0;
}

}  // namespace

toml::table parse_toml_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileError(file + ": cannot be read");
    std::stringstream content;
    content << in.rdbuf();
    try {
        return toml::parse(content.str(), file);
    } catch (const toml::parse_error& e) {
        // A syntax error comes before any table exists, so this message has a file and a line but
        // no key path.
        throw FileError(fmt::format("{}:{}: {}", file, e.source().begin.line, e.description()));
    }
}

// The path "device[1]" and the key "count" give "device[1].count"; at the root, where the path is
// empty, the key stands alone.
std::string TomlTable::key_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void TomlTable::fail(std::string_view key, const std::string& message) const {
    const toml::node* node = table_.get(key);
    // An absent key has no position of its own, so the line where its table begins is reported.
    uint32_t line = node != nullptr ? line_of(node) : table_.source().begin.line;
    std::string where = key.empty() ? path_ : key_path(key);
    throw FileError(
        fmt::format("{}:{}: {}: {}", file_, line, where.empty() ? "(top)" : where, message));
}

void TomlTable::only(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, node] : table_) {
        bool ok = false;
        for (std::string_view name : known)
            ok = ok || key.str() == name;
        if (!ok) {
            std::string names;
            for (std::string_view name : known)
                names += (names.empty() ? "" : ", ") + std::string(name);
            throw FileError(fmt::format("{}:{}: {}: unknown key (known here: {})", file_,
                                        line_of(&node), key_path(key.str()), names));
        }
    }
}

int64_t TomlTable::integer(std::string_view key, int64_t min, int64_t max,
                           std::optional<int64_t> fallback) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) {
        // The fallback is returned as given, without the check against min and max.
        if (fallback) return *fallback;
        fail(key, "missing (a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ")");
    }
    // value_exact converts nothing: 5.0 or "5" is refused where 5 is accepted.
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value || *value < min || *value > max)
        fail(key,
             "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return *value;
}

std::string TomlTable::text(std::string_view key, std::optional<std::string> fallback) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) {
        if (fallback) return *fallback;
        fail(key, "missing (a string)");
    }
    std::optional<std::string> value = node->value_exact<std::string>();
    if (!value) fail(key, "must be a string");
    return *value;
}

plc::io::Address TomlTable::address(std::string_view key,
                                    const uint32_t (&sizes)[plc::io::kAreaCount]) const {
    std::string written = text(key);
    plc::io::Parsed parsed = plc::io::parse_address(written);
    if (!parsed.address) fail(key, "'" + written + "' is not a direct address: " + parsed.error);
    // The area's enumerator is the index, so the caller's sizes must be in that order.
    uint32_t size = sizes[static_cast<uint32_t>(parsed.address->area)];
    // An end() equal to the size still fits: with 4 bytes, 4 passes and 5 fails.
    if (parsed.address->end() > size)
        fail(key, fmt::format("{} lies beyond the module's %{} image of {} bytes", written,
                              plc::io::area_letter(parsed.address->area), size));
    return *parsed.address;
}

std::vector<TomlTable> TomlTable::tables(std::string_view key) const {
    std::vector<TomlTable> result;
    const toml::node* node = table_.get(key);
    if (node == nullptr) return result;
    const toml::array* array = node->as_array();
    // toml++ does not count an empty array as an array of tables, so an empty one fails here,
    // while an absent key gives an empty result.
    if (array == nullptr || !array->is_array_of_tables())
        fail(key, "must be an array of tables ([[" + key_path(key) + "]])");
    for (size_t i = 0; i < array->size(); ++i)
        result.emplace_back(file_, *array->get(i)->as_table(),
                            fmt::format("{}[{}]", key_path(key), i));
    return result;
}

}  // namespace host::io
