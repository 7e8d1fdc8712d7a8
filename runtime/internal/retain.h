// The retain store's side of the module's own calls (nothing here is exported): the steps that the
// debugger's walks drive, and the seam through which tests make the identity's allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plc {

// At start (__init_debug), before the PLC thread exists: InitRetain, CheckRetainBuffer and, when it
// passed, the restore walk (RemindIterator over the table). False when neither file was usable:
// the variables keep their initial values. After a restore, what it left at the initial values is
// logged at level 1, once each: a file whose values are fewer bytes than the program retains
// ("RETAIN memory holds 5 of 140 bytes - the rest keep their initial values") or more ("RETAIN
// memory holds 200 bytes, the program 140 - the first 140 restored"), and values that are none of
// their type ("RETAIN value of variable 4 invalid - initial value kept"; for several, "RETAIN
// values of 3 variables invalid - initial values kept, the first variable 4").
bool retain_restore();

// One scan's save, on the PLC thread: retain_save_begin once before the scan's walk,
// retain_save_value for every entry that carries FLAG_RETAIN, in table order, with its type_size
// and its real value, retain_save_complete once after the walk. While the retain writer runs,
// they copy the values of a save into the writer's image and hand it over (nothing else happens
// on the PLC thread); otherwise they are InValidateRetainBuffer, Retain at the running offset and
// ValidateRetainBuffer.
void retain_save_begin();
void retain_save_value(uint32_t size, const void* real_value);
void retain_save_complete();

// ---- The retain writer (runtime/retain_writer.cpp) ------------------------------------------

// __init_debug, after the restore, when something is retained: closes the file the restore read,
// allocates the writer's images and starts the writer. When it cannot (a message on standard
// output says why), the saves run on the PLC thread as the exported steps.
void retain_writer_start();
// __cleanup_debug, once the PLC thread has ended (and after a start that failed): every save
// handed over is written, flushed and closed; then the writer ends and its images are released.
// Does nothing when no writer runs.
void retain_writer_stop();
bool retain_writer_running();
// False: retain_writer_start starts no writer, so the saves run in the scan as the exported steps
// (the benchmark's reference for what the writer takes off the PLC thread). True by default.
extern bool retain_writer_allowed;
// The PLC thread's side of a save (retain_walk.cpp): the data area of the image to fill when a
// save is due now, null otherwise (not due, or due but waiting for the writer to finish the
// previous save); then, after the walk filled it, the hand-over.
uint8_t* retain_capture_begin();
void retain_capture_complete();

// Since the writer's start: saves handed over and written (complete or failed), scans in which a
// save could not start because the writer was still writing, the tick of the newest save written,
// and the most ticks between a save's scan and the end of its writing.
struct RetainWriterStats {
    uint32_t handed;
    uint32_t written;
    uint32_t postponed_scans;
    uint32_t last_written_tick;
    uint32_t longest_lag_ticks;
};
RetainWriterStats retain_writer_stats();
// Its first number alone: on the PLC thread a read of its own line (for a benchmark's wrapper).
uint32_t retain_saves_handed();

// ---- The store's own steps for the writer (runtime/retain.cpp) ------------------------------

void retain_close_restore_file();  // the file CheckRetainBuffer left open, if any
// The bytes of values that the file left open for the restore holds: its header's data size, or
// less where the file ends first; 0 when none is open.
uint32_t retain_restore_data_size();
void retain_fill_header(uint8_t* to);  // the file's first data_offset bytes
// A whole save of `image` (the file's bytes, the CRC's last four not yet filled) with its CRC:
// the backup rotation, the new file opened as a regular file of its own, the header, the values,
// the CRC, the flush to stable storage and the close, each failure reported.
void retain_write_file(const uint8_t* image, uint32_t crc);

// The failures of the files, for the extension quenbar_retain_failures (runtime/retain.h): a
// failure of `kind` (QUENBAR_RETAIN_*) with the system's error code, or a refusal of what
// file_open_own found, for the file `name` of the current directory. One thread at a time.
void retain_report_failure(uint32_t kind, int32_t error, const char* name);
void retain_report_refusal(uint32_t kind, plat::FileOpen found, const char* name);

// Allocates the identity bytes (std::malloc). Tests replace it to make the allocation fail;
// CleanupRetain releases with std::free.
extern void* (*retain_identity_allocate)(size_t size);

}  // namespace plc
