// The retain store: the retain file with its header and CRC-32, the checks at start, the save after
// a scan and the restore at start.
//
// File layout, integers little-endian:
//   0            data_size (4 bytes)
//   4            id_size (4 bytes)
//   8            the identity bytes (id_size)
//   data_offset  the retained values (data_size bytes): every variable that carries FLAG_RETAIN,
//                in table order, each with its full type_size, without gaps
//   ...          CRC-32 of everything before it (4 bytes)
// The primary file is "retain_buffer_file" in the host's current directory; the previous save is
// kept as "retain_buffer_file.bak".
//
// Contract, in the order of a run:
//   - at start, on the starting thread before the PLC thread exists: InitRetain, then
//     CheckRetainBuffer, then (when it returned 1) one Remind per retained variable in table order,
//     by the restore walk;
//   - after every scan, on the PLC thread: a save when one is due (more than a second after the
//     last one, and always in the final scan), with every retained variable in table order from
//     the scan's single walk of the table. In the module's runs the scan only copies the values,
//     and the retain writer, a thread of the store, writes the file (runtime/retain_writer.cpp):
//     the same steps and bytes as InValidateRetainBuffer, one Retain per variable and
//     ValidateRetainBuffer, which a host may also call itself while the runtime is stopped;
//   - at stop, once the PLC thread has ended: the writer's last save, then CleanupRetain.
// These never overlap, so no lock guards the store. The offset passed to Retain and Remind counts
// from the first retained byte: the sum of the counts passed before in the same walk, from 0.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "variables/plc_variables.h"

extern "C" {

struct retain_info_t {
    uint32_t data_size;    // bytes of retained data; 0: nothing is retained
    uint32_t id_size;      // identity bytes
    uint8_t* id_bytes;     // parsed from PLC_ID; allocated at every start, released at stop
    uint32_t data_offset;  // file offset of the first retained byte: id_size + 8
    uint32_t header_crc;   // CRC-32 of the header as written to the file
};

// CRC-32 of IEEE 802.3 over `length` bytes, continuing `previous` (0 starts a new CRC). Any thread.
PLC_EXPORT uint32_t GenerateCRC32Sum(const void* bytes, uint32_t length, uint32_t previous);
// 1 when the bytes from the stream's position to its end, trailing CRC included, pass the CRC-32
// residue test; 0 otherwise, a read error included.
PLC_EXPORT int32_t CheckFileCRC(std::FILE* stream);
// 1 when the file open in retain_buffer carries the running program's identity (its data_size is
// not compared); 0 otherwise, a file too short included.
PLC_EXPORT int32_t CheckFilehash();
// At every start, first: retain_info from GetRetainSize and PLC_ID (two hexadecimal digits a byte,
// a last odd one ignored, a pair that does not convert giving 0), identity bytes allocated.
PLC_EXPORT void InitRetain();
// 1 when the file `name` opens, as a regular file of its own (not a symbolic link, a hard link, a
// FIFO, a device, a socket or a directory, which count as bad files), and passes the CRC and then
// the identity check; it stays open in retain_buffer for the restore. 0 otherwise, and
// retain_buffer is null.
PLC_EXPORT int32_t CheckRetainFile(const char* name);
// At every start, after InitRetain: 1 when the retained values may be restored (the primary file or
// else the backup passed, and stays open) or nothing is retained; 0 when neither file is usable.
PLC_EXPORT int32_t CheckRetainBuffer();
// 1 when a save is due now: something is retained and more than one second has passed since the
// last yes (the wall clock; a clock set back waits until it passes that again), or
// ForceSaveRetainReq is 1. A yes remembers now. Called by InValidateRetainBuffer.
PLC_EXPORT int32_t RetainSaveNeeded();
// Once per scan, before the walk: closes the file the restore left open; when a save is due, the
// last complete save becomes the backup and a new primary file gets its header ("Failed to create
// retain file : retain_buffer_file" on standard error when it cannot be created, or when something
// else than a regular file of its own stands at its name, which is left as it is).
PLC_EXPORT void InValidateRetainBuffer();
// During a save, for each retained variable in table order: its `count` bytes at `offset` of the
// retained data, the running CRC continued over them. Does nothing in a scan without a save.
PLC_EXPORT void Retain(uint32_t offset, uint32_t count, const void* bytes);
// Once per scan, after the walk: appends the CRC, flushes to stable storage and closes the file,
// which then counts as a complete save. Does nothing in a scan without a save.
PLC_EXPORT void ValidateRetainBuffer();
// At start, after CheckRetainBuffer returned 1, for each retained variable in table order: reads
// its `count` bytes at `offset` of the retained data into `bytes`; a value that does not lie wholly
// inside the file's values (at most the data size its header states, however long the file is)
// keeps what it holds.
PLC_EXPORT void Remind(uint32_t offset, uint32_t count, void* bytes);
// At stop: releases the identity bytes (and closes a file a failed start left open).
PLC_EXPORT void CleanupRetain();
// The restore walk's iterator: Remind for an entry that carries FLAG_RETAIN, at the walk's running
// offset, which then grows by the entry's type_size. The bytes read reach its real value only when
// they stand for a value of its type (plc::make_value_of_type: a STRING no longer than its declared
// capacity, a time record's nanoseconds within the second; a BOOL's non-zero byte is restored as
// 1); otherwise it keeps its initial value.
PLC_EXPORT void RemindIterator(const dbgvar_desc* desc);

PLC_EXPORT extern char* PLC_ID;  // program identity, hexadecimal; set by the host before start
PLC_EXPORT extern retain_info_t retain_info;
PLC_EXPORT extern std::FILE* retain_buffer;   // the file being restored from or saved to, or null
PLC_EXPORT extern uint32_t retain_crc;        // running CRC-32 of the file being saved
PLC_EXPORT extern const char rb_file[];       // "retain_buffer_file"
PLC_EXPORT extern const char rb_file_bckp[];  // "retain_buffer_file.bak"

// ---- Extension: the retain store's failures (exports/extensions/retain_failures.exports) -----
// What a host learns of the failures of saves (and of the files at start), so that it can report
// them: per kind, how many there were since the module was loaded, the system's error code and
// text of the first and of the latest, and the absolute path of the file each concerned. A
// refusal (something else than a regular file of its own at the file's name) has the code 0 and a
// text that says what stands there. A host that finds no such name works without it.

// The new primary file could not be created or opened: the save is skipped, and "Failed to create
// retain file : retain_buffer_file" goes to standard error.
constexpr uint32_t QUENBAR_RETAIN_CREATE = 0;
// A symbolic link (on Windows any reparse point), a hard link, a FIFO, a device, a socket or a
// directory stands at the primary file's name: refused untouched, the save skipped, the same
// message.
constexpr uint32_t QUENBAR_RETAIN_REFUSED = 1;
// Writing the file or flushing the stream failed (a full disk): the save is incomplete.
constexpr uint32_t QUENBAR_RETAIN_WRITE = 2;
// The flush to stable storage failed: the save does not count as complete.
constexpr uint32_t QUENBAR_RETAIN_SYNC = 3;
// Closing the file failed: the save does not count as complete.
constexpr uint32_t QUENBAR_RETAIN_CLOSE = 4;
// The last complete save could not become the backup (renamed): the save goes on.
constexpr uint32_t QUENBAR_RETAIN_BACKUP = 5;
// At start, a retain file that exists could not be opened, or was refused as above: it counts as
// a bad file (the backup, or the initial values, are used).
constexpr uint32_t QUENBAR_RETAIN_RESTORE = 6;
constexpr uint32_t QUENBAR_RETAIN_FAILURE_KINDS = 7;

struct quenbar_retain_failure {
    uint32_t count;         // failures of this kind since the module was loaded
    int32_t first_error;    // errno on Linux, a Windows system error code; 0 for a refusal
    int32_t last_error;     // the same for the latest failure
    char first_text[128];   // the system's text for first_error, or what was refused
    char last_text[128];    // the same for the latest failure
    char first_path[1024];  // absolute path of the file concerned (truncated when longer)
    char last_path[1024];
};

// Copies the record of failure kind `kind` to *out (all zero when there was none) and returns its
// count; an unknown kind returns 0 and leaves *out alone. Any thread, at any time.
PLC_EXPORT uint32_t quenbar_retain_failures(uint32_t kind, quenbar_retain_failure* out);

}  // extern "C"
