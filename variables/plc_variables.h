// The variable model: value cells and their flags, the type codes (their bases with sizes,
// alignments and IEC names: type_codes.h), the variable table `dbgvardsc` and its walk. Every
// part that touches variables (the generated application, the debugger, the retain store, the
// Python bridge, plc-run, the compiler) takes these definitions from here, so none of them can
// disagree about a layout or a size. The folder depends on nothing but platform/ (PLC_EXPORT).
//
// Contract:
//   - Every variable of the application lives in a cell that joins its value with a flags byte:
//     a value_cell (type codes 0 to 19) or a ref_cell (20 to 59; 40 to 59 are outputs).
//   - The table lists one dbgvar_desc per variable a debugger may reach; an entry's position is the
//     number by which a host registers and forces it. Only the application's own code touches its
//     cells by name; the debugger and the retain store reach them through the table: every walk
//     is __for_each_variable_do with an iterator that resolves its entry with UnpackVar (inside
//     the module, plc::unpack_var: the same resolution, inline), starting from a null real-value
//     pointer and flags 0.
//   - Flags bytes are shared without a lock: init functions set FLAG_RETAIN before the PLC thread
//     exists; while the runtime runs, host threads set and clear FLAG_DEBUG and FLAG_FORCED (one
//     atomic read-modify-write of the byte each) and the PLC thread only reads them. Values are
//     read and written whole (shared_memory.h).
//   - A type code outside 0 to 59 (read as unsigned) is no type: its size is 0, UnpackVar reports
//     no flags for it and registration leaves it alone; entries of code 60 are, besides, skipped
//     by every walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/shared_memory.h"
#include "variables/type_codes.h"

// ---- Flags ----------------------------------------------------------------------------------

constexpr uint8_t FLAG_DEBUG = 0x01;   // registered: sampled into the debug buffer
constexpr uint8_t FLAG_FORCED = 0x02;  // forced: the program does not assign it
constexpr uint8_t FLAG_RETAIN = 0x04;  // retained: saved after scans, restored at start
constexpr uint8_t FLAG_OUTPUT = 0x08;  // never stored; UnpackVar adds it for codes 40 to 59

// ---- Cells ----------------------------------------------------------------------------------

// Codes 0 to 19: the value, followed directly by its flags byte. Forcing writes the value itself.
template <class T>
struct value_cell {
    T value;
    uint8_t flags;
};

// Codes 20 to 59: a pointer to the real value, which lies elsewhere; the flags byte; the forced
// value at its type's natural alignment. While forced, readers see the forced value.
template <class T>
struct ref_cell {
    T* value;
    uint8_t flags;
    T fvalue;
};

// ---- Type codes -----------------------------------------------------------------------------
// The bases, their names, sizes and alignments: type_codes.h.

namespace plc {

constexpr bool is_valid_type_code(int32_t code) {
    return static_cast<uint32_t>(code) < kTypeCodeCount;
}

// What the walks need of each of the 60 type codes, looked up once per entry.
struct TypeCode {
    uint8_t size;                 // bytes of the value alone (type_size)
    uint8_t forced_value_offset;  // of a ref_cell's forced value from the cell's start
    bool is_string;
};

constexpr TypeCode type_code_info(uint32_t code) {
    const BaseType& base = kBaseTypes[type_base(code)];
    size_t offset = (sizeof(void*) + 1 + base.alignment - 1) / base.alignment * base.alignment;
    return {base.size, static_cast<uint8_t>(offset), base.kind == TypeKind::kString};
}

template <uint32_t... Codes>
constexpr auto make_type_code_table(std::integer_sequence<uint32_t, Codes...>) {
    return std::array<TypeCode, sizeof...(Codes)>{type_code_info(Codes)...};
}
constexpr auto kTypeCodes =
    make_type_code_table(std::make_integer_sequence<uint32_t, kTypeCodeCount>{});

// Size of a type code's value; 0 for a code outside 0 to 59.
constexpr uint32_t type_size(int32_t code) {
    return is_valid_type_code(code) ? kTypeCodes[static_cast<uint32_t>(code)].size : 0;
}

constexpr bool is_string_type(int32_t code) {
    return is_valid_type_code(code) && kTypeCodes[static_cast<uint32_t>(code)].is_string;
}

// Offset of a ref_cell's forced value from the start of the cell (code 20 to 59).
constexpr size_t forced_value_offset(int32_t code) {
    return kTypeCodes[static_cast<uint32_t>(code)].forced_value_offset;
}

}  // namespace plc

// ---- The variable table ---------------------------------------------------------------------

struct dbgvar_desc {
    void* address;      // the cell (value_cell or ref_cell)
    int32_t type_code;  // read as unsigned: a negative code is outside 0 to 59
};

namespace plc {
// Generated with the application; private to the module, constant for its life. An entry's
// position is the variable number by which the host registers and forces it.
extern const dbgvar_desc dbgvardsc[];
extern const uint32_t dbgvardsc_count;

// The STRING entries of the table declared shorter than the type's 126 characters (STRING[n]),
// sorted by entry: a program that declares some defines the list once, next to its table
// (PLC_DEFINE_STRING_CAPACITIES); a table without any keeps the default, an empty list (a weak
// definition that the application's replaces at link time).
struct string_capacity {
    uint32_t entry;      // position in dbgvardsc
    uint8_t characters;  // 1 to 125
};
struct string_capacity_table {
    const string_capacity* entries;
    uint32_t count;
};
extern const string_capacity_table string_capacities;

// The characters that the STRING at entry `entry` of the table holds at most: its declared
// capacity, 126 when it was not declared shorter.
uint32_t string_capacity_of(uint32_t entry);

// Makes `bytes` (type_size of `code`) a value of the type where they stand for one, and tells
// whether they do: a BOOL becomes 0 or 1 (any non-zero byte reads as TRUE); a STRING longer than
// `capacity` (or than 126 characters), or a time record whose nanoseconds lie outside the second,
// stands for none. Every bit pattern of the integers, bit strings and reals is a value (a REAL
// infinity or NaN too).
bool make_value_of_type(int32_t code, uint8_t* bytes, uint32_t capacity);
}  // namespace plc

// Defines the string capacities over `entries`, a constant array of plc::string_capacity sorted by
// entry; used once, next to the table.
#define PLC_DEFINE_STRING_CAPACITIES(entries)                                    \
    namespace plc {                                                              \
    extern const string_capacity_table string_capacities = {                     \
        entries, static_cast<uint32_t>(sizeof(entries) / sizeof((entries)[0]))}; \
    }

extern "C" {

// Calls fn for every entry of the table in order, skipping those of code 60. The walk that every
// other one is: the debugger's per-scan walk and its reset, the retain store's restore, the
// retained size; a host may walk too (the entries are constant). Any thread, no lock.
PLC_EXPORT void __for_each_variable_do(void (*fn)(const dbgvar_desc*));
// The visible value (the forced one while a ref_cell is forced); the real value's address goes to
// *real_value_out and the flags (with FLAG_OUTPUT for codes 40 to 59) to *flags_out. For an invalid
// code: flags 0, *real_value_out unchanged and returned. Any thread; the flags are read once.
PLC_EXPORT void* UnpackVar(const dbgvar_desc* desc, void** real_value_out, uint8_t* flags_out);
// Adds the entry's type_size to retain_size when it carries FLAG_RETAIN; GetRetainSize's iterator.
PLC_EXPORT void GetRetainSizeIterator(const dbgvar_desc* desc);
// retain_size := the sum of type_size over the retained entries (a string counts 127), returned.
// InitRetain calls it at every start, after config_init__ has set FLAG_RETAIN, before the PLC
// thread exists.
PLC_EXPORT uint32_t GetRetainSize();

PLC_EXPORT extern uint32_t retain_size;  // as last computed by GetRetainSize; 0 at load

// ---- Extension: the module's own variable list ----------------------------------------------
// The names of the table's entries, generated from the same source as dbgvardsc, so that a host
// names variables from the module itself rather than from a file that may not match it. Optional:
// a module without it has no quenbar_variable_list (exports/extensions/variable_list.exports).

struct quenbar_variable {
    const char* path;   // the IEC path ("RES0.INSTANCE0.LATCH"), zero-terminated; "-" for code 60
    int32_t type_code;  // the entry's type code in dbgvardsc
};

// The list, one entry per entry of dbgvardsc in table order (code 60 included), constant for the
// module's life; *count receives its length. Any thread.
PLC_EXPORT const quenbar_variable* quenbar_variable_list(uint32_t* count);

// What the list says of a variable beyond its path and type (variables/variable_list_format.h says
// the same in the list file): its direct address when it is located, the comment written after
// its declaration, and for an enumeration-typed variable its enumeration. Part of the same
// extension; a host works without it (a module of an earlier build has only the list).

typedef struct quenbar_enum_value {
    const char* name;  // "FILLING"
    int64_t value;
} quenbar_enum_value;

typedef struct quenbar_enumeration {
    const char* name;  // the type's name, "E_STEP"
    uint32_t count;
    const quenbar_enum_value* values;  // `count` of them, in declaration order
} quenbar_enumeration;

// A record of an entry that has details; texts are zero-terminated UTF-8 (as written in the
// source), null when the entry has none of that kind.
typedef struct quenbar_variable_detail {
    uint32_t entry;                          // its position in dbgvardsc
    const char* address;                     // "%IX0.0", with its size letter; or null
    const char* comment;                     // or null
    const quenbar_enumeration* enumeration;  // or null
} quenbar_variable_detail;

// The records of the entries that have details, by ascending entry, constant for the module's
// life: *count gets their number, *record_size the size of one record, which a later version may
// make larger by fields at its end (a host reads the records `record_size` apart and the fields
// that lie within it). Either pointer may be null. Any thread.
PLC_EXPORT const quenbar_variable_detail* quenbar_variable_details(uint32_t* count,
                                                                   uint32_t* record_size);

}  // extern "C"

#define PLC_DEFINE_VARIABLE_DETAILS_(records, number)                                           \
    extern "C" const quenbar_variable_detail* quenbar_variable_details(uint32_t* count,         \
                                                                       uint32_t* record_size) { \
        if (count != nullptr) *count = (number);                                                \
        if (record_size != nullptr) *record_size = sizeof(quenbar_variable_detail);             \
        return (records);                                                                       \
    }

// Defines quenbar_variable_list over `entries`, a constant array of quenbar_variable generated with
// the table, and quenbar_variable_details without any.
#define PLC_DEFINE_VARIABLE_LIST(entries)                                       \
    extern "C" const quenbar_variable* quenbar_variable_list(uint32_t* count) { \
        *count = static_cast<uint32_t>(sizeof(entries) / sizeof((entries)[0])); \
        return entries;                                                         \
    }                                                                           \
    PLC_DEFINE_VARIABLE_DETAILS_(nullptr, 0u)

// The same with `details`, a constant array of quenbar_variable_detail by ascending entry.
#define PLC_DEFINE_VARIABLE_LIST_WITH_DETAILS(entries, details)                 \
    extern "C" const quenbar_variable* quenbar_variable_list(uint32_t* count) { \
        *count = static_cast<uint32_t>(sizeof(entries) / sizeof((entries)[0])); \
        return entries;                                                         \
    }                                                                           \
    PLC_DEFINE_VARIABLE_DETAILS_(details,                                       \
                                 static_cast<uint32_t>(sizeof(details) / sizeof((details)[0])))

namespace plc {

// __for_each_variable_do's walk, inline with its iterator for the walks that run in every scan.
template <class Visit>
inline void for_each_variable(Visit&& visit) {
    const dbgvar_desc* const end = dbgvardsc + dbgvardsc_count;
    for (const dbgvar_desc* desc = dbgvardsc; desc != end; ++desc) {
        if (desc->type_code != kTypeCodeSkip) visit(desc);
    }
}

// UnpackVar's resolution, inline for the walks that run in every scan.
inline void* unpack_var(const dbgvar_desc* desc, void** real_value_out, uint8_t* flags_out) {
    *flags_out = 0;
    if (!is_valid_type_code(desc->type_code)) return *real_value_out;

    auto code = static_cast<uint32_t>(desc->type_code);
    auto* cell = static_cast<uint8_t*>(desc->address);
    if (code < kRefCellGroupStart) {
        // value_cell: the value is both the real and the visible value, forced or not.
        *real_value_out = cell;
        *flags_out = shared_load(cell[type_size(desc->type_code)]);
        return cell;
    }

    // ref_cell: pointer, flags byte, forced value. The flags are read once and decided on.
    void* real_value;  // set by the owner's init function before the PLC thread exists
    std::memcpy(&real_value, cell, sizeof(void*));
    uint8_t flags = shared_load(cell[sizeof(void*)]);
    *real_value_out = real_value;
    *flags_out = code >= kOutputGroupStart ? static_cast<uint8_t>(flags | FLAG_OUTPUT) : flags;
    return (flags & FLAG_FORCED) != 0 ? cell + forced_value_offset(desc->type_code) : real_value;
}

// The flags byte of an entry with a valid code: after a value_cell's value, after a ref_cell's
// pointer.
inline uint8_t& flags_byte(const dbgvar_desc* desc) {
    auto* cell = static_cast<uint8_t*>(desc->address);
    auto code = static_cast<uint32_t>(desc->type_code);
    return code < kRefCellGroupStart ? cell[type_size(desc->type_code)] : cell[sizeof(void*)];
}

}  // namespace plc

// ---- Cell access for generated code ---------------------------------------------------------
// Every assignment that a body makes to a cell is skipped while the cell is forced.

namespace plc {

template <class T>
uint8_t cell_flags(const value_cell<T>& cell) {
    return shared_load(cell.flags);
}

template <class T>
T cell_get(const value_cell<T>& cell) {
    return shared_load(cell.value);
}

template <class T>
void cell_set(value_cell<T>& cell, const T& value) {
    if ((cell_flags(cell) & FLAG_FORCED) == 0) shared_store(cell.value, value);
}

inline bool cell_true(const value_cell<IEC_BOOL>& cell) {
    return cell_get(cell) != 0;
}

inline void cell_set_bool(value_cell<IEC_BOOL>& cell, bool value) {
    cell_set(cell, static_cast<IEC_BOOL>(value ? 1 : 0));
}

// Initialisation: the value unconditionally, FLAG_RETAIN ORed in when retained; no flag cleared.
template <class T>
void cell_init(value_cell<T>& cell, const T& value, IEC_BOOL retain) {
    shared_store(cell.value, value);
    if (retain != 0) shared_or(cell.flags, FLAG_RETAIN);
}

}  // namespace plc
