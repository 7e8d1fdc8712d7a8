// The walk over the variable table and the resolution of an entry into its values and flags.
#include "variables/plc_variables.h"

extern "C" {

uint32_t retain_size = 0;

void __for_each_variable_do(void (*fn)(const dbgvar_desc*)) {
    plc::for_each_variable(fn);
}

void* UnpackVar(const dbgvar_desc* desc, void** real_value_out, uint8_t* flags_out) {
    return plc::unpack_var(desc, real_value_out, flags_out);
}

void GetRetainSizeIterator(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    plc::unpack_var(desc, &real_value, &flags);
    if ((flags & FLAG_RETAIN) != 0) retain_size += plc::type_size(desc->type_code);
}

uint32_t GetRetainSize() {
    retain_size = 0;
    __for_each_variable_do(GetRetainSizeIterator);
    return retain_size;
}

}  // extern "C"
