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
    null_ = new_type(Type::kNull, "NULL");
    error_ = new_type(Type::kError, "?");
}

// The initial value of a type's member or of a named type: checked once the blocks' variables are
// declared when it gives a block's inputs (types are resolved before the POUs are declared).
void Checker::check_initializer_of(Initializer& init, const Type* type) {
    if (!is_error(type) && holds_block(type)) {
        deferred_inits_.emplace_back(&init, type);
        return;
    }
    check_initializer(init, type);
}

// Structural identity: named types by address, arrays by bounds and element.
bool Checker::same_type(const Type* a, const Type* b) {
    a = a->canonical();
    b = b->canonical();
    if (a == b) return true;
    if (a->kind == Type::kRef && b->kind == Type::kRef) {
        // REF_TO T and POINTER TO T are one type; a REFERENCE TO T is another.
        return (a->ref_kind == RefKind::kReference) == (b->ref_kind == RefKind::kReference) &&
               same_type(a->element, b->element);
    }
    if (a->kind == Type::kArray && b->kind == Type::kArray) {
        if (a->dims.size() != b->dims.size() || a->open != b->open) return false;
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
    // A named type is the program's, whichever POU's declaration named it first: its constants
    // are globals.
    PouModel* named_in = pou_;
    pou_ = nullptr;
    const Type* result = error_;
    const TypeExpr& type_expr = *decl.type_expr;
    if (type_expr.kind == TypeExpr::kStruct) {
        Type* t = new_type(Type::kStruct, name);
        building_structs_[name] = t;
        std::set<std::string> names;
        for (const VarDecl& field : type_expr.fields) {
            const Type* ft = resolve_type_expr(*field.type, true);
            refuse_reference(ft, field.type->position);
            if (field.init) check_initializer_of(*field.init, ft);
            if (!field.location.empty()) refuse_location(field, "a structure");
            for (const DeclName& n : field.names) {
                if (!names.insert(n.name).second) {
                    error(n.position, Diag::kMemberDeclaredTwice, n.name);
                    continue;
                }
                t->fields.push_back(Field{n.position, n.name, ft, field.init.get(), field.comment});
            }
        }
        building_structs_.erase(name);
        prog_.structs.push_back(t);
        result = t;
    } else if (type_expr.kind == TypeExpr::kEnum) {
        result = resolve_enum(name, type_expr);
    } else {
        const Type* target = resolve_type_expr(type_expr, true);
        refuse_reference(target, type_expr.position);
        Type* t = new_type(target->canonical()->kind, name);
        t->alias_of = target;
        t->elem = target->canonical()->elem;
        t->string_length = string_limit(target);
        result = t;
    }
    // Known by its name before its initial value, which may name it (E.B of an enumeration E).
    resolving_.erase(name);
    prog_.named_types[name] = result;
    if (decl.init) {
        check_initializer_of(*decl.init, result);
        const_cast<Type*>(result)->default_init = decl.init.get();
    }
    pou_ = named_in;
    return result;
}

// An enumeration: its values in order, each the previous one + 1 unless given, all within the
// base type (INT unless one is named) and within LINT, which holds the checker's values.
const Type* Checker::resolve_enum(const std::string& name, const TypeExpr& type_expr) {
    Type* t = new_type(Type::kEnum, name);
    t->elem = Elem::kInt;
    if (type_expr.base) {
        const Type* base = resolve_type_expr(*type_expr.base, false);
        if (is_error(base)) return error_;
        const Type* c = base->canonical();
        if (c->kind != Type::kElementary || (!is_integer(c->elem) && !is_bit_string(c->elem))) {
            error(type_expr.base->position, Diag::kEnumBase, base->name);
            return error_;
        }
        t->elem = c->elem;
    }
    const char* base_name = elem_info(t->elem).name;
    auto within = [&](Int v) { return fits(v, t->elem) && fits(v, Elem::kLint); };
    Int next = 0;
    std::set<std::string> names;
    for (const EnumItem& item : type_expr.items) {
        if (item.value) {
            Int v = 0;
            if (const_int(*item.value, v) && within(v)) {
                next = v;
            } else {
                error(item.value->position, Diag::kEnumValueNotConstant, base_name);
            }
        }
        if (!names.insert(item.name).second) {
            error(item.position, Diag::kEnumValueDeclaredTwice, item.name);
            continue;
        }
        if (!within(next)) {
            error(item.position, Diag::kEnumValueOutside, base_name);
            next = 0;
        }
        t->values.emplace_back(item.name, static_cast<int64_t>(next));
        enum_values_[item.name].push_back(t);
        ++next;
    }
    return t;
}

// ARRAY[*, ...] OF T: a VAR_IN_OUT's type, whose bounds are those of the array each call passes.
const Type* Checker::resolve_open_array(const TypeExpr& type_expr, bool allow_blocks,
                                        bool allowed) {
    const Type* element =
        type_expr.element ? resolve_type_expr(*type_expr.element, allow_blocks) : error_;
    if (!allowed) {
        error(type_expr.position, Diag::kOpenArrayNotHere);
        return error_;
    }
    if (is_error(element)) return error_;
    Type* t = new_type(Type::kArray, "ARRAY[*");
    t->open = static_cast<uint32_t>(type_expr.ranges.size());
    for (uint32_t i = 1; i < t->open; ++i)
        t->name += ",*";
    t->name += "] OF " + element->name;
    t->element = element;
    return t;
}

// Whether `param`, an ARRAY[*] (or any other type), takes a reference to a variable of `arg`:
// an array of as many dimensions of the same elements, of any bounds.
bool Checker::takes_reference(const Type* param, const Type* arg) {
    const Type* p = param->canonical();
    const Type* a = arg->canonical();
    if (p->kind != Type::kArray || p->open == 0) {
        return same_type(param, arg) && same_ranges(param, arg);
    }
    if (a->kind != Type::kArray || (a->open != 0 ? a->open : a->dims.size()) != p->open) {
        return false;
    }
    return same_type(p->element, a->element) && same_ranges(p->element, a->element);
}

// A subrange INT (low..high): a type of the base's values, the bounds constants within the base
// (and within LINT, which holds the checker's bounds).
const Type* Checker::resolve_subrange(const TypeExpr& type_expr) {
    const Type* base = resolve_type_expr(*type_expr.base, false);
    if (is_error(base)) return error_;
    const Type* c = base->canonical();
    if (c->kind != Type::kElementary || (!is_integer(c->elem) && !is_bit_string(c->elem))) {
        error(type_expr.base->position, Diag::kSubrangeBase, base->name);
        return error_;
    }
    const Range& r = type_expr.ranges[0];
    Int low = 0, high = 0;
    auto within = [&](Int v) { return fits(v, c->elem) && fits(v, Elem::kLint); };
    if (!const_int(*r.low, low) || !const_int(*r.high, high) || !within(low) || !within(high)) {
        error(r.low->position, Diag::kSubrangeBounds, c->name);
        return error_;
    }
    if (high < low) {
        error(r.low->position, Diag::kSubrangeEmpty, int_text(low), int_text(high));
        return error_;
    }
    Type* t = new_type(Type::kElementary,
                       base->name + " (" + int_text(low) + ".." + int_text(high) + ")");
    t->elem = c->elem;
    t->alias_of = base;
    t->ranged = true;
    t->low = static_cast<int64_t>(low);
    t->high = static_cast<int64_t>(high);
    return t;
}

// Whether values pass between the two types without leaving a subrange that one of them has: the
// same subranges (or none), of arrays' elements too. A reference (VAR_IN_OUT, VAR_EXTERNAL) needs
// this, as it writes the other's variable with its own type.
bool Checker::same_ranges(const Type* a, const Type* b) {
    const Type* ra = a->subrange();
    const Type* rb = b->subrange();
    if ((ra == nullptr) != (rb == nullptr)) return false;
    if (ra != nullptr && (ra->low != rb->low || ra->high != rb->high)) return false;
    const Type* ca = a->canonical();
    const Type* cb = b->canonical();
    if (ca->kind == Type::kArray && cb->kind == Type::kArray) {
        return same_ranges(ca->element, cb->element);
    }
    return true;
}

// A constant given to a variable of a subrange lies within it.
void Checker::check_range(const Expr& e, const Type* to) {
    const Type* range = to == nullptr || is_error(to) ? nullptr : to->subrange();
    if (range == nullptr) return;
    const Expr* constant = e.kind == ExprKind::kConvert ? e.left.get() : &e;
    if (constant->kind != ExprKind::kInteger) return;
    Int v = int_of(*constant);
    if (v < range->low || v > range->high) {
        error(e.position, Diag::kConstantOutsideRange, int_text(v), range->low, range->high,
              to->name);
    }
}

const Type* Checker::resolve_type_expr(const TypeExpr& type_expr, bool allow_blocks) {
    // Only the type of a VAR_IN_OUT itself may be an ARRAY[*], not a part of it.
    bool open_allowed = std::exchange(open_array_allowed_, false);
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
                // A test instantiates the programs it tests.
                if (pou->second->kind == PouKind::kProgram && !prog_.test_build) {
                    error(type_expr.position, Diag::kProgramAsType, type_expr.name);
                    return error_;
                }
                if (!allow_blocks) {
                    error(type_expr.position, Diag::kInstanceNotHere);
                    return error_;
                }
                return pou->second->instance_type;
            }
            auto iface = prog_.interface_by_name.find(type_expr.name);
            if (iface != prog_.interface_by_name.end()) return iface->second->type;
            error(type_expr.position, Diag::kUnknownType, type_expr.name);
            return error_;
        }
        case TypeExpr::kString: {  // STRING[n], WSTRING[n]
            Elem text = type_expr.name == "WSTRING" ? Elem::kWstring : Elem::kString;
            Int n = 0;
            if (!type_expr.length || !const_int(*type_expr.length, n) || n < 1) {
                error(type_expr.position, Diag::kStringLength);
                return elem(text);
            }
            if (n > kIecStringCapacity) {
                // The variable table's string value is a length byte and 126 bytes: a longer
                // string (STRING[255] of other tools) would need a layout it does not have.
                error(type_expr.position, Diag::kStringTooLong, type_expr.name, int_text(n));
                return elem(text);
            }
            Type* t = new_type(Type::kElementary, type_expr.name + "[" + int_text(n) + "]");
            t->elem = text;
            t->string_length = static_cast<uint32_t>(n);
            t->alias_of = elem(text);
            return t;
        }
        case TypeExpr::kArray: {
            if (!type_expr.ranges.empty() && !type_expr.ranges[0].low) {
                return resolve_open_array(type_expr, allow_blocks, open_allowed);
            }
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
            if (type_expr.element) refuse_reference(t->element, type_expr.element->position);
            t->name += "] OF " + name_of(t->element);
            if (!ok || is_error(t->element)) return error_;
            return t;
        }
        case TypeExpr::kSubrange:
            return resolve_subrange(type_expr);
        case TypeExpr::kStruct:
        case TypeExpr::kEnum:
            error(type_expr.position, Diag::kAnonymousType);
            return error_;
        case TypeExpr::kRef:
            return resolve_ref_type(type_expr);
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
            if (pou.base != nullptr) {  // its base's cells first
                n = leaves_of(pou.base->instance_type, where);
                python += pou.base->python_instances;
            }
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
    if (t->kind == Type::kStruct) {  // blocks in structures
        uint64_t n = 0;
        for (const Field& f : t->fields) {
            if (!is_error(f.type)) n = saturating_add(n, python_count(f.type));
        }
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    }
    return 0;
}

void Checker::size_blocks() {
    std::vector<PouModel*> pous;  // methods too: their variables are temporaries
    for (auto& pou : prog_.pous)
        pous.push_back(pou.get());
    pous.insert(pous.end(), prog_.methods.begin(), prog_.methods.end());
    for (PouModel* pou : pous) {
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
            for (const Field& f : t->fields) {
                if (!is_error(f.type)) visit(f.type);
            }
            structs.push_back(t);
            prog_.records.push_back(t);
            return;
        }
        if (t->pou->base != nullptr) visit(t->pou->base->instance_type);
        for (auto& v : t->pou->variables) {
            // A reference (VAR_IN_OUT, a block input) needs its type's record first too.
            if (!is_error(v->type)) visit(v->type);
        }
        if (!t->pou->library) {
            prog_.blocks.push_back(t->pou);
            prog_.records.push_back(t);
        }
    };
    for (const Type* s : prog_.structs)
        visit(s);
    for (auto& pou : prog_.pous) {
        if (pou->instance_type != nullptr) visit(pou->instance_type);
    }
    prog_.structs = structs;
}

}  // namespace stc
