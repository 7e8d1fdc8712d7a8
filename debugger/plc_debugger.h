// Debug variable access: the per-scan publication of debug samples (with the hand-over of every
// retained value to the retain store), registration and forcing. The cells, type codes and the
// variable table it works on are the variable model's (variables/plc_variables.h).
//
// Contract:
//   - The PLC thread runs __publish_debug once per scan, after config_run__: exactly one walk of
//     the table, DebugIterator when it fills a sample, RetainIterator otherwise. Both hand every
//     retained variable to the retain store and push the forced value of every forced output, so
//     saving and forcing do not depend on whether a sample is taken. The PLC thread never waits
//     here: it only tries the debug section, and skips the sample while the host holds the last.
//   - debug_buffer belongs to the PLC thread while the buffer is free and to the host from the
//     announcement of a sample (GetDebugData returns 0) until FreeDebugData. The host's cycle:
//     GetDebugData, read the sample, FreeDebugData; again.
//   - A host registers and forces from one thread while it holds the debug section
//     (suspendDebug(0) .. resumeDebug), which keeps it apart from sample fills; the functions
//     themselves take no lock. A force takes effect when the call returns.
//   - __init_debug and __cleanup_debug run on the starting and stopping thread while no PLC thread
//     exists.
//
// Sample format: the debug copies of the entries that carry FLAG_DEBUG, in table order, without
// separators or gaps. An entry's debug copy is its visible value as it lies in memory: type_size
// bytes, except for a string, whose copy is its length byte and that many characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "variables/plc_variables.h"

extern "C" {

// ---- Publication (PLC thread) and samples (host) ---------------------------------------------

// One sample (see above). Defined with the application's table (PLC_DEFINE_DEBUG_BUFFER), sized
// so that every entry's copy fits at once.
PLC_EXPORT extern uint8_t debug_buffer[];

// The hooks of the runtime core (declared with the others in runtime/hooks.h): __init_debug at
// start frees the buffer and has the retain store restore the retained variables (or logs "RETAIN
// memory invalid - defaults used" at level 1); __publish_debug is the scan's walk between the
// retain store's begin and completion of a save; __cleanup_debug at stop announces an empty sample
// to a host still waiting and releases the retain store's identity.

// Not called by the scan; does nothing.
PLC_EXPORT void __retrieve_debug();
// The walk of a scan that fills a sample: a registered entry's debug copy goes into the sample (a
// forced output's real value takes its forced value), a retained entry to the retain store.
PLC_EXPORT void DebugIterator(const dbgvar_desc* desc);
// The walk of a scan without a sample: a registered forced output's real value takes its forced
// value, a retained entry goes to the retain store.
PLC_EXPORT void RetainIterator(const dbgvar_desc* desc);
// Waits without a time limit for a sample. 0: delivered, with the tick of the scan that filled it,
// its size in bytes and debug_buffer's address; 1: the wait failed (runtime not started or
// stopped), only the tick written. Host thread; FreeDebugData gives the sample back.
PLC_EXPORT int32_t GetDebugData(uint32_t* tick_out, uint32_t* size_out, void** buffer_out);
// Gives the sample back so that a later scan may fill the buffer again. The state before: 1 when a
// sample was released, 0 when the buffer was already free. Host thread, after reading a sample.
PLC_EXPORT int32_t FreeDebugData();

// ---- Registration and forcing (host threads) ------------------------------------------------

// Marks entry `index` for sampling and, with a non-null `force` (type_size bytes in the value's
// layout, a string whole), forces it to that value at once: flags first, then the forced value,
// then, for an output, the real value. Indexes beyond the table and invalid codes are ignored.
PLC_EXPORT void RegisterDebugVariable(uint32_t index, const void* force);
// Clears FLAG_DEBUG and FLAG_FORCED of one entry with a valid code; ResetDebugVariables' iterator.
PLC_EXPORT void ResetDebugVariablesIterator(const dbgvar_desc* desc);
// Ends every registration and every force; values stay as they are.
PLC_EXPORT void ResetDebugVariables();

}  // extern "C"

namespace plc {

// Bytes of an entry's debug copy in a sample, from its visible value: type_size, or for a string
// its length byte (clamped to the 126 characters a string holds) + 1. Only a string's first byte
// is read, whole.
inline uint32_t debug_copy_size(int32_t type_code, const uint8_t* visible) {
    if (!is_string_type(type_code)) return type_size(type_code);
    return string_length(shared_load(*visible)) + 1;
}

// ---- For the generated application ----------------------------------------------------------

extern const uint32_t debug_buffer_length;  // bytes of debug_buffer

// Room for every entry's debug copy at once, in whole 32-bit words, at least one.
template <size_t N>
constexpr uint32_t debug_buffer_size(const dbgvar_desc (&table)[N]) {
    uint32_t sum = 0;
    for (const dbgvar_desc& desc : table)
        sum += type_size(desc.type_code);
    return sum == 0 ? 4 : (sum + 3) / 4 * 4;
}

}  // namespace plc

// Defines debug_buffer for a constexpr variable table; used once, next to the table.
#define PLC_DEFINE_DEBUG_BUFFER(table)                                  \
    extern "C" {                                                        \
    uint8_t debug_buffer[plc::debug_buffer_size(table)];                \
    }                                                                   \
    namespace plc {                                                     \
    const uint32_t debug_buffer_length = plc::debug_buffer_size(table); \
    }
