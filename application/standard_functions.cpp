// Standard functions (see standard_functions.h).
#include "application/standard_functions.h"

#include <cstdarg>
#include <cstdint>

// The calling form passes the first operand in its own type, narrower than the widened variable
// arguments that follow it; every ABI the module is built for passes it in a full argument slot,
// which is all that va_start needs.
#pragma GCC diagnostic ignored "-Wvarargs"

namespace {

// EN FALSE: ENO FALSE and the function returns 0 without reading any operand.
bool enabled(IEC_BOOL EN, IEC_BOOL* ENO) {
    bool on = EN != 0;
    if (ENO != nullptr) *ENO = on ? 1 : 0;
    return on;
}

}  // namespace

extern "C" {

IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_UINT first, ...) {
    if (!enabled(EN, ENO)) return 0;
    uint32_t sum = first;
    va_list operands;
    va_start(operands, first);
    for (uint32_t i = 1; i < operand_count; ++i)
        sum += va_arg(operands, uint32_t);
    va_end(operands);
    return static_cast<IEC_UINT>(sum);
}

IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_UINT first, ...) {
    if (!enabled(EN, ENO)) return 0;
    IEC_BOOL equal = 1;
    va_list operands;
    va_start(operands, first);
    for (uint32_t i = 1; i < operand_count; ++i) {
        if (static_cast<IEC_UINT>(va_arg(operands, uint32_t)) != first) {
            equal = 0;
            break;
        }
    }
    va_end(operands);
    return equal;
}

IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_BOOL first, ...) {
    if (!enabled(EN, ENO)) return 0;
    IEC_BOOL result = first;
    va_list operands;
    va_start(operands, first);
    for (uint32_t i = 1; i < operand_count && result != 0; ++i) {
        result = va_arg(operands, uint32_t) != 0 ? 1 : 0;
    }
    va_end(operands);
    return result;
}

}  // extern "C"
