/*
 * Answers questions about elementary types and about hierarchies of blocks and interfaces. The
 * type half works by index: an Elem below kTypeBaseCount selects a row of plc::kBaseTypes
 * directly, and a later one goes through plc::kCarriedTypes to the base that stores it. The block
 * half only reads links and tables of the models (base, derived, method_table, all_interfaces), so
 * its answers hold only once those are filled. Nothing here changes a model.
 */
#include "compiler/types.h"

#include <cmath>
#include <vector>

namespace stc {

namespace {

// The base that stores a value of `e`.
uint32_t base_of(Elem e) {
    // Carried types follow the bases in Elem, so kWstring, equal to kTypeBaseCount, gives entry 0
    // of kCarriedTypes. The enum and that list must keep the same order.
    uint32_t i = static_cast<uint32_t>(e);
    return i < kTypeBaseCount ? i : plc::kCarriedTypes[i - kTypeBaseCount].base;
}

// The kind of a base's values (e a base: a carried type is of none of the bases' kinds, not an
// integer, a bit string, ..., whatever its storage).
plc::TypeKind kind_of(Elem e) {
    // Indexes without a bounds check, which is why the predicates below test is_base first and
    // rely on && to stop there.
    return plc::kBaseTypes[static_cast<uint32_t>(e)].kind;
}
bool is_base(Elem e) {
    return static_cast<uint32_t>(e) < kTypeBaseCount;
}

std::vector<ElemInfo> make_elems() {
    std::vector<ElemInfo> elems;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kElemCount); ++i) {
        uint32_t base = base_of(static_cast<Elem>(i));
        const plc::BaseType& type = plc::kBaseTypes[base];
        ElemInfo info;
        info.name = i < kTypeBaseCount ? type.name : plc::kCarriedTypes[i - kTypeBaseCount].name;
        // iec_types.h names the value type of every base IEC_NAME.
        info.storage = std::string("::IEC_") + type.name;
        info.value = type.kind == plc::TypeKind::kBool   ? "bool"
                     : type.kind == plc::TypeKind::kTime ? "::int64_t"
                                                         : info.storage;
        // A carried type gets its base's code, width and signedness here. LTIME, stored as a LINT,
        // thus has is_signed set although is_signed_integer denies it; ask the predicates what a
        // type is.
        info.type_code = base;
        info.bits = type.kind == plc::TypeKind::kBool     ? 1
                    : type.kind == plc::TypeKind::kString ? 0
                                                          : type.size * 8;
        info.is_signed = type.kind == plc::TypeKind::kSigned;
        elems.push_back(std::move(info));
    }
    return elems;
}

}  // namespace

const ElemInfo& elem_info(Elem e) {
    // Built on the first call and never changed, so returned references stay valid until static
    // objects are destroyed.
    static const std::vector<ElemInfo> elems = make_elems();
    return elems[static_cast<size_t>(e)];
}

bool is_integer(Elem e) {
    return is_base(e) &&
           (kind_of(e) == plc::TypeKind::kSigned || kind_of(e) == plc::TypeKind::kUnsigned);
}
bool is_signed_integer(Elem e) {
    return is_base(e) && kind_of(e) == plc::TypeKind::kSigned;
}
bool is_bit_string(Elem e) {
    return is_base(e) && kind_of(e) == plc::TypeKind::kBits;
}
bool is_real(Elem e) {
    return is_base(e) && kind_of(e) == plc::TypeKind::kReal;
}
bool is_time_like(Elem e) {
    // The long times are no bases, so kind_of cannot classify them and they are named one by one.
    return (is_base(e) && kind_of(e) == plc::TypeKind::kTime) || e == Elem::kLtime ||
           e == Elem::kLdate || e == Elem::kLtod || e == Elem::kLdt;
}
bool is_text(Elem e) {
    return e == Elem::kString || e == Elem::kWstring;
}
bool is_character(Elem e) {
    return e == Elem::kChar || e == Elem::kWchar;
}
bool in_time_record(Elem e) {
    // Asks about storage, not meaning: base_of lets a carried type count when its base is a time.
    return plc::kBaseTypes[base_of(e)].kind == plc::TypeKind::kTime;
}

// The lists are not chained: SINT must name LINT itself, not only INT. A type does not widen to
// itself. Unsigned types skip the signed type of equal width (UINT's 65535 exceeds INT's 32767),
// and 32-bit integers skip REAL, whose 24-bit significand cannot hold them all.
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
        case E::kDint:
            return in({E::kLint, E::kLreal});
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
        // The long times hold every time of the others, a WCHAR every CHAR.
        case E::kTime:
            return to == E::kLtime;
        case E::kDate:
            return to == E::kLdate;
        case E::kTod:
            return to == E::kLtod;
        case E::kDt:
            return to == E::kLdt;
        case E::kChar:
            return to == E::kWchar;
        default:
            return false;
    }
}

bool common_widening(Elem a, Elem b, Elem& out) {
    using E = Elem;
    // By size, so that the first that both reach is the smallest (then the long times and WCHAR,
    // which only their own short forms reach).
    static constexpr Elem kBySize[] = {E::kSint,  E::kUsint, E::kInt,   E::kUint,  E::kDint,
                                       E::kUdint, E::kReal,  E::kLint,  E::kUlint, E::kLreal,
                                       E::kByte,  E::kWord,  E::kDword, E::kLword, E::kLtime,
                                       E::kLdate, E::kLtod,  E::kLdt,   E::kWchar};
    // Needed for types absent from kBySize, such as BOOL, STRING and TIME, which would otherwise
    // have no common type with themselves.
    if (a == b) {
        out = a;
        return true;
    }
    // For UINT and INT, kInt fails because UINT does not reach it, kUint because INT does not, and
    // kDint is taken. LINT and ULINT meet nowhere, so the result is false and `out` stays
    // untouched.
    for (Elem t : kBySize) {
        if ((a == t || widens(a, t)) && (b == t || widens(b, t))) {
            out = t;
            return true;
        }
    }
    return false;
}

bool fits_real(double value) {
    // Halfway between the largest REAL (2^128 - 2^104) and the next power of two rounds up.
    static const double kLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // The comparison is strict because the halfway value itself already rounds to infinity. NaN
    // and infinities fail isfinite.
    return std::isfinite(value) && std::fabs(value) < kLimit;
}

const PartUnit& part_unit(const std::string& letter) {
    static const PartUnit kUnits[] = {
        {"X", 1, Elem::kBool, "bits"},         {"B", 8, Elem::kByte, "bytes"},
        {"W", 16, Elem::kWord, "words"},       {"D", 32, Elem::kDword, "double words"},
        {"L", 64, Elem::kLword, "long words"},
    };
    for (const PartUnit& unit : kUnits) {
        if (letter == unit.letter) return unit;
    }
    return kUnits[0];
}

// Needs a non-null block and an acyclic EXTENDS chain, or the loop does not end.
const PouModel* hierarchy_root(const PouModel* block) {
    while (block->base != nullptr)
        block = block->base;
    return block;
}

bool polymorphic(const PouModel* block) {
    // Asked of the root so that a leaf counts too: if B extends A, B has nothing derived, but A's
    // list holds B.
    return !hierarchy_root(block)->derived.empty();
}

bool extends_block(const PouModel* derived, const PouModel* base) {
    for (const PouModel* b = derived; b != nullptr; b = b->base) {
        if (b == base) return true;
    }
    return false;
}

bool implements(const PouModel* block, const InterfaceModel* iface) {
    // all_interfaces already includes inherited interfaces, so one flat pass is enough.
    for (const InterfaceModel* i : block->all_interfaces) {
        if (i == iface) return true;
    }
    return false;
}

bool extends_interface(const InterfaceModel* derived, const InterfaceModel* base) {
    if (derived == base) return true;
    for (const InterfaceModel* i : derived->all_bases) {
        if (i == base) return true;
    }
    return false;
}

// Looks up by name, not address, so a prototype from an interface or a base block finds the
// block's own version. An accessor is found through its property and may be null when the property
// lacks that half.
const PouModel* resolve_method(const PouModel* block, const PouModel* method) {
    if (method->property != nullptr) {
        auto it = block->property_table.find(method->property->name);
        if (it == block->property_table.end()) return nullptr;
        return method->setter ? it->second->setter : it->second->getter;
    }
    auto it = block->method_table.find(method->name);
    return it == block->method_table.end() ? nullptr : it->second;
}

bool exact_instance(const Expr& e) {
    if (e.kind == ExprKind::kDeref) return e.left->kind == ExprKind::kSuper;
    if (e.kind == ExprKind::kName && e.variable != nullptr) {
        return e.variable->storage != Storage::kInOut;
    }
    // Members and elements end here even inside a VAR_IN_OUT: however the outer record was
    // reached, the part stored in it has its declared type.
    return true;
}

// Visits every descendant, since a child may inherit what a grandchild replaces: with C below B
// below A and only C replacing M, B matches A's method, C is queued, and C differs. If `block` has
// no implementation, one found below counts as a difference.
bool overridden_below(const PouModel* block, const PouModel* method) {
    const PouModel* mine = resolve_method(block, method);
    std::vector<const PouModel*> below(block->derived.begin(), block->derived.end());
    while (!below.empty()) {
        const PouModel* b = below.back();
        below.pop_back();
        if (resolve_method(b, method) != mine) return true;
        below.insert(below.end(), b->derived.begin(), b->derived.end());
    }
    return false;
}

// Bounds are inclusive: ARRAY[1..3, 0..1] gives 3 * 2 = 6. With `dims` empty, as for an open
// array, the result is 1, not 0.
uint64_t Type::count() const {
    uint64_t n = 1;
    for (const Dim& d : dims)
        n *= static_cast<uint64_t>(d.high - d.low + 1);
    return n;
}

}  // namespace stc
