// The retain file as an independent reader sees it: layout and CRC-32 written out here, not taken
// from the module, so a test compares the module's files with what they must be.
//   data_size (u32 LE), id_size (u32 LE), identity, data, CRC-32 of all of these (u32 LE)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// CRC-32 of IEEE 802.3, bit by bit: a reference independent of the module's table.
inline uint32_t reference_crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Every byte left in `stream`, which it closes.
inline std::vector<uint8_t> read_and_close(std::FILE* stream) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(stream);
    return bytes;
}

// Every byte of the file; nothing when it cannot be opened.
inline std::optional<std::vector<uint8_t>> read_file(const std::string& name) {
    std::FILE* stream = std::fopen(name.c_str(), "rb");
    if (stream == nullptr) return std::nullopt;
    return read_and_close(stream);
}

// Every byte of the file; empty when it cannot be opened.
inline std::vector<uint8_t> read_file_bytes(const std::string& name) {
    return read_file(name).value_or(std::vector<uint8_t>{});
}

// The bytes of a retain file holding `identity` and `data`, exactly as a save writes them; with
// `data_size_field`, that number in the header's data_size instead of the data's size.
inline std::vector<uint8_t> retain_file_bytes(
    const std::vector<uint8_t>& identity, const std::vector<uint8_t>& data,
    std::optional<uint32_t> data_size_field = std::nullopt) {
    std::vector<uint8_t> file;
    append_le32(file, data_size_field.value_or(static_cast<uint32_t>(data.size())));
    append_le32(file, static_cast<uint32_t>(identity.size()));
    file.insert(file.end(), identity.begin(), identity.end());
    file.insert(file.end(), data.begin(), data.end());
    append_le32(file, reference_crc32(file.data(), file.size()));
    return file;
}

struct RetainFile {
    bool exists = false;
    bool well_formed = false;  // as long as its header says, and the trailing CRC right
    uint32_t data_size = 0;
    std::vector<uint8_t> identity;
    std::vector<uint8_t> data;
};

inline RetainFile read_retain_file(const char* name) {
    RetainFile file;
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) return file;
    file.exists = true;
    std::vector<uint8_t> bytes = read_and_close(stream);
    if (bytes.size() < 12) return file;
    uint32_t id_size = 0;
    std::memcpy(&file.data_size, bytes.data(), 4);
    std::memcpy(&id_size, bytes.data() + 4, 4);
    if (bytes.size() != uint64_t{12} + id_size + file.data_size) return file;
    uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
    file.well_formed = stored == reference_crc32(bytes.data(), bytes.size() - 4);
    file.identity.assign(bytes.begin() + 8, bytes.begin() + 8 + id_size);
    file.data.assign(bytes.begin() + 8 + id_size, bytes.end() - 4);
    return file;
}
