#include "compiler/types.h"

#include <vector>

namespace stc {

namespace {

plc::TypeKind kind_of(Elem e) {
    return plc::kBaseTypes[static_cast<uint32_t>(e)].kind;
}

std::vector<ElemInfo> make_elems() {
    std::vector<ElemInfo> elems;
    for (uint32_t base = 0; base < kTypeBaseCount; ++base) {
        const plc::BaseType& type = plc::kBaseTypes[base];
        ElemInfo info;
        info.name = type.name;
        // iec_types.h names the value type of every base IEC_NAME.
        info.storage = std::string("::IEC_") + type.name;
        info.value = type.kind == plc::TypeKind::kBool   ? "bool"
                     : type.kind == plc::TypeKind::kTime ? "::int64_t"
                                                         : info.storage;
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
    static const std::vector<ElemInfo> elems = make_elems();
    return elems[static_cast<size_t>(e)];
}

bool is_integer(Elem e) {
    return kind_of(e) == plc::TypeKind::kSigned || kind_of(e) == plc::TypeKind::kUnsigned;
}
bool is_signed_integer(Elem e) {
    return kind_of(e) == plc::TypeKind::kSigned;
}
bool is_bit_string(Elem e) {
    return kind_of(e) == plc::TypeKind::kBits;
}
bool is_real(Elem e) {
    return kind_of(e) == plc::TypeKind::kReal;
}
bool is_time_like(Elem e) {
    return kind_of(e) == plc::TypeKind::kTime;
}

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
        default:
            return false;
    }
}

const PouModel* hierarchy_root(const PouModel* block) {
    while (block->base != nullptr)
        block = block->base;
    return block;
}

bool polymorphic(const PouModel* block) {
    return !hierarchy_root(block)->derived.empty();
}

bool extends_block(const PouModel* derived, const PouModel* base) {
    for (const PouModel* b = derived; b != nullptr; b = b->base) {
        if (b == base) return true;
    }
    return false;
}

bool implements(const PouModel* block, const InterfaceModel* iface) {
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
    return true;
}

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

uint64_t Type::count() const {
    uint64_t n = 1;
    for (const Dim& d : dims)
        n *= static_cast<uint64_t>(d.high - d.low + 1);
    return n;
}

}  // namespace stc
