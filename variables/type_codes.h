// The elementary types of the variable model: the bases of the type codes with their IEC names,
// the sizes and alignments of their values and what kind of value each holds. This is the one
// table of them: the variable model, plc-run and the compiler (its type names, the C++ types it
// writes, the widths of its integer ranges) all take them from here. It depends on nothing but
// the value types (iec_types.h), so that any part may include it.
//
// A type code is 20 * group + base: group 0 is a value_cell, 1 a ref_cell, 2 a ref_cell of an
// output (plc_variables.h). The bases are part of the variable table's binary layout: they never
// change.
#pragma once

#include <cstdint>

#include "variables/iec_types.h"

// X(NAME, base, kind): every elementary type in the order of its base. The value's C++ type is
// IEC_NAME (iec_types.h).
#define PLC_ELEMENTARY_TYPES(X) \
    X(DINT, 0, kSigned)         \
    X(LINT, 1, kSigned)         \
    X(SINT, 2, kSigned)         \
    X(INT, 3, kSigned)          \
    X(UDINT, 4, kUnsigned)      \
    X(ULINT, 5, kUnsigned)      \
    X(USINT, 6, kUnsigned)      \
    X(UINT, 7, kUnsigned)       \
    X(REAL, 8, kReal)           \
    X(LREAL, 9, kReal)          \
    X(TIME, 10, kTime)          \
    X(BYTE, 11, kBits)          \
    X(WORD, 12, kBits)          \
    X(DWORD, 13, kBits)         \
    X(LWORD, 14, kBits)         \
    X(BOOL, 15, kBool)          \
    X(STRING, 16, kString)      \
    X(DATE, 17, kTime)          \
    X(TOD, 18, kTime)           \
    X(DT, 19, kTime)

enum TypeBase : uint32_t {
#define PLC_TYPE_BASE(name, base, kind) kBase##name = base,
    PLC_ELEMENTARY_TYPES(PLC_TYPE_BASE)
#undef PLC_TYPE_BASE
};

constexpr uint32_t kTypeBaseCount = 20;
constexpr uint32_t kTypeCodeCount = 60;
constexpr int32_t kTypeCodeSkip = 60;  // entries with this code are skipped by every walk
constexpr uint32_t kRefCellGroupStart = 20;
constexpr uint32_t kOutputGroupStart = 40;

namespace plc {

// What a base's value is, as far as a reader or a writer of values must know.
enum class TypeKind : uint8_t {
    kBool,
    kSigned,    // signed integers
    kUnsigned,  // unsigned integers
    kBits,      // bit strings (BYTE to LWORD)
    kReal,
    kTime,  // the time record: a duration (TIME) or a point in time (DATE, TOD, DT)
    kString,
};

struct BaseType {
    const char* name;   // the IEC name of the type
    uint8_t size;       // bytes of the value alone
    uint8_t alignment;  // natural alignment of the value (where a ref_cell keeps its forced value)
    TypeKind kind;
};

constexpr BaseType kBaseTypes[kTypeBaseCount] = {
#define PLC_BASE_TYPE(name, base, kind) \
    {#name, sizeof(IEC_##name), alignof(IEC_##name), TypeKind::kind},
    PLC_ELEMENTARY_TYPES(PLC_BASE_TYPE)
#undef PLC_BASE_TYPE
};

// The table is indexed by base: the list above is in the order of its bases.
constexpr bool bases_in_order() {
    uint32_t expected = 0;
    bool in_order = true;
#define PLC_CHECK_BASE(name, base, kind) in_order = in_order && (base) == expected++;
    PLC_ELEMENTARY_TYPES(PLC_CHECK_BASE)
#undef PLC_CHECK_BASE
    return in_order && expected == kTypeBaseCount;
}
static_assert(bases_in_order());

// The base of a type code in 0 to 59.
constexpr uint32_t type_base(uint32_t code) {
    return code % kTypeBaseCount;
}

}  // namespace plc
