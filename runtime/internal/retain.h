// The retain store's side of the module's own calls (nothing here is exported): the steps that the
// debugger's walks drive, and the seam through which tests make the identity's allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plc {

// At start (__init_debug), before the PLC thread exists: InitRetain, CheckRetainBuffer and, when it
// passed, the restore walk (RemindIterator over the table). False when neither file was usable:
// the variables keep their initial values.
bool retain_restore();

// One scan's save, on the PLC thread: retain_save_begin once before the scan's walk (the walk's
// offset back to 0, then InValidateRetainBuffer), retain_save_value for every entry that carries
// FLAG_RETAIN, in table order, with its type_size and its real value (Retain at the running
// offset), retain_save_complete once after the walk (ValidateRetainBuffer).
void retain_save_begin();
void retain_save_value(uint32_t size, const void* real_value);
void retain_save_complete();

// The failures of the files, for the extension quenbar_retain_failures (runtime/retain.h): a
// failure of `kind` (QUENBAR_RETAIN_*) with the system's error code, or a refusal of what
// file_open_own found, for the file `name` of the current directory. One thread at a time.
void retain_report_failure(uint32_t kind, int32_t error, const char* name);
void retain_report_refusal(uint32_t kind, plat::FileOpen found, const char* name);

// Allocates the identity bytes (std::malloc). Tests replace it to make the allocation fail;
// CleanupRetain releases with std::free.
extern void* (*retain_identity_allocate)(size_t size);

}  // namespace plc
