// The walk over the variable table and the resolution of an entry into its values and flags.
#include <cstring>

#include "debugger/plc_debugger.h"

extern "C" {

uint32_t retain_size = 0;

void __for_each_variable_do(void (*fn)(const dbgvar_desc*)) {
    for (uint32_t index = 0; index < plc::dbgvardsc_count; ++index) {
        const dbgvar_desc* desc = &plc::dbgvardsc[index];
        if (desc->type_code != kTypeCodeSkip) fn(desc);
    }
}

void* UnpackVar(const dbgvar_desc* desc, void** real_value_out, uint8_t* flags_out) {
    *flags_out = 0;
    if (!plc::is_valid_type_code(desc->type_code)) return *real_value_out;

    auto code = static_cast<uint32_t>(desc->type_code);
    auto* cell = static_cast<uint8_t*>(desc->address);
    if (code < kRefCellGroupStart) {
        // value_cell: the value is both the real and the visible value, forced or not.
        *real_value_out = cell;
        *flags_out = plc::shared_load(cell[plc::type_size(desc->type_code)]);
        return cell;
    }

    // ref_cell: pointer, flags byte, forced value. The flags are read once and decided on.
    void* real_value;  // set by the owner's init function before the PLC thread exists
    std::memcpy(&real_value, cell, sizeof(void*));
    uint8_t flags = plc::shared_load(cell[sizeof(void*)]);
    *real_value_out = real_value;
    *flags_out = code >= kOutputGroupStart ? static_cast<uint8_t>(flags | FLAG_OUTPUT) : flags;
    return (flags & FLAG_FORCED) != 0 ? cell + plc::forced_value_offset(desc->type_code)
                                      : real_value;
}

void GetRetainSizeIterator(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    UnpackVar(desc, &real_value, &flags);
    if ((flags & FLAG_RETAIN) != 0) retain_size += plc::type_size(desc->type_code);
}

uint32_t GetRetainSize() {
    retain_size = 0;
    __for_each_variable_do(GetRetainSizeIterator);
    return retain_size;
}

}  // extern "C"
