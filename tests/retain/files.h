// Real files for the retain tests: a fresh temporary directory as the current directory, the
// retain file built independently of the module (tests/support/retain_file.h), and zlib's CRC-32.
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

#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"

namespace retain_files {

using Bytes = std::vector<uint8_t>;

using ::append_le32;
using ::read_file;
using ::retain_file_bytes;
using ::ScratchDirectory;

// zlib's CRC-32: a second reference, independent of the module and of the bit-by-bit one.
inline uint32_t zlib_crc(const Bytes& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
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

}  // namespace retain_files
