// The checker's blocks in structures and as parameters: a structure may hold instances (its init
// then initialises them, without globals to bind), a VAR_IN_OUT and a VAR_INPUT of a block type
// refer to the caller's instance; a block input is read (its outputs), never called or written,
// and is given in every call.
#include "compiler/checker_internal.h"

namespace stc {

bool Checker::holds_block(const Type* type) {
    const Type* t = type->canonical();
    switch (t->kind) {
        case Type::kBlock:
            return true;
        case Type::kArray:
            return t->element != nullptr && holds_block(t->element);
        case Type::kStruct:
            for (const Field& f : t->fields) {
                if (!is_error(f.type) && holds_block(f.type)) return true;
            }
            return false;
        default:
            return false;
    }
}

void Checker::check_struct_blocks() {
    for (const auto& [name, type] : prog_.named_types) {
        const Type* t = type->canonical();
        if (t->kind != Type::kStruct || t != type) continue;  // each structure once, by its name
        for (const Field& f : t->fields) {
            if (is_error(f.type)) continue;
            const Type* ft = f.type->canonical();
            while (ft->kind == Type::kArray)
                ft = ft->element->canonical();
            if (ft->kind == Type::kBlock && !ft->pou->externals.empty()) {
                error(f.position, Diag::kBlockWithGlobalsInStruct, ft->pou->name,
                      ft->pou->externals[0]->name);
            }
        }
    }
}

const Variable* Checker::block_input_root(const Expr& e) {
    const Expr* root = &e;
    while (root->kind == ExprKind::kMember || root->kind == ExprKind::kIndex ||
           root->kind == ExprKind::kPartial)
        root = root->left.get();
    const Variable* v = root->kind == ExprKind::kName ? root->variable : nullptr;
    if (v != nullptr && v->section == SectionKind::kInput && v->storage == Storage::kInOut)
        return v;
    return nullptr;
}

void Checker::check_block_inputs_given(const Expr& call, const PouModel& pou,
                                       const std::set<std::string>& given) {
    for (const Variable* v : pou.inputs) {
        if (v->storage == Storage::kInOut && given.count(v->name) == 0) {
            error(call.position, Diag::kBlockInputMissing, v->name, pou.name);
        }
    }
}

}  // namespace stc
