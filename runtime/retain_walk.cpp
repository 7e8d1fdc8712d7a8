// The retain store's part in the walks of the variable table: the restore walk at start and the
// steps of a scan's save around the debugger's walk (the order: runtime/retain.h). They call the
// store's exported steps from this file of their own, so a program that wraps one of those with
// the linker's --wrap sees every call.
//
// The walks run one at a time (the restore before the PLC thread exists, the saves on it), so
// the running offset needs no lock; the hand-over of a save to the retain writer is in
// retain_writer.cpp.
#include <cstdio>

#include "runtime/internal/retain.h"
#include "runtime/log.h"
#include "runtime/retain.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"

namespace {
// Offset in the retained data of the next value of the walk under way (restore or save).
uint32_t retain_offset = 0;
// During a scan's save for the retain writer: the data area of the image being filled.
uint8_t* capture = nullptr;
// The restore walk's values that were not values of their type, and the table entry of the first.
uint32_t invalid_values = 0;
uint32_t first_invalid_entry = 0;

constexpr uint8_t kRestoreLogLevel = 1;  // as "RETAIN memory invalid - defaults used"

void log_restore(const char* text) {
    uint32_t size = 0;
    while (text[size] != '\0')
        ++size;
    LogMessage(kRestoreLogLevel, text, size + 1);
}

// What the restore leaves as it was, said once each: a file whose values are not as many bytes as
// the program retains, and values that are none of their type.
void log_restore_outcome() {
    char text[128];
    uint32_t held = plc::retain_restore_data_size();
    uint32_t wanted = retain_info.data_size;
    if (held < wanted) {
        std::snprintf(text, sizeof text,
                      "RETAIN memory holds %u of %u bytes - the rest keep their initial values",
                      static_cast<unsigned>(held), static_cast<unsigned>(wanted));
        log_restore(text);
    } else if (held > wanted) {
        std::snprintf(text, sizeof text,
                      "RETAIN memory holds %u bytes, the program %u - the first %u restored",
                      static_cast<unsigned>(held), static_cast<unsigned>(wanted),
                      static_cast<unsigned>(wanted));
        log_restore(text);
    }
    if (invalid_values == 1) {
        std::snprintf(text, sizeof text, "RETAIN value of variable %u invalid - initial value kept",
                      static_cast<unsigned>(first_invalid_entry));
        log_restore(text);
    } else if (invalid_values > 1) {
        std::snprintf(text, sizeof text,
                      "RETAIN values of %u variables invalid - initial values kept, the first "
                      "variable %u",
                      static_cast<unsigned>(invalid_values),
                      static_cast<unsigned>(first_invalid_entry));
        log_restore(text);
    }
}

}  // namespace

extern "C" {

void RemindIterator(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    plc::unpack_var(desc, &real_value, &flags);
    if ((flags & FLAG_RETAIN) == 0) return;
    uint32_t size = plc::type_size(desc->type_code);
    // Read over a copy of the value first: what stands for no value of its type (a STRING[5] of
    // 100 characters) never reaches the variable, which keeps its initial value; a BOOL of 7 is
    // TRUE, as every non-zero byte reads, and is restored as 1.
    uint8_t value[sizeof(IEC_STRING)];
    plc::shared_read(value, real_value, size);
    Remind(retain_offset, size, value);
    bool in_table = desc >= plc::dbgvardsc && desc < plc::dbgvardsc + plc::dbgvardsc_count;
    auto entry = static_cast<uint32_t>(in_table ? desc - plc::dbgvardsc : 0);
    uint32_t capacity = in_table ? plc::string_capacity_of(entry) : kIecStringCapacity;
    if (plc::make_value_of_type(desc->type_code, value, capacity)) {
        plc::shared_copy(real_value, value, size);
    } else if (invalid_values++ == 0) {
        first_invalid_entry = entry;
    }
    retain_offset += size;
}

}  // extern "C"

namespace plc {

bool retain_restore() {
    retain_offset = 0;
    invalid_values = 0;
    InitRetain();
    bool restored = CheckRetainBuffer() != 0;
    if (restored && retain_info.data_size > 0) {
        __for_each_variable_do(RemindIterator);
        log_restore_outcome();
    }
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
