// The checker's types: named types and type expressions, their sizes in variable-table
// entries, the order of the records.
#include "compiler/checker_internal.h"

namespace stc {

Type* Checker::new_type(Type::Kind kind, std::string name) {
    prog_.types.push_back(std::make_unique<Type>());
    Type* t = prog_.types.back().get();
    t->kind = kind;
    t->name = std::move(name);
    return t;
}

void Checker::make_builtin_types() {
    for (int i = 0; i < kElemCount; ++i) {
        Type* t = new_type(Type::kElementary, elem_info(static_cast<Elem>(i)).name);
        t->elem = static_cast<Elem>(i);
        prog_.elementary[i] = t;
    }
    any_int_ = new_type(Type::kAnyInt, "an integer literal");
    any_real_ = new_type(Type::kAnyReal, "a real literal");
    void_ = new_type(Type::kVoid, "no value");
    error_ = new_type(Type::kError, "?");
}

// Structural identity: named types by address, arrays by bounds and element.
bool Checker::same_type(const Type* a, const Type* b) {
    a = a->canonical();
    b = b->canonical();
    if (a == b) return true;
    if (a->kind == Type::kArray && b->kind == Type::kArray) {
        if (a->dims.size() != b->dims.size()) return false;
        for (size_t i = 0; i < a->dims.size(); ++i) {
            if (a->dims[i].low != b->dims[i].low || a->dims[i].high != b->dims[i].high)
                return false;
        }
        return same_type(a->element, b->element);
    }
    return false;
}

void Checker::collect_types() {
    for (auto& decl : prog_.unit.types) {
        Elem e;
        if (elementary_by_name(decl->name, e)) {
            error(decl->position, Diag::kTypeNamedElementary, decl->name);
        } else if (!type_decls_.emplace(decl->name, decl.get()).second) {
            error(decl->position, Diag::kTypeDeclaredTwice, decl->name);
            note(type_decls_[decl->name]->position, Diag::kFirstDeclaredHere);
        }
    }
}

const Type* Checker::resolve_named_type(const std::string& name, Position where) {
    auto done = prog_.named_types.find(name);
    if (done != prog_.named_types.end()) return done->second;
    auto found = type_decls_.find(name);
    if (found == type_decls_.end()) return nullptr;
    TypeDecl& decl = *found->second;
    if (resolving_.count(name) != 0) {
        error(where, Diag::kTypeDefinedByItself, name);
        return error_;
    }
    if (resolving_.size() >= kMaxTypeNesting) {
        error(where, Diag::kTypesTooDeep, kMaxTypeNesting);
        return error_;
    }
    resolving_.insert(name);
    const Type* result = error_;
    const TypeExpr& type_expr = *decl.type_expr;
    if (type_expr.kind == TypeExpr::kStruct) {
        Type* t = new_type(Type::kStruct, name);
        std::set<std::string> names;
        for (const VarDecl& field : type_expr.fields) {
            const Type* ft = resolve_type_expr(*field.type, false);
            if (field.init) check_initializer(*field.init, ft);
            if (!field.location.empty()) refuse_location(field, "a structure");
            for (const DeclName& n : field.names) {
                if (!names.insert(n.name).second) {
                    error(n.position, Diag::kMemberDeclaredTwice, n.name);
                    continue;
                }
                t->fields.push_back(Field{n.position, n.name, ft, field.init.get(), field.comment});
            }
        }
        prog_.structs.push_back(t);
        result = t;
    } else if (type_expr.kind == TypeExpr::kEnum) {
        Type* t = new_type(Type::kEnum, name);
        int64_t next = 0;
        std::set<std::string> names;
        for (const EnumItem& item : type_expr.items) {
            if (item.value) {
                Int v = 0;
                if (const_int(*item.value, v) && fits(v, Elem::kInt)) {
                    next = static_cast<int64_t>(v);
                } else {
                    error(item.value->position, Diag::kEnumValueNotConstant);
                }
            }
            if (!names.insert(item.name).second) {
                error(item.position, Diag::kEnumValueDeclaredTwice, item.name);
                continue;
            }
            if (!fits(next, Elem::kInt)) {
                error(item.position, Diag::kEnumValueOutsideInt);
                next = 0;
            }
            t->values.emplace_back(item.name, next);
            enum_values_[item.name].push_back(t);
            ++next;
        }
        result = t;
    } else {
        const Type* target = resolve_type_expr(type_expr, true);
        Type* t = new_type(target->canonical()->kind, name);
        t->alias_of = target;
        t->elem = target->canonical()->elem;
        t->string_length = string_limit(target);
        result = t;
    }
    if (decl.init) {
        check_initializer(*decl.init, result);
        const_cast<Type*>(result)->default_init = decl.init.get();
    }
    resolving_.erase(name);
    prog_.named_types[name] = result;
    return result;
}

// A constant integer: literals, signs, + - * / of constants.
bool Checker::const_int(const Expr& e, Int& out) {
    switch (e.kind) {
        case ExprKind::kInteger:
            if (!e.type_name.empty()) {
                Elem el;
                if (!elementary_by_name(e.type_name, el) || !is_integer(el)) return false;
            }
            out = int_of(e);
            return true;
        case ExprKind::kUnary: {
            Int v;
            if (!const_int(*e.left, v)) return false;
            if (e.op == Op::kNeg) {
                out = -v;
                return true;
            }
            if (e.op == Op::kPlus) {
                out = v;
                return true;
            }
            return false;
        }
        case ExprKind::kBinary: {
            Int a, b;
            if (!const_int(*e.left, a) || !const_int(*e.right, b)) return false;
            if (a > kUntypedMax || a < -kUntypedMax || b > kUntypedMax || b < -kUntypedMax)
                return false;
            switch (e.op) {
                case Op::kAdd:
                    out = a + b;
                    return true;
                case Op::kSub:
                    out = a - b;
                    return true;
                case Op::kMul:
                    out = a * b;
                    return true;
                case Op::kDiv:
                    if (b == 0) return false;
                    out = a / b;
                    return true;
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

const Type* Checker::resolve_type_expr(const TypeExpr& type_expr, bool allow_blocks) {
    switch (type_expr.kind) {
        case TypeExpr::kNamed: {
            if (type_expr.name.empty()) return error_;
            Elem e;
            if (elementary_by_name(type_expr.name, e)) return elem(e);
            if (const Type* t = resolve_named_type(type_expr.name, type_expr.position)) return t;
            auto pou = prog_.pou_by_name.find(type_expr.name);
            if (pou != prog_.pou_by_name.end()) {
                if (pou->second->kind == PouKind::kFunction) {
                    error(type_expr.position, Diag::kFunctionAsType, type_expr.name);
                    return error_;
                }
                if (pou->second->kind == PouKind::kProgram) {
                    error(type_expr.position, Diag::kProgramAsType, type_expr.name);
                    return error_;
                }
                if (!allow_blocks) {
                    error(type_expr.position, Diag::kInstanceNotHere);
                    return error_;
                }
                return pou->second->instance_type;
            }
            if (type_expr.name == "WSTRING" || type_expr.name == "LTIME" ||
                type_expr.name == "CHAR" || type_expr.name == "WCHAR" ||
                type_expr.name == "LDATE" || type_expr.name == "LTOD" || type_expr.name == "LDT") {
                error(type_expr.position, Diag::kUnsupportedType, type_expr.name);
            } else {
                error(type_expr.position, Diag::kUnknownType, type_expr.name);
            }
            return error_;
        }
        case TypeExpr::kString: {
            Int n = 0;
            if (!type_expr.length || !const_int(*type_expr.length, n) || n < 1 || n > 126) {
                error(type_expr.position, Diag::kStringLength);
                return elem(Elem::kString);
            }
            Type* t = new_type(Type::kElementary, "STRING[" + int_text(n) + "]");
            t->elem = Elem::kString;
            t->string_length = static_cast<uint32_t>(n);
            t->alias_of = elem(Elem::kString);
            return t;
        }
        case TypeExpr::kArray: {
            Type* t = new_type(Type::kArray, "ARRAY[");
            uint64_t count = 1;
            bool ok = true;
            for (size_t i = 0; i < type_expr.ranges.size(); ++i) {
                Int low = 0, high = 0;
                const Range& r = type_expr.ranges[i];
                if (!const_int(*r.low, low) || !const_int(*r.high, high) ||
                    !fits(low, Elem::kDint) || !fits(high, Elem::kDint)) {
                    error(r.low->position, Diag::kArrayBoundsNotConstant);
                    ok = false;
                    continue;
                }
                if (high < low) {
                    error(r.low->position, Diag::kArrayBoundsEmpty, int_text(low), int_text(high));
                    ok = false;
                    continue;
                }
                t->dims.push_back({static_cast<int64_t>(low), static_cast<int64_t>(high)});
                count = saturating_mul(count, static_cast<uint64_t>(high - low + 1));
                t->name += (i == 0 ? "" : ",") + int_text(low) + ".." + int_text(high);
            }
            if (ok && count > kMaxArrayElements) {
                error(type_expr.position, Diag::kArrayTooLarge, count, kMaxArrayElements);
                ok = false;
            }
            t->element =
                type_expr.element ? resolve_type_expr(*type_expr.element, allow_blocks) : error_;
            t->name += "] OF " + name_of(t->element);
            if (!ok || is_error(t->element)) return error_;
            return t;
        }
        case TypeExpr::kStruct:
        case TypeExpr::kEnum:
            error(type_expr.position, Diag::kAnonymousType);
            return error_;
    }
    return error_;
}

// Leaves (variable-table entries) of every type, and function blocks that contain themselves.
uint64_t Checker::leaves_of(const Type* type, Position where) {
    const Type* t = type->canonical();
    auto known = leaves_.find(t);
    if (known != leaves_.end()) return known->second;
    if (sizing_depth_ >= kMaxTypeNesting) {
        error(where, Diag::kNestingTooDeep, kMaxTypeNesting);
        leaves_[t] = 0;
        return 0;
    }
    ++sizing_depth_;
    uint64_t n = leaves_below(t, where);
    --sizing_depth_;
    leaves_[t] = n;
    return n;
}

uint64_t Checker::leaves_below(const Type* t, Position where) {
    uint64_t n = 0;
    switch (t->kind) {
        case Type::kElementary:
        case Type::kEnum:
            n = 1;
            break;
        case Type::kArray:
            n = saturating_mul(t->count(), leaves_of(t->element, where));
            break;
        case Type::kStruct:
            for (const Field& f : t->fields)
                n = saturating_add(n, leaves_of(f.type, f.position));
            break;
        case Type::kBlock: {
            PouModel& pou = *t->pou;
            if (visiting_.count(&pou) != 0) {
                error(where, Diag::kBlockContainsItself, pou.name);
                return 0;
            }
            visiting_.insert(&pou);
            uint32_t python = is_python_block(pou.name) ? 1 : 0;
            for (auto& v : pou.variables) {
                if (v->storage != Storage::kMember || is_error(v->type)) continue;
                n = saturating_add(n, leaves_of(v->type, v->position));
                python += python_count(v->type);
            }
            pou.python_instances = python;
            visiting_.erase(&pou);
            break;
        }
        default:
            break;
    }
    return n;
}

uint32_t Checker::python_count(const Type* type) {
    const Type* t = type->canonical();
    if (t->kind == Type::kBlock) return t->pou->python_instances;
    if (t->kind == Type::kArray) {
        uint64_t n = saturating_mul(t->count(), python_count(t->element));
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    }
    return 0;
}

void Checker::size_blocks() {
    for (auto& pou : prog_.pous) {
        if (pou->instance_type != nullptr) leaves_of(pou->instance_type, pou->position);
        uint64_t temporaries = 0;
        for (auto& v : pou->variables) {
            bool on_stack = v->storage == Storage::kLocal || v->storage == Storage::kOutputParam;
            if (on_stack && !is_error(v->type)) {
                temporaries = saturating_add(temporaries, leaves_of(v->type, v->position));
            }
        }
        if (temporaries > kMaxTemporaryCells) {
            error(pou->position, Diag::kTemporariesTooLarge, pou->name, temporaries,
                  kMaxTemporaryCells);
        }
    }
}

// Blocks and structures each after those it holds, for the order of their C++ records.
void Checker::order_blocks() {
    std::set<const Type*> seen;
    std::vector<const Type*> structs;
    std::function<void(const Type*)> visit = [&](const Type* type) {
        const Type* t = type->canonical();
        if (t->kind == Type::kArray) {
            visit(t->element);
            return;
        }
        if ((t->kind != Type::kStruct && t->kind != Type::kBlock) || !seen.insert(t).second) return;
        if (t->kind == Type::kStruct) {
            for (const Field& f : t->fields)
                visit(f.type);
            structs.push_back(t);
            return;
        }
        for (auto& v : t->pou->variables) {
            if (!is_error(v->type)) visit(v->type);
        }
        if (!t->pou->library) prog_.blocks.push_back(t->pou);
    };
    for (const Type* s : prog_.structs)
        visit(s);
    for (auto& pou : prog_.pous) {
        if (pou->instance_type != nullptr) visit(pou->instance_type);
    }
    prog_.structs = structs;
}

}  // namespace stc
