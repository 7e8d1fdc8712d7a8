/*
 * Holds the fixed properties of the elementary types and the rules for classifying and implicitly
 * converting them, plus the element count of arrays. The table lookup and the range checks both
 * depend on the order of the Elem enumerators, so a new or moved enumerator must be matched here.
 * Nothing in it changes at run time.
 */
#include "compiler/types.h"

namespace stc {

namespace {

// Type codes' bases as the variable table numbers them.
constexpr ElemInfo kElems[kElemCount] = {
    {"BOOL", "::IEC_BOOL", "bool", 15, 1, false},
    {"SINT", "::IEC_SINT", "::IEC_SINT", 2, 8, true},
    {"INT", "::IEC_INT", "::IEC_INT", 3, 16, true},
    {"DINT", "::IEC_DINT", "::IEC_DINT", 0, 32, true},
    {"LINT", "::IEC_LINT", "::IEC_LINT", 1, 64, true},
    {"USINT", "::IEC_USINT", "::IEC_USINT", 6, 8, false},
    {"UINT", "::IEC_UINT", "::IEC_UINT", 7, 16, false},
    {"UDINT", "::IEC_UDINT", "::IEC_UDINT", 4, 32, false},
    {"ULINT", "::IEC_ULINT", "::IEC_ULINT", 5, 64, false},
    {"BYTE", "::IEC_BYTE", "::IEC_BYTE", 11, 8, false},
    {"WORD", "::IEC_WORD", "::IEC_WORD", 12, 16, false},
    {"DWORD", "::IEC_DWORD", "::IEC_DWORD", 13, 32, false},
    {"LWORD", "::IEC_LWORD", "::IEC_LWORD", 14, 64, false},
    {"REAL", "::IEC_REAL", "::IEC_REAL", 8, 32, true},
    {"LREAL", "::IEC_LREAL", "::IEC_LREAL", 9, 64, true},
    {"TIME", "::IEC_TIME", "::int64_t", 10, 64, true},
    {"DATE", "::IEC_DATE", "::int64_t", 17, 64, true},
    {"TOD", "::IEC_TOD", "::int64_t", 18, 64, true},
    {"DT", "::IEC_DT", "::int64_t", 19, 64, true},
    {"STRING", "::IEC_STRING", "::IEC_STRING", 16, 0, false},
};

}  // namespace

// The enumerator's value is the row number, so the rows of kElems must stand in the order of Elem.
const ElemInfo& elem_info(Elem e) {
    return kElems[static_cast<int>(e)];
}

// Relies on the signed integers directly followed by the unsigned ones in Elem.
bool is_integer(Elem e) {
    return e >= Elem::kSint && e <= Elem::kUlint;
}
bool is_signed_integer(Elem e) {
    return e >= Elem::kSint && e <= Elem::kLint;
}
bool is_bit_string(Elem e) {
    return e >= Elem::kByte && e <= Elem::kLword;
}
bool is_real(Elem e) {
    return e == Elem::kReal || e == Elem::kLreal;
}
bool is_time_like(Elem e) {
    return e >= Elem::kTime && e <= Elem::kDt;
}

// Not reflexive: a type does not widen to itself, so INT to INT yields false.
bool widens(Elem from, Elem to) {
    using E = Elem;
    auto in = [&](std::initializer_list<Elem> list) {
        for (Elem e : list) {
            if (e == to) return true;
        }
        return false;
    };
    switch (from) {
        case E::kSint:
            return in({E::kInt, E::kDint, E::kLint, E::kReal, E::kLreal});
        case E::kInt:
            return in({E::kDint, E::kLint, E::kReal, E::kLreal});
        // REAL is left out because its 24-bit significand cannot hold every 32-bit integer;
        // 16777217 would be rounded.
        case E::kDint:
            return in({E::kLint, E::kLreal});
        // An unsigned type reaches only wider signed ones: USINT's 255 fits INT but not SINT.
        case E::kUsint:
            return in(
                {E::kUint, E::kUdint, E::kUlint, E::kInt, E::kDint, E::kLint, E::kReal, E::kLreal});
        case E::kUint:
            return in({E::kUdint, E::kUlint, E::kDint, E::kLint, E::kReal, E::kLreal});
        case E::kUdint:
            return in({E::kUlint, E::kLint, E::kLreal});
        case E::kReal:
            return to == E::kLreal;
        case E::kByte:
            return in({E::kWord, E::kDword, E::kLword});
        case E::kWord:
            return in({E::kDword, E::kLword});
        case E::kDword:
            return to == E::kLword;
        // Types without a case, such as BOOL, LINT, STRING and the time types, widen to nothing.
        default:
            return false;
    }
}

// Both bounds are inclusive, so ARRAY[1..3, 0..1] gives 3 * 2 = 6; without dimensions the result
// is 1.
uint64_t Type::count() const {
    uint64_t n = 1;
    for (const Dim& d : dims)
        n *= static_cast<uint64_t>(d.high - d.low + 1);
    return n;
}

}  // namespace stc
