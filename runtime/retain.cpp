// The retain store: the retain file's header and CRC-32, the checks at start, the save after a
// scan and the restore at start (the file layout and the order of the calls: runtime/retain.h).
//
// Threads: the checks and the restore run on the thread that starts the runtime, before the PLC
// thread exists; the file steps of a save run on the retain writer (or, for a host that calls the
// exported steps itself, on its thread, while nothing else saves); CleanupRetain after both have
// ended. Thread creation and join order these, so no lock guards the state here.
#include <array>
#include <cstdlib>
#include <cstring>

#include "runtime/retain.h"

#include "platform/platform.h"
#include "runtime/internal/retain.h"  // retain_identity_allocate
#include "runtime/lifecycle.h"
#include "variables/plc_variables.h"  // GetRetainSize
#include "variables/shared_memory.h"

extern "C" {
char* PLC_ID = nullptr;
retain_info_t retain_info = {0, 0, nullptr, 0, 0};
std::FILE* retain_buffer = nullptr;
uint32_t retain_crc = 0;
const char rb_file[] = "retain_buffer_file";
const char rb_file_bckp[] = "retain_buffer_file.bak";
}

namespace plc {
void* (*retain_identity_allocate)(size_t size) = std::malloc;
}

namespace {

constexpr uint32_t kCrcResidue = 0x2144DF1C;  // CRC-32 of any bytes followed by their own CRC
constexpr uint32_t kHeaderFixedSize = 8;      // data_size and id_size
constexpr uint32_t kCrcSize = 4;
constexpr int32_t kNsPerSecond = 1000000000;
// Bytes copied at a time between a variable and the file. Every value of the variable table fits
// (a string is the largest, 127 bytes), so a value is restored whole or not at all.
constexpr uint32_t kChunkSize = 128;

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i;
        for (int step = 0; step < 8; ++step)
            reg = (reg & 1) != 0 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        table[i] = reg;
    }
    return table;
}
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x77073096u);

void put_le32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// The clock's differences wrap like the 32-bit machine's instead of overflowing.
// The fixed part of the file's header for the program's retain_info.
void fill_header(uint8_t (&header)[kHeaderFixedSize]) {
    put_le32(header, retain_info.data_size);
    put_le32(header + 4, retain_info.id_size);
}

int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The file at rb_file holds a completed save: one that this process wrote, flushed to stable
// storage and closed without an error, or one that passed the checks at start. Only such a file
// may be moved over the backup; an incomplete one (a save cut short by a crash or a power loss) is
// overwritten instead, so the backup keeps the last completed save.
bool primary_complete = false;

// End of the values of the file left open for the restore: the file offset just past the data
// size its header states, or of the trailing CRC where that comes first; 0 while no such file is
// open. Remind reads nothing beyond it, so only bytes that the file holds as values are restored.
uint64_t restore_data_end = 0;

// The residue test over the stream from its position to its end. A read error ends it as a
// failure. The bytes read go to *length.
bool passes_residue(std::FILE* stream, uint64_t* length) {
    uint32_t crc = 0;
    uint64_t total = 0;
    uint8_t chunk[256];
    while (std::feof(stream) == 0) {
        size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        crc = GenerateCRC32Sum(chunk, static_cast<uint32_t>(got), crc);
        total += got;
        if (got < sizeof chunk && std::ferror(stream) != 0) return false;
    }
    *length = total;
    return crc == kCrcResidue;
}

void close_retain_buffer() {
    std::fclose(retain_buffer);
    retain_buffer = nullptr;
    restore_data_end = 0;
}

// ---- The steps of a save, shared by the exported steps and the retain writer ----------------
// Each failure is reported once per save and kind (QUENBAR_RETAIN_*, runtime/retain.h).

bool save_write_failed = false;  // the save under way has reported a failed write

void report_write_failure(int32_t error) {
    if (save_write_failed) return;
    save_write_failed = true;
    plc::retain_report_failure(QUENBAR_RETAIN_WRITE, error, rb_file);
}

void write_part(std::FILE* file, const void* bytes, size_t size) {
    if (size > 0 && std::fwrite(bytes, size, 1, file) != 1) {
        report_write_failure(plat::stream_error());
    }
}

// The last complete save becomes the backup; a new primary file is opened, only as a regular file
// of its own (nothing else at its name is opened or changed), and gets the header: the 8 fixed
// bytes and the identity. Null when the file cannot be created.
std::FILE* begin_save(const uint8_t* fixed, const uint8_t* identity, uint32_t identity_size) {
    if (primary_complete && !plat::file_replace(rb_file, rb_file_bckp)) {
        plc::retain_report_failure(QUENBAR_RETAIN_BACKUP, plat::last_error(), rb_file_bckp);
    }
    primary_complete = false;
    save_write_failed = false;
    plat::FileOpen found = plat::FileOpen::kOpened;
    std::FILE* file = plat::file_open_own(rb_file, plat::FileMode::kReplace, &found);
    if (file == nullptr) {
        int32_t error = plat::last_error();
        std::fprintf(stderr, "Failed to create retain file : %s\n", rb_file);
        if (found == plat::FileOpen::kFailed) {
            plc::retain_report_failure(QUENBAR_RETAIN_CREATE, error, rb_file);
        } else {
            plc::retain_report_refusal(QUENBAR_RETAIN_REFUSED, found, rb_file);
        }
        return nullptr;
    }
    write_part(file, fixed, kHeaderFixedSize);
    write_part(file, identity, identity_size);
    return file;
}

// The CRC at the end, the stream flushed, the data on the medium, the file closed: a complete
// save when every step succeeded (retained values must survive a power loss).
void complete_save(std::FILE* file, uint32_t crc) {
    std::fseek(file, 0, SEEK_END);
    uint8_t bytes[kCrcSize];
    put_le32(bytes, crc);
    write_part(file, bytes, sizeof bytes);
    bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (!flushed) report_write_failure(plat::stream_error());
    bool synced = flushed && plat::file_sync(file);
    if (flushed && !synced)
        plc::retain_report_failure(QUENBAR_RETAIN_SYNC, plat::last_error(), rb_file);
    bool closed = std::fclose(file) == 0;
    if (!closed) plc::retain_report_failure(QUENBAR_RETAIN_CLOSE, plat::stream_error(), rb_file);
    primary_complete = synced && closed;
}

}  // namespace

extern "C" {

uint32_t GenerateCRC32Sum(const void* bytes, uint32_t length, uint32_t previous) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint32_t reg = ~previous;
    for (uint32_t i = 0; i < length; ++i)
        reg = (reg >> 8) ^ crc32_table[(reg ^ in[i]) & 0xFF];
    return ~reg;
}

int32_t CheckFileCRC(std::FILE* stream) {
    uint64_t length = 0;
    return passes_residue(stream, &length) ? 1 : 0;
}

int32_t CheckFilehash() {
    std::FILE* file = retain_buffer;
    std::rewind(file);
    std::fseek(file, 4, SEEK_SET);
    // A file too short to hold the identity does not carry it.
    uint8_t field[4];
    if (std::fread(field, sizeof field, 1, file) != 1) return 0;
    if (get_le32(field) != retain_info.id_size) return 0;
    for (uint32_t i = 0; i < retain_info.id_size; ++i) {
        int byte = std::getc(file);
        if (byte == EOF || static_cast<uint8_t>(byte) != retain_info.id_bytes[i]) return 0;
    }
    return 1;
}

void InitRetain() {
    retain_info.data_size = GetRetainSize();

    const char* text = PLC_ID;
    uint32_t id_size = text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text) / 2);
    auto* id_bytes = static_cast<uint8_t*>(plc::retain_identity_allocate(id_size));
    // Without room for the identity the program has none: only files without one then pass.
    if (id_bytes == nullptr) id_size = 0;
    for (uint32_t i = 0; i < id_size; ++i) {
        unsigned int value = 0;  // stays 0 when the pair does not convert
        std::sscanf(text + 2 * i, "%02X", &value);
        id_bytes[i] = static_cast<uint8_t>(value & 0xFF);
    }
    retain_info.id_size = id_size;
    retain_info.id_bytes = id_bytes;
    retain_info.data_offset = id_size + kHeaderFixedSize;

    uint8_t header[kHeaderFixedSize];
    fill_header(header);
    retain_info.header_crc =
        GenerateCRC32Sum(id_bytes, id_size, GenerateCRC32Sum(header, sizeof header, 0));
}

int32_t CheckRetainFile(const char* name) {
    // Only a regular file of its own is read; anything else at the name counts as a bad file.
    plat::FileOpen found = plat::FileOpen::kOpened;
    retain_buffer = plat::file_open_own(name, plat::FileMode::kRead, &found);
    if (retain_buffer == nullptr) {
        if (found == plat::FileOpen::kFailed) {
            plc::retain_report_failure(QUENBAR_RETAIN_RESTORE, plat::last_error(), name);
        } else if (found != plat::FileOpen::kMissing) {
            plc::retain_report_refusal(QUENBAR_RETAIN_RESTORE, found, name);
        }
        return 0;
    }
    uint64_t length = 0;
    if (passes_residue(retain_buffer, &length) && CheckFilehash() == 1) {
        // The identity check read at least 8 bytes. A file of another data size than its own
        // header states (not one a save writes) gives no more than the header's.
        uint64_t values_end = length - kCrcSize;
        uint8_t field[4];
        std::rewind(retain_buffer);
        uint64_t stated = std::fread(field, sizeof field, 1, retain_buffer) == 1
                              ? uint64_t{retain_info.data_offset} + get_le32(field)
                              : 0;
        restore_data_end = stated < values_end ? stated : values_end;
        return 1;
    }
    close_retain_buffer();
    return 0;
}

int32_t CheckRetainBuffer() {
    retain_buffer = nullptr;
    restore_data_end = 0;
    primary_complete = false;
    if (retain_info.data_size == 0) return 1;
    if (CheckRetainFile(rb_file) == 1) {
        primary_complete = true;
        return 1;
    }
    return CheckRetainFile(rb_file_bckp) == 1 ? 1 : 0;
}

int32_t RetainSaveNeeded() {
    static plc::timespec last_save = {0, 0};  // never reset: it carries over a stop and a start

    if (retain_info.data_size == 0) return 0;

    plc::timespec now;
    PLC_GetTime(&now);
    int32_t ds = wrapping_sub(now.tv_sec, last_save.tv_sec);
    int32_t dn = wrapping_sub(now.tv_nsec, last_save.tv_nsec);
    if (dn < -kNsPerSecond || (ds > 0 && dn < 0)) {
        ds = wrapping_sub(ds, 1);
        dn += kNsPerSecond;
    }
    if (dn > kNsPerSecond || (ds < 0 && dn > 0)) {
        ds = wrapping_add(ds, 1);
        dn -= kNsPerSecond;
    }
    double elapsed = static_cast<double>(dn) * 1e-9 + static_cast<double>(ds);

    if (elapsed > 1.0 || ForceSaveRetainReq() != 0) {
        last_save = now;
        return 1;
    }
    return 0;
}

void InValidateRetainBuffer() {
    if (retain_buffer != nullptr) close_retain_buffer();  // left open by the restore

    if (RetainSaveNeeded() == 0) return;

    retain_crc = retain_info.header_crc;
    uint8_t header[kHeaderFixedSize];
    fill_header(header);
    retain_buffer = begin_save(header, retain_info.id_bytes, retain_info.id_size);
}

void Retain(uint32_t offset, uint32_t count, const void* bytes) {
    if (retain_buffer == nullptr) return;
    std::fseek(retain_buffer, static_cast<long>(uint64_t{retain_info.data_offset} + offset),
               SEEK_SET);
    // The CRC and the file get the same copy of the value, which a host thread may change
    // meanwhile (forcing).
    const auto* from = static_cast<const uint8_t*>(bytes);
    uint8_t chunk[kChunkSize];
    for (uint32_t done = 0; done < count;) {
        uint32_t part = count - done < kChunkSize ? count - done : kChunkSize;
        plc::shared_copy(chunk, from + done, part);
        retain_crc = GenerateCRC32Sum(chunk, part, retain_crc);
        write_part(retain_buffer, chunk, part);
        done += part;
    }
}

void ValidateRetainBuffer() {
    if (retain_buffer == nullptr) return;
    complete_save(retain_buffer, retain_crc);
    retain_buffer = nullptr;
}

void Remind(uint32_t offset, uint32_t count, void* bytes) {
    if (retain_buffer == nullptr || count == 0) return;
    // A file with a shorter data area than the program's: a value that does not lie wholly inside
    // it keeps its initial value rather than taking bytes of the CRC or none at all.
    uint64_t start = uint64_t{retain_info.data_offset} + offset;
    if (start + count > restore_data_end) return;
    if (std::fseek(retain_buffer, static_cast<long>(start), SEEK_SET) != 0) return;
    auto* to = static_cast<uint8_t*>(bytes);
    uint8_t chunk[kChunkSize];
    for (uint32_t done = 0; done < count;) {
        uint32_t part = count - done < kChunkSize ? count - done : kChunkSize;
        if (std::fread(chunk, part, 1, retain_buffer) != 1) return;
        plc::shared_copy(to + done, chunk, part);
        done += part;
    }
}

void CleanupRetain() {
    // A start that failed after the restore check never reached the first scan, which closes it.
    if (retain_buffer != nullptr) close_retain_buffer();
    std::free(retain_info.id_bytes);
    // No identity from now to the next start: a check made meanwhile compares no byte it lacks.
    retain_info.id_bytes = nullptr;
    retain_info.id_size = 0;
    retain_info.data_offset = kHeaderFixedSize;
}

}  // extern "C"

namespace plc {

uint32_t retain_restore_data_size() {
    if (restore_data_end <= retain_info.data_offset) return 0;
    return static_cast<uint32_t>(restore_data_end - retain_info.data_offset);
}

void retain_close_restore_file() {
    if (retain_buffer != nullptr) close_retain_buffer();
}

void retain_fill_header(uint8_t* header) {
    uint8_t fixed[kHeaderFixedSize];
    fill_header(fixed);
    std::memcpy(header, fixed, sizeof fixed);
    if (retain_info.id_size > 0) {
        std::memcpy(header + kHeaderFixedSize, retain_info.id_bytes, retain_info.id_size);
    }
}

// The steps of InValidateRetainBuffer, of the Retain calls of a walk and of ValidateRetainBuffer
// in their order, with the same bytes: the values are one write, as one value after the other
// with no gap between them.
void retain_write_file(const uint8_t* image, uint32_t crc) {
    std::FILE* file = begin_save(image, image + kHeaderFixedSize, retain_info.id_size);
    if (file == nullptr) return;
    std::fseek(file, static_cast<long>(retain_info.data_offset), SEEK_SET);
    write_part(file, image + retain_info.data_offset, retain_info.data_size);
    complete_save(file, crc);
}

}  // namespace plc
