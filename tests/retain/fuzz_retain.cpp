// Arbitrary bytes as the primary and the backup retain file, through the checks at start and the
// restore walk. Besides memory errors (AddressSanitizer), it checks against an independent model:
// the file left open is the first of the two that passes the CRC and identity rules, and every
// retained variable gets either its bytes from inside that file's data area (no further than the
// data size its header states), when they are a value of its type, or keeps its initial value
// whole.
//
// Input: byte 0 chooses the program (bits 0-1: identity; bits 2-4: retained variables) and which
// files exist (bit 5: primary, bit 6: backup); bytes 1-2 are the primary's length, little-endian;
// then the primary's bytes, then the backup's.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "tests/retain/retain_app.h"

namespace {

using Bytes = std::vector<uint8_t>;
using retain_app::Entry;

char identity_texts[4][12] = {"", "", "A1B2", "a1b2c3d4e"};
const Bytes kIdentities[4] = {{}, {}, {0xA1, 0xB2}, {0xA1, 0xB2, 0xC3, 0xD4}};
const std::vector<Entry> kScenarios[8] = {
    {},
    {retain_app::kCount, retain_app::kLevel},
    {retain_app::kFlag, retain_app::kCount, retain_app::kLevel, retain_app::kText,
     retain_app::kTotal, retain_app::kSpeed},
    {retain_app::kFlag},
    {retain_app::kText},
    {retain_app::kTotal, retain_app::kSpeed},
    {retain_app::kFlag, retain_app::kText, retain_app::kSpeed},
    {retain_app::kCount},
};

// Bit by bit, as the standard defines it: no table shared with the module.
uint32_t reference_crc(const Bytes& bytes) {
    uint32_t reg = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) != 0 ? (reg >> 1) ^ 0xEDB88320 : reg >> 1;
    }
    return ~reg;
}

uint32_t le32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

bool passes(const Bytes& file, const Bytes& identity) {
    if (reference_crc(file) != 0x2144DF1C) return false;
    if (file.size() < 8 + identity.size() || le32(file, 4) != identity.size()) return false;
    for (size_t i = 0; i < identity.size(); ++i) {
        if (file[8 + i] != identity[i]) return false;
    }
    return true;
}

void write_file(const char* name, const Bytes& bytes) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
    std::fclose(file);
}

bool same_file(std::FILE* stream, const char* name) {
    struct stat open_file;
    struct stat named;
    return stream != nullptr && fstat(fileno(stream), &open_file) == 0 && stat(name, &named) == 0 &&
           open_file.st_ino == named.st_ino;
}

// The files live in a temporary directory, the current directory during each run; a failure
// leaves that directory first, so that the fuzzer writes the failing input where it was started.
char scratch[] = "/tmp/retain-fuzz-XXXXXX";
int home = -1;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "retain fuzz: %s\n", what);
        if (fchdir(home) != 0) std::perror("fchdir");
        std::abort();
    }
}

void remove_scratch() {
    std::string directory = scratch;
    std::remove((directory + "/" + rb_file).c_str());
    std::remove((directory + "/" + rb_file_bckp).c_str());
    rmdir(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || mkdtemp(scratch) == nullptr) std::abort();
    std::atexit(remove_scratch);
    sim::reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t choice = data[0];
    int identity = choice & 3;
    const std::vector<Entry>& scenario = kScenarios[(choice >> 2) & 7];
    bool primary_exists = (choice & 0x20) != 0;
    bool backup_exists = (choice & 0x40) != 0;
    size_t primary_size = data[1] | size_t{data[2]} << 8;
    if (primary_size > size - 3) primary_size = size - 3;
    Bytes primary(data + 3, data + 3 + primary_size);
    Bytes backup(data + 3 + primary_size, data + size);

    if (chdir(scratch) != 0) std::abort();
    std::remove(rb_file);
    std::remove(rb_file_bckp);
    if (primary_exists) write_file(rb_file, primary);
    if (backup_exists) write_file(rb_file_bckp, backup);

    PLC_ID = identity == 0 ? nullptr : identity_texts[identity];
    retain_app::retain_only(scenario);
    config_init__();
    bool restored = retain_app::restore();

    const Bytes& id = kIdentities[identity];
    check(retain_info.id_size == id.size(), "identity size");
    const Bytes* chosen = nullptr;
    const char* chosen_name = nullptr;
    if (retain_info.data_size == 0) {
        check(restored && retain_buffer == nullptr, "nothing retained opens no file");
    } else if (primary_exists && passes(primary, id)) {
        chosen = &primary;
        chosen_name = rb_file;
    } else if (backup_exists && passes(backup, id)) {
        chosen = &backup;
        chosen_name = rb_file_bckp;
    } else {
        check(!restored && retain_buffer == nullptr, "no file passes");
    }

    Bytes initial = retain_app::retained_bytes(retain_app::initial_values());
    Bytes now = retain_app::retained_bytes(retain_app::current());
    if (chosen != nullptr) {
        check(restored && same_file(retain_buffer, chosen_name), "the first file that passes");
        size_t data_offset = 8 + id.size();
        // The values end where the header says, or at the CRC where that comes first.
        size_t data_end = std::min<size_t>(chosen->size() - 4, data_offset + le32(*chosen, 0));
        size_t offset = 0;
        std::vector<Entry> entries = retain_app::retained_entries();
        std::vector<uint32_t> sizes = retain_app::retained_sizes();
        for (size_t k = 0; k < entries.size(); ++k) {
            uint32_t value_size = sizes[k];
            bool inside = data_offset + offset + value_size <= data_end;
            // Of its type: the STRING[20] at most 20 characters; a BOOL's non-zero byte is 1.
            if (inside && entries[k] == retain_app::kText)
                inside = (*chosen)[data_offset + offset] <= retain_app::kTextCapacity;
            bool boolean = entries[k] == retain_app::kFlag;
            for (size_t i = offset; i < offset + value_size; ++i) {
                uint8_t expected = initial[i];
                if (inside) {
                    uint8_t file_byte = (*chosen)[data_offset + i];
                    expected = boolean ? (file_byte != 0) : file_byte;
                }
                check(now[i] == expected,
                      "a value of its type from inside the data area, or its initial one");
            }
            offset += value_size;
        }
    } else {
        check(now == initial, "no restore keeps every initial value");
    }

    CleanupRetain();
    PLC_ID = nullptr;
    if (fchdir(home) != 0) std::abort();
    return 0;
}
