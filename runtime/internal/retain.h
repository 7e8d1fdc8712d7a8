// The retain store's side of the module's own calls (nothing here is exported): the steps that the
// debugger's walks drive, and the seam through which tests make the identity's allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Allocates the identity bytes (std::malloc). Tests replace it to make the allocation fail;
// CleanupRetain releases with std::free.
extern void* (*retain_identity_allocate)(size_t size);

}  // namespace plc
