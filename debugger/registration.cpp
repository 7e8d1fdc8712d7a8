// Registration and forcing of variables by the host.
//
// Host threads only; no lock. A host that calls these while it holds the debug section keeps them
// apart from sample fills. The PLC thread reads flags and values concurrently (the program, and the
// retain-only walk also while the host holds the section): every change is one atomic
// read-modify-write of a flags byte, then the forced value, then, for an output, the real value,
// in that order. A scan that overlaps a registration may see the new flags before the forced value
// is in place; from the next scan on it sees both.
#include <cstring>

#include "debugger/plc_debugger.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"

extern "C" {

void RegisterDebugVariable(uint32_t index, const void* force) {
    if (index >= plc::dbgvardsc_count) return;
    const dbgvar_desc* desc = &plc::dbgvardsc[index];
    if (!plc::is_valid_type_code(desc->type_code)) return;

    plc::shared_or(plc::flags_byte(desc), force != nullptr ? FLAG_DEBUG | FLAG_FORCED : FLAG_DEBUG);
    if (force == nullptr) return;

    // A string is copied whole, its length byte and all 126 characters.
    uint32_t size = plc::type_size(desc->type_code);
    auto* cell = static_cast<uint8_t*>(desc->address);
    auto code = static_cast<uint32_t>(desc->type_code);
    if (code < kRefCellGroupStart) {
        plc::shared_copy(cell, force, size);
        return;
    }
    plc::shared_copy(cell + plc::forced_value_offset(desc->type_code), force, size);
    if (code >= kOutputGroupStart) {
        void* real_value;
        std::memcpy(&real_value, cell, sizeof(void*));
        plc::shared_copy(real_value, force, size);
    }
}

void ResetDebugVariablesIterator(const dbgvar_desc* desc) {
    if (!plc::is_valid_type_code(desc->type_code)) return;
    plc::shared_and(plc::flags_byte(desc), static_cast<uint8_t>(~(FLAG_DEBUG | FLAG_FORCED)));
}

void ResetDebugVariables() {
    __for_each_variable_do(ResetDebugVariablesIterator);
}

}  // extern "C"
