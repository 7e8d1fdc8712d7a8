// Real files for the retain tests: a fresh temporary directory as the current directory, and the
// retain file built independently of the module (CRC-32 from zlib).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/module/temp_directory.h"
namespace retain_files {

using Bytes = std::vector<uint8_t>;

inline uint32_t zlib_crc(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

inline void append_le32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Header, identity, data and the CRC of all of them, as a save writes it.
inline Bytes retain_file(const Bytes& identity, const Bytes& data,
                         std::optional<uint32_t> data_size_field = std::nullopt) {
    Bytes file;
    append_le32(file, data_size_field.value_or(static_cast<uint32_t>(data.size())));
    append_le32(file, static_cast<uint32_t>(identity.size()));
    file.insert(file.end(), identity.begin(), identity.end());
    file.insert(file.end(), data.begin(), data.end());
    append_le32(file, zlib_crc(file));
    return file;
}

// The first `count` bytes.
inline Bytes first_bytes(const Bytes& bytes, size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Any bytes followed by their CRC: passes the CRC check whatever the bytes are.
inline Bytes with_crc(Bytes bytes) {
    append_le32(bytes, zlib_crc(bytes));
    return bytes;
}

inline void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<Bytes> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

// The names in the current directory, sorted.
inline std::vector<std::string> directory_listing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether an open stream is the file of that name (same inode).
inline bool is_file(std::FILE* stream, const std::string& name) {
    struct stat open_file;
    struct stat named;
    return stream != nullptr && fstat(fileno(stream), &open_file) == 0 &&
           stat(name.c_str(), &named) == 0 && open_file.st_ino == named.st_ino &&
           open_file.st_dev == named.st_dev;
}

inline int open_descriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

using ::ScratchDirectory;

}  // namespace retain_files
