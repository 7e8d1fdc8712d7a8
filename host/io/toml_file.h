// The TOML files of plc-run's I/O (--io, --modbus-map), read with toml++: every error names the
// file, the line and the key ("plant.toml:7: device[1].read[0].count: ..."), and a key that the
// file's format does not know is an error too, so that a misspelt key is never silently ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "io/address.h"

namespace host::io {

// What a file's reader throws: the whole message, file and line included.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A table of the file and the key path that leads to it ("device[1].read[0]").
class TomlTable {
  public:
    TomlTable(const std::string& file, const toml::table& table, std::string path)
        : file_(file), table_(table), path_(std::move(path)) {}

    // Refuses every key not among `known`.
    void only(std::initializer_list<std::string_view> known) const;
    // An integer from `min` to `max`; `fallback` when the key is absent, an error when it is
    // absent and there is none.
    int64_t integer(std::string_view key, int64_t min, int64_t max,
                    std::optional<int64_t> fallback = std::nullopt) const;
    std::string text(std::string_view key,
                     std::optional<std::string> fallback = std::nullopt) const;
    bool has(std::string_view key) const { return table_.contains(key); }
    // A direct address (io/address.h) that lies within an image of `sizes`.
    plc::io::Address address(std::string_view key,
                             const uint32_t (&sizes)[plc::io::kAreaCount]) const;
    // The tables of an array of tables (absent: none).
    std::vector<TomlTable> tables(std::string_view key) const;

    // An error at the key (or at the table, for a key that is absent).
    [[noreturn]] void fail(std::string_view key, const std::string& message) const;
    const std::string& path() const { return path_; }
    uint32_t line() const { return table_.source().begin.line; }

  private:
    std::string key_path(std::string_view key) const;
    const std::string& file_;
    const toml::table& table_;
    std::string path_;
};

// Parses the file; a syntax error or an unreadable file throws FileError.
toml::table parse_toml_file(const std::string& file);

}  // namespace host::io
