/*
 * Answers questions about type codes from the module's own type table and sizes the copies in a
 * sample.
 */
#include "host/value.h"

namespace host {

const char* type_name(int32_t type_code) {
    return plc::is_valid_type_code(type_code) ? plc::kBaseTypes[base_of(type_code)].name : "?";
}

bool is_registrable(int32_t type_code) {
    return plc::is_valid_type_code(type_code);
}

uint32_t sample_copy_size(int32_t type_code, const uint8_t* bytes, uint32_t available) {
    uint32_t size = plc::type_size(type_code);
    if (plc::is_string_type(type_code)) {
        // The length byte must be present before it is read; a 5 there makes 6 bytes.
        if (available == 0) return 0;
        size = plc::string_length(bytes[0]) + 1;
    }
    return size <= available ? size : 0;
}

}  // namespace host
