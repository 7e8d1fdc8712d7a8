// The retain store's part in the walks of the variable table: the restore walk at start and the
// steps of a scan's save around the debugger's walk (the order: runtime/retain.h). They call the
// store's exported steps from this file of their own, so a program that wraps one of those with
// the linker's --wrap sees every call.
//
// The walks run one at a time (the restore before the PLC thread exists, the saves on it), so
// the running offset needs no lock.
#include "runtime/internal/retain.h"
#include "runtime/retain.h"
#include "variables/plc_variables.h"

namespace {
// Offset in the retained data of the next value of the walk under way (restore or save).
uint32_t retain_offset = 0;
}  // namespace

extern "C" {

void RemindIterator(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    plc::unpack_var(desc, &real_value, &flags);
    if ((flags & FLAG_RETAIN) == 0) return;
    uint32_t size = plc::type_size(desc->type_code);
    Remind(retain_offset, size, real_value);
    retain_offset += size;
}

}  // extern "C"

namespace plc {

bool retain_restore() {
    retain_offset = 0;
    InitRetain();
    bool restored = CheckRetainBuffer() != 0;
    if (restored) __for_each_variable_do(RemindIterator);
    retain_offset = 0;
    return restored;
}

void retain_save_begin() {
    retain_offset = 0;
    InValidateRetainBuffer();
}

// The value is copied whole word by word during a save (a host may be forcing it at this moment);
// in a scan without a save, Retain returns at once.
void retain_save_value(uint32_t size, const void* real_value) {
    Retain(retain_offset, size, real_value);
    retain_offset += size;
}

void retain_save_complete() {
    ValidateRetainBuffer();
}

}  // namespace plc
