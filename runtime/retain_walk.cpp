// The retain store's part in the walks of the variable table: the restore walk at start and the
// steps of a scan's save around the debugger's walk (the order: runtime/retain.h). They call the
// store's exported steps from this file of their own, so a program that wraps one of those with
// the linker's --wrap sees every call.
//
// The walks run one at a time (the restore before the PLC thread exists, the saves on it), so
// the running offset needs no lock; the hand-over of a save to the retain writer is in
// retain_writer.cpp.
#include "runtime/internal/retain.h"
#include "runtime/retain.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"

namespace {
// Offset in the retained data of the next value of the walk under way (restore or save).
uint32_t retain_offset = 0;
// During a scan's save for the retain writer: the data area of the image being filled.
uint8_t* capture = nullptr;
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

// With the retain writer running (the module's runs), a save costs the scan a copy of the values
// into the writer's image and nothing else; without it (a host driving the steps itself), the
// exported steps run as they are.

void retain_save_begin() {
    retain_offset = 0;
    if (retain_writer_running()) {
        capture = retain_capture_begin();
    } else {
        InValidateRetainBuffer();
    }
}

void retain_save_value(uint32_t size, const void* real_value) {
    if (capture != nullptr) {
        // Whole words where the value is aligned for them (a host may be forcing it meanwhile),
        // and never beyond the image, whatever a flags byte says now.
        if (uint64_t{retain_offset} + size <= retain_info.data_size) {
            shared_read(capture + retain_offset, real_value, size);
        }
    } else if (!retain_writer_running()) {
        Retain(retain_offset, size, real_value);  // in a scan without a save, returns at once
    }
    retain_offset += size;
}

void retain_save_complete() {
    if (capture != nullptr) {
        capture = nullptr;
        retain_capture_complete();
    } else if (!retain_writer_running()) {
        ValidateRetainBuffer();
    }
}

}  // namespace plc
