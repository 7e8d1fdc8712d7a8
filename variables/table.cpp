// The walk over the variable table, the resolution of an entry into its values and flags, and
// what a value of each type may hold.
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

namespace plc {

// No STRING declared shorter, for a table that defines no list of its own
// (PLC_DEFINE_STRING_CAPACITIES): its definition replaces this one at link time.
extern const string_capacity_table string_capacities __attribute__((weak)) = {nullptr, 0};

uint32_t string_capacity_of(uint32_t entry) {
    const string_capacity* first = string_capacities.entries;
    uint32_t low = 0;
    uint32_t high = string_capacities.count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (first[middle].entry == entry) return first[middle].characters;
        if (first[middle].entry < entry) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return kIecStringCapacity;
}

bool make_value_of_type(int32_t code, uint8_t* bytes, uint32_t capacity) {
    if (!is_valid_type_code(code)) return false;
    switch (static_cast<uint32_t>(code) % 20) {
        case kBaseBOOL:
            bytes[0] = bytes[0] != 0 ? 1 : 0;
            return true;
        case kBaseSTRING:
            return bytes[0] <= capacity && bytes[0] <= kIecStringCapacity;
        case kBaseTIME:
        case kBaseDATE:
        case kBaseTOD:
        case kBaseDT: {
            plc::timespec time;
            std::memcpy(&time, bytes, sizeof time);
            return time.tv_nsec >= 0 && time.tv_nsec < 1000000000;
        }
        default:
            return true;
    }
}

}  // namespace plc
