// Values as the host sees them: the bytes of one variable, and what the host needs to know of its
// type. Type names, sizes and the string layout come from the module's own variable model, so the
// host cannot drift from the module; this header is the host's one door to that model.
#pragma once

#include <cstdint>
#include <vector>

#include "variables/plc_variables.h"

namespace host {

// The bytes of a value as the module stores it (type_size of the code), or as a sample carries it.
using Value = std::vector<uint8_t>;

// The base type of a valid type code (one of the kBase... values).
inline uint32_t base_of(int32_t type_code) {
    return static_cast<uint32_t>(type_code) % 20;
}

// The IEC name of a type code's base type ("BOOL", "STRING"...), "?" for an invalid code.
const char* type_name(int32_t type_code);

// Whether a variable of this code can be registered and forced (codes 0 to 59).
bool is_registrable(int32_t type_code);

// Size of the copy of one registered variable at `bytes` in a received sample, `available` bytes
// being left in it: the type's size, or for a STRING its length byte (the length read as at most
// 126) + 1. 0 when the copy does not fit in what is left. (The module writes these copies; this
// reads them back from a sample whose end the host must check.)
uint32_t sample_copy_size(int32_t type_code, const uint8_t* bytes, uint32_t available);

}  // namespace host
