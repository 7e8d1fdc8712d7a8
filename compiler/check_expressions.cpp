// The checker's expressions: types of operands and results, implicit conversions, folding.
#include "compiler/checker_internal.h"

namespace stc {

// Gives an untyped literal its default type (DINT or LINT, LREAL).
void Checker::take_default_type(ExprPtr& e) {
    if (!e || e->type == nullptr) return;
    if (e->type->kind == Type::kAnyInt) {
        // The first of DINT, LINT and ULINT that holds the value is taken: 5 becomes a DINT, while
        // 3000000000 is above 2147483647 and becomes a LINT. A value that fits none is tried as
        // ULINT, so that coerce reports it.
        Int v = int_of(*e);
        Elem target = fits(v, Elem::kDint)   ? Elem::kDint
                      : fits(v, Elem::kLint) ? Elem::kLint
                                             : Elem::kUlint;
        coerce(e, elem(target), "");
    } else if (e->type->kind == Type::kAnyReal) {
        coerce(e, elem(Elem::kLreal), "");
    }
}

// The new node takes over `e` and its position, so messages still point at the operand. Callers
// write the result back to the place they moved from.
ExprPtr Checker::wrap_convert(ExprPtr e, const Type* to) {
    auto c = std::make_unique<Expr>(ExprKind::kConvert, e->position);
    c->type = to;
    c->left = std::move(e);
    return c;
}

// Makes `e` a value of `to`: an untyped literal takes the type when it fits, a type that
// widens to it is converted, anything else is an error.
bool Checker::coerce(ExprPtr& e, const Type* to, const char* what) {
    if (!e) return false;
    const Type* from = e->type;
    // An error type on either side counts as success, because its cause has been reported. A true
    // result therefore does not promise a usable type.
    if (is_error(from) || is_error(to)) return true;
    if (coerce_text_literal(*e, to)) return true;
    // Decisions are made on the canonical type, but the expression is given `to` itself, so a
    // named type keeps its name in later messages.
    const Type* target = to->canonical();
    if (from->kind == Type::kAnyInt) {
        Int v = int_of(*e);
        if (target->kind == Type::kElementary &&
            (is_integer(target->elem) || is_bit_string(target->elem))) {
            // A literal is retyped in place, without a conversion node, so its value has to be
            // checked against the range here: 200 for a SINT, which ends at 127, is refused.
            if (!fits(v, target->elem)) {
                error(e->position, Diag::kConstantDoesNotFit, int_text(v), target->name);
                return false;
            }
            e->untyped = false;
            set_type(*e, to);
            return true;
        }
        // An untyped integer may stand for a real, as in "r := 1"; the reverse is not offered, so
        // 1.0 for an INT falls through to the error at the end.
        if (target->kind == Type::kElementary && is_real(target->elem)) {
            double d = static_cast<double>(v);
            set_real(*e, d);
            e->untyped = false;
            set_type(*e, to);
            return true;
        }
    } else if (from->kind == Type::kAnyReal) {
        if (target->kind == Type::kElementary && is_real(target->elem)) {
            double d = real_of(*e);
            // Only REAL needs the range test, since the value is held as a double, which is what
            // LREAL is.
            if (target->elem == Elem::kReal && !fits_real(d)) {
                error(e->position, Diag::kConstantOutOfRangeForReal);
                return false;
            }
            if (target->elem == Elem::kReal) set_real(*e, as_real(d));
            e->untyped = false;
            set_type(*e, to);
            return true;
        }
    } else {
        const Type* source = from->canonical();
        if (same_type(source, target)) return true;
        bool ok = false;
        // coerce_pointer returns whether it has settled the matter and leaves the verdict in ok.
        // Only when it has not are the elementary widenings tried.
        if (coerce_pointer(e, to, what, ok)) return ok;
        if (source->kind == Type::kElementary && target->kind == Type::kElementary &&
            widens(source->elem, target->elem)) {
            e = wrap_convert(std::move(e), to);
            return true;
        }
    }
    const Type* source = from->canonical();
    // Between two elementary types the message also gets both type names from elem_info, for the
    // conversion to suggest; other pairs get the plain message.
    if (source->kind == Type::kElementary && target->kind == Type::kElementary) {
        error(e->position, Diag::kCannotUseConvert, name_of(from), name_of(to), what,
              elem_info(source->elem).name, elem_info(target->elem).name);
    } else {
        error(e->position, Diag::kCannotUse, name_of(from), name_of(to), what);
    }
    return false;
}

// Gives `e` a type and returns it, dispatching on the node's kind. `e` may be replaced by another
// node (folding, inserted conversions), so callers must go on with `e` and not with an earlier
// reference to its node. `expected` is a hint for ambiguous enumeration values and literal
// operands; it does not make the result that type, which is coerce's task.
const Type* Checker::check_expr(ExprPtr& e, const Type* expected) {
    if (!e) return error_;
    Expr& x = *e;
    switch (x.kind) {
        case ExprKind::kInteger:
        case ExprKind::kReal:
        case ExprKind::kBool:
            return check_literal(e);
        case ExprKind::kString:
            return check_text_literal(x);
        case ExprKind::kTime:
            return set_type(x, elem(time_literal_type(x.time_kind)));
        case ExprKind::kEnumValue:
            return check_enum_value(x);
        case ExprKind::kName:
        case ExprKind::kMember: {
            const Type* t = x.kind == ExprKind::kName ? check_name(x, expected) : check_member(x);
            // A use of a REFERENCE TO is a use of what it names.
            if (t != nullptr && t->is_reference(RefKind::kReference)) return wrap_reference(e);
            return t;
        }
        case ExprKind::kDeref:
            return check_deref(e);
        case ExprKind::kNull:
            return set_type(x, null_);
        case ExprKind::kThis:
            return check_this(x, false);
        case ExprKind::kSuper:
            error(x.position, Diag::kSuperAlone);
            return set_type(x, error_);
        case ExprKind::kAddressOf:
            return x.type;
        case ExprKind::kIndex:
            return check_index(x);
        case ExprKind::kPartial:
            return check_partial(x);
        case ExprKind::kUnary:
            return check_unary(e, expected);
        case ExprKind::kBinary:
            return check_binary(e, expected);
        case ExprKind::kCall:
            return check_call(e, expected, false);
        case ExprKind::kConvert:
            // Conversions are built by wrap_convert with their type already set, so meeting one
            // again only hands the type back.
            return x.type;
    }
    return set_type(x, error_);
}

// Without a written type a number stays untyped and its user decides later, through coerce or
// take_default_type. With one, as in INT#5, the value is checked against that type at once.
const Type* Checker::check_literal(ExprPtr& e) {
    Expr& x = *e;
    if (x.type_name.empty()) {
        switch (x.kind) {
            case ExprKind::kInteger:
                x.untyped = true;
                return set_type(x, any_int_);
            case ExprKind::kReal:
                x.untyped = true;
                return set_type(x, any_real_);
            default:
                return set_type(x, elem(Elem::kBool));
        }
    }
    Elem el;
    if (!elementary_by_name(x.type_name, el)) {
        // The prefix may also be a user's name for an elementary type. The literal then takes the
        // elementary type behind it, not the named one.
        const Type* named = resolve_named_type(x.type_name, x.position);
        if (named != nullptr && named->is_elementary()) {
            el = named->canonical()->elem;
        } else {
            error(x.position, Diag::kNotElementary, x.type_name);
            return set_type(x, error_);
        }
    }
    const Type* t = elem(el);
    x.untyped = false;
    switch (x.kind) {
        case ExprKind::kInteger: {
            Int v = int_of(x);
            if (el == Elem::kBool) {
                if (v != 0 && v != 1) {
                    error(x.position, Diag::kBoolLiteral);
                    return set_type(x, error_);
                }
                // BOOL#0 and BOOL#1 are turned into boolean literals, so later code meets a single
                // form of BOOL constant.
                x.kind = ExprKind::kBool;
                x.op = Op::kNone;
                return set_type(x, t);
            }
            // An integer written with a real type, as in REAL#5, becomes the real value 5.0.
            if (is_real(el)) {
                set_real(x, static_cast<double>(v));
                return set_type(x, t);
            }
            if (!is_integer(el) && !is_bit_string(el)) {
                error(x.position, Diag::kIntegerLiteralType, x.type_name);
                return set_type(x, error_);
            }
            if (!fits(v, el)) {
                error(x.position, Diag::kConstantDoesNotFit, int_text(v), x.type_name);
                return set_type(x, error_);
            }
            return set_type(x, t);
        }
        case ExprKind::kReal: {
            if (!is_real(el)) {
                error(x.position, Diag::kRealLiteralType, x.type_name);
                return set_type(x, error_);
            }
            double d = real_of(x);
            set_real(x, d);
            if (el == Elem::kReal) {
                if (!fits_real(d)) {
                    error(x.position, Diag::kConstantOutOfRangeForReal);
                    return set_type(x, error_);
                }
                set_real(x, as_real(d));
            }
            return set_type(x, t);
        }
        default:
            if (el != Elem::kBool) {
                error(x.position, Diag::kBoolLiteralType);
                return set_type(x, error_);
            }
            return set_type(x, t);
    }
}

// Expects the type's name in type_name and the value's name in text, the form that check_member
// also gives to TYPE.NAME before it calls this. The values are looked up in the canonical type,
// while the node keeps the type as it was named.
const Type* Checker::check_enum_value(Expr& x) {
    const Type* t = resolve_named_type(x.type_name, x.position);
    if (t == nullptr || t->canonical()->kind != Type::kEnum) {
        error(x.position, Diag::kNotAnEnumeration, x.type_name);
        return set_type(x, error_);
    }
    for (const auto& [name, value] : t->canonical()->values) {
        if (name == x.text) {
            x.enum_value = value;
            return set_type(x, t);
        }
    }
    error(x.position, Diag::kNoSuchEnumValue, x.type_name, x.text);
    return set_type(x, error_);
}

// The order of the lookups decides what hides what: a variable of the POU, then a property of the
// block being compiled, then a global, then an enumeration value. Only when none matches is the
// name compared with POUs and builtins, to tell a call without parentheses from an unknown name.
const Type* Checker::check_name(Expr& x, const Type* expected) {
    if (Variable* v = find_variable(x.text)) {
        x.variable = v;
        return set_type(x, v->type != nullptr ? v->type : error_);
    }
    if (PouModel* block = current_block()) {  // a property of the block whose code this is
        if (check_property_read(x, block->instance_type, x.text)) return x.type;
        if (find_method(block->instance_type, x.text) != nullptr) {
            error(x.position, Diag::kCalledWithParentheses, x.text);
            return set_type(x, error_);
        }
    }
    // A global the POU does not declare: a list's, or in a global's initial value any global.
    const Variable* global = find_list_global(x.text, x.position);
    // Without a current POU this is a global's own initial value, where a global needs no
    // VAR_EXTERNAL or list to be visible.
    if (global == nullptr && pou_ == nullptr) global = unique_global(x.text);
    if (global != nullptr) {
        x.variable = global;
        return set_type(x, global->type != nullptr ? global->type : error_);
    }
    auto values = enum_values_.find(x.text);
    if (values != enum_values_.end()) {
        const Type* chosen = nullptr;
        if (values->second.size() == 1) {
            chosen = values->second[0];
        } else if (expected != nullptr) {
            // A name that several enumerations share is settled by the expected type: if COLOR and
            // LIGHT both have RED, assigning RED to a LIGHT variable picks LIGHT's. With no hint,
            // or one that matches neither, it is ambiguous.
            for (const Type* t : values->second) {
                if (same_type(t, expected)) chosen = t;
            }
        }
        if (chosen == nullptr) {
            error(x.position, Diag::kAmbiguousEnumValue, x.text, x.text);
            return set_type(x, error_);
        }
        // The node becomes the same kind as a written TYPE#NAME, so const_int and is_constant
        // treat both alike.
        x.kind = ExprKind::kEnumValue;
        x.type_name = chosen->name;
        for (const auto& [name, value] : chosen->values) {
            if (name == x.text) x.enum_value = value;
        }
        return set_type(x, chosen);
    }
    if (prog_.pou_by_name.count(x.text) != 0 || find_builtin(x.text) != nullptr) {
        error(x.position, Diag::kCalledWithParentheses, x.text);
    } else {
        error(x.position, Diag::kUnknownName, x.text);
    }
    return set_type(x, error_);
}

// A dotted name is tried as LIST.NAME, then as TYPE.NAME, and last as a member of a value. The
// first two are rewritten into a plain name or an enumeration value, so later steps do not see a
// member access there.
const Type* Checker::check_member(Expr& x) {
    // LIST.NAME, where LIST is no variable: the list's global.
    if (x.left->kind == ExprKind::kName && find_variable(x.left->text) == nullptr) {
        // A global that can be used without its list's name takes precedence over a list of that
        // name: the left side is then that variable and the dot selects one of its members.
        bool unqualified = false;
        for (const ListModel& list : lists_) {
            unqualified = unqualified || (!list.qualified_only && list.members.count(x.left->text));
        }
        bool is_list = false;
        Variable* global = unqualified
                               ? nullptr
                               : find_qualified_global(x.left->text, x.text, x.position, is_list);
        if (is_list) {
            // The left side did name a list, so a missing member ends the search here; the name is
            // not tried again as a type or a value.
            if (global == nullptr) return set_type(x, error_);
            x.kind = ExprKind::kName;
            // The position is copied before x.left is released. With x.variable set,
            // named_constant can go straight to the global's value.
            x.position = x.left->position;
            x.left.reset();
            x.variable = global;
            return set_type(x, global->type != nullptr ? global->type : error_);
        }
    }
    // TYPE.NAME: a value of the enumeration TYPE, unless TYPE is a variable here.
    if (x.left->kind == ExprKind::kName && find_variable(x.left->text) == nullptr) {
        // x.text already holds the value's name, so moving the type's name into type_name is all
        // that check_enum_value needs.
        const Type* named = resolve_named_type(x.left->text, x.left->position);
        if (named != nullptr && named->canonical()->kind == Type::kEnum) {
            x.kind = ExprKind::kEnumValue;
            x.type_name = x.left->text;
            x.position = x.left->position;
            x.left.reset();
            return check_enum_value(x);
        }
    }
    return check_member_of(x, check_expr(x.left, nullptr));
}

// `object` is the type of the left side. Properties and methods are tried before fields, so they
// are found for blocks and interfaces alike, and a method named without a call gets its own
// message.
const Type* Checker::check_member_of(Expr& x, const Type* object) {
    if (is_error(object)) return set_type(x, error_);
    if (check_property_read(x, object, x.text)) return x.type;
    if (find_method(object, x.text) != nullptr) {
        error(x.position, Diag::kCalledWithParentheses, x.text);
        return set_type(x, error_);
    }
    const Type* t = object->canonical();
    if (t->kind == Type::kStruct) {
        for (const Field& f : t->fields) {
            if (f.name == x.text) return set_type(x, f.type);
        }
        error(x.position, Diag::kNoSuchMember, object->name, x.text);
        return set_type(x, error_);
    }
    if (t->kind == Type::kBlock) {
        auto it = t->pou->scope.find(x.text);
        if (it == t->pou->scope.end()) {
            error(x.position, Diag::kNoSuchMember, object->name, x.text);
            return set_type(x, error_);
        }
        const Variable* v = it->second;
        // Through THIS^ or SUPER^ the code reaches its own block, so internal variables are open
        // to it.
        bool own = x.left->kind == ExprKind::kDeref && (x.left->left->kind == ExprKind::kThis ||
                                                        x.left->left->kind == ExprKind::kSuper);
        // From outside, only inputs and outputs can be reached. The storage test also shuts out an
        // input of a block type, which holds a reference to the caller's instance and not a value.
        if (!own && ((v->section != SectionKind::kInput && v->section != SectionKind::kOutput) ||
                     v->storage == Storage::kInOut)) {
            error(x.position, Diag::kInternalMember, x.text, object->name);
            return set_type(x, error_);
        }
        x.variable = v;
        return set_type(x, v->type);
    }
    if (t->kind == Type::kInterface) {
        error(x.position, Diag::kNoSuchMember, object->name, x.text);
        return set_type(x, error_);
    }
    error(x.position, Diag::kMemberOfNonStruct, x.text, object->name);
    return set_type(x, error_);
}

// All indexes are checked before the array's own errors end the matter, so faults in several of
// them are reported together. A faulty index does not spoil the result, which is still the element
// type.
const Type* Checker::check_index(Expr& x) {
    const Type* array = check_expr(x.left, nullptr);
    for (ExprPtr& index : x.indexes) {
        const Type* it = check_expr(index, nullptr);
        if (is_error(it)) continue;
        if (!is_int_type(it)) {
            error(index->position, Diag::kIndexNotInteger, name_of(it));
            continue;
        }
        // An untyped index must have a concrete type before it is used; a plain 5 becomes a DINT.
        take_default_type(index);
    }
    if (is_error(array)) return set_type(x, error_);
    const Type* t = array->canonical();
    if (t->kind != Type::kArray) {
        error(x.position, Diag::kIndexOfNonArray, array->name);
        return set_type(x, error_);
    }
    // For an ARRAY[*] the number of dimensions is in `open`, otherwise it is the number of bound
    // pairs.
    size_t dims = t->open != 0 ? t->open : t->dims.size();
    if (x.indexes.size() != dims) {
        if (dims == 1) {
            error(x.position, Diag::kOneIndex, array->name, x.indexes.size());
        } else {
            error(x.position, Diag::kIndexCount, array->name, dims, x.indexes.size());
        }
        return set_type(x, error_);
    }
    for (size_t i = 0; i < t->dims.size(); ++i) {  // an ARRAY[*]'s bounds are known at run time
        const Expr& index = *x.indexes[i];
        // Only indexes that are literals by now are compared with the bounds. For ARRAY[1..10]
        // both 11 and 10 + 1 are reported, as the sum has been folded, while a variable's value is
        // not known here.
        if (index.kind == ExprKind::kInteger) {
            Int v = int_of(index);
            if (v < t->dims[i].low || v > t->dims[i].high) {
                error(index.position, Diag::kIndexOutside, int_text(v), t->dims[i].low,
                      t->dims[i].high);
            }
        }
    }
    return set_type(x, t->element);
}

// w.3 and w.%X3 (a bit: BOOL), w.%B1 (a byte: BYTE), %W (WORD), %D (DWORD), %L (LWORD): a part of
// an integer or bit string, numbered from the least significant.
const Type* Checker::check_partial(Expr& x) {
    const Type* whole = check_expr(x.left, nullptr);
    if (is_error(whole)) return set_type(x, error_);
    const std::string& written = x.type_name;
    const Type* c = whole->canonical();
    if (c->kind != Type::kElementary || (!is_integer(c->elem) && !is_bit_string(c->elem))) {
        error(x.position, Diag::kPartialOfType, written, whole->name);
        return set_type(x, error_);
    }
    const PartUnit& unit = part_unit(x.text);
    // The number of whole parts in the type: a WORD has 16 bits, so 16 / 8 = 2 bytes, numbered 0
    // and 1, and w.%B2 is outside. A DWORD part gives 16 / 32 = 0, which means that the part is
    // wider than the whole.
    int parts = elem_info(c->elem).bits / unit.bits;
    if (parts == 0) {
        error(x.position, Diag::kPartialWider, written, whole->name);
        return set_type(x, error_);
    }
    if (x.int_value >= static_cast<uint64_t>(parts)) {
        error(x.position, Diag::kPartialOutside, written, whole->name, unit.plural, parts - 1);
        return set_type(x, error_);
    }
    return set_type(x, elem(unit.type));
}

// Folds an operation on untyped literals into one literal.
const Type* Checker::fold(ExprPtr& e) {
    Expr& x = *e;
    // The result is built apart from the operands, since `x` and its children are still read until
    // the end. Error paths leave the old node in place and mark it.
    auto literal = std::make_unique<Expr>(ExprKind::kInteger, x.position);
    literal->untyped = true;
    bool real = false;
    if (x.kind == ExprKind::kUnary) {
        const Expr& a = *x.left;
        real = a.type->kind == Type::kAnyReal;
        if (x.op == Op::kNot) {
            error(x.position, Diag::kNotOfLiteral);
            return set_type(x, error_);
        }
        if (real) {
            set_real(*literal, x.op == Op::kNeg ? -real_of(a) : real_of(a));
        } else {
            set_int(*literal, x.op == Op::kNeg ? -int_of(a) : int_of(a));
        }
    } else {
        const Expr& a = *x.left;
        const Expr& b = *x.right;
        // One real operand makes the whole operation real: 7 / 2 is 3, but 7 / 2.0 is 3.5. A power
        // is always real, so 2 ** 3 gives 8.0, which an INT does not accept.
        real =
            a.type->kind == Type::kAnyReal || b.type->kind == Type::kAnyReal || x.op == Op::kPower;
        if (is_comparison(x.op)) {
            bool r;
            if (real) {
                double p = real_of(a), q = real_of(b);
                r = x.op == Op::kLt   ? p < q
                    : x.op == Op::kLe ? p <= q
                    : x.op == Op::kGt ? p > q
                    : x.op == Op::kGe ? p >= q
                    : x.op == Op::kEq ? p == q
                                      : p != q;
            } else {
                Int p = int_of(a), q = int_of(b);
                r = x.op == Op::kLt   ? p < q
                    : x.op == Op::kLe ? p <= q
                    : x.op == Op::kGt ? p > q
                    : x.op == Op::kGe ? p >= q
                    : x.op == Op::kEq ? p == q
                                      : p != q;
            }
            literal->kind = ExprKind::kBool;
            // A comparison of literals is no longer untyped: it is a BOOL constant, and an
            // operation around it goes through the typed path.
            literal->untyped = false;
            literal->int_value = r ? 1 : 0;
            e = std::move(literal);
            return set_type(*e, elem(Elem::kBool));
        }
        if (real) {
            if (x.op == Op::kMod || x.op == Op::kAnd || x.op == Op::kOr || x.op == Op::kXor) {
                error(x.position, Diag::kOperatorNeedsIntegers, op_text(x.op));
                return set_type(x, error_);
            }
            double p = real_of(a), q = real_of(b), r = 0;
            switch (x.op) {
                case Op::kAdd:
                    r = p + q;
                    break;
                case Op::kSub:
                    r = p - q;
                    break;
                case Op::kMul:
                    r = p * q;
                    break;
                case Op::kDiv:
                    if (q == 0) {
                        error(x.position, Diag::kDivisionByZero);
                        return set_type(x, error_);
                    }
                    r = p / q;
                    break;
                default:
                    r = std::pow(p, q);
                    break;
            }
            // Catches overflow as well as undefined powers: (-8.0) ** 0.5 is not a number and is
            // refused here.
            if (!std::isfinite(r)) {
                error(x.position, Diag::kConstantOutOfRange);
                return set_type(x, error_);
            }
            set_real(*literal, r);
        } else {
            Int p = int_of(a), q = int_of(b), r = 0;
            switch (x.op) {
                case Op::kAdd:
                    r = p + q;
                    break;
                case Op::kSub:
                    r = p - q;
                    break;
                case Op::kMul:
                    r = p * q;
                    break;
                case Op::kDiv:
                case Op::kMod:
                    if (q == 0) {
                        error(x.position, Diag::kDivisionByZero);
                        return set_type(x, error_);
                    }
                    // Division truncates toward zero and the remainder takes the dividend's sign:
                    // -7 / 2 is -3 and -7 MOD 2 is -1.
                    r = x.op == Op::kDiv ? p / q : p % q;
                    break;
                case Op::kAnd:
                    r = p & q;
                    break;
                case Op::kOr:
                    r = p | q;
                    break;
                default:
                    r = p ^ q;
                    break;
            }
            // Each folded integer is kept within kUntypedMax on both sides, so the operands of an
            // enclosing fold start inside that range too.
            if (r > kUntypedMax || r < -kUntypedMax) {
                error(x.position, Diag::kConstantOutOfRange);
                return set_type(x, error_);
            }
            set_int(*literal, r);
        }
    }
    // This destroys the old node, and with it `x`, `a` and `b`; from here on only `e` may be used.
    e = std::move(literal);
    return set_type(*e, real ? any_real_ : any_int_);
}

const Type* Checker::check_unary(ExprPtr& e, const Type* expected) {
    Expr& x = *e;
    const Type* t = check_expr(x.left, expected);
    if (is_error(t)) return set_type(x, error_);
    // fold may replace the node behind `x`, so its result is returned at once.
    if (is_untyped(t)) return fold(e);
    const Type* c = t->canonical();
    if (x.op == Op::kNot) {
        if (!is_bits(t)) {
            error(x.position, Diag::kNotNeedsBits, t->name);
            return set_type(x, error_);
        }
        return set_type(x, t);
    }
    // A sign is also allowed on a TIME or LTIME, so a duration can be negated; dates and times of
    // day are refused.
    bool ok = is_numeric(t) ||
              (c->kind == Type::kElementary && (c->elem == Elem::kTime || c->elem == Elem::kLtime));
    if (!ok) {
        error(x.position, Diag::kSignNeedsNumber, op_text(x.op), t->name);
        return set_type(x, error_);
    }
    return set_type(x, t);
}

// Finds the type in which two typed operands can be computed, or null if there is none. The result
// may be a third type, when neither operand widens to the other. Types that are not elementary,
// such as enumerations, meet only when they are the same.
const Type* Checker::meet(const Type* a, const Type* b) {
    if (same_type(a, b)) return a;
    const Type* ca = a->canonical();
    const Type* cb = b->canonical();
    Elem common;
    if (ca->kind != Type::kElementary || cb->kind != Type::kElementary ||
        !common_widening(ca->elem, cb->elem, common)) {
        return nullptr;
    }
    if (common == ca->elem) return a;  // keeps a named type's name
    if (common == cb->elem) return b;
    return elem(common);
}

// Picks a type for a typed operand and an untyped literal, going by the literal's value and not by
// its default type. Without this "i + 1" with an INT i would become a DINT because 1 defaults to
// one. Null means that no type reached from the operand holds the literal.
const Type* Checker::meet_literal(const Type* typed, const Expr& literal) {
    const Type* c = typed->canonical();
    if (c->kind != Type::kElementary) return nullptr;
    using E = Elem;
    Elem from = c->elem;
    auto reaches = [&](Elem to) { return to == from || widens(from, to); };
    if (literal.type->kind == Type::kAnyInt) {
        Int v = int_of(literal);
        if (is_integer(from) || is_bit_string(from)) {
            // The order of this list makes the choice: the first type that the operand widens to
            // and that holds the value wins. For a USINT and 300, SINT and USINT cannot hold 300,
            // so INT is taken if USINT widens to it, and unify then converts the operand.
            for (Elem to : {E::kSint, E::kUsint, E::kInt, E::kUint, E::kDint, E::kUdint, E::kLint,
                            E::kUlint, E::kByte, E::kWord, E::kDword, E::kLword}) {
                if (reaches(to) && fits(v, to)) return to == from ? typed : elem(to);
            }
            return nullptr;
        }
        return is_real(from) ? typed : nullptr;
    }
    if (literal.type->kind == Type::kAnyReal && (is_integer(from) || is_real(from))) {
        double d = real_of(literal);
        // REAL is preferred while it holds the literal. A REAL operand with 1.0E300 moves on to
        // LREAL, as that value is beyond REAL's range.
        if (reaches(E::kReal) && fits_real(d)) return from == E::kReal ? typed : elem(E::kReal);
        if (reaches(E::kLreal)) return from == E::kLreal ? typed : elem(E::kLreal);
    }
    return nullptr;
}

// The common type of two operands (widening one of them or both), or an error.
const Type* Checker::unify(ExprPtr& a, ExprPtr& b, Op op, Position where) {
    const Type* ta = a->type;
    const Type* tb = b->type;
    if (is_error(ta) || is_error(tb)) return error_;
    // An untyped literal with a typed operand: the smallest type of both.
    if (is_untyped(ta) != is_untyped(tb)) {
        ExprPtr& literal = is_untyped(ta) ? a : b;
        ExprPtr& typed = is_untyped(ta) ? b : a;
        const Type* t = meet_literal(typed->type, *literal);
        // With no common type the literal is tried against the operand's own type, mainly so that
        // coerce words the error: it can say that the value does not fit.
        if (t == nullptr) return coerce(literal, typed->type, "here") ? typed->type : error_;
        if (!coerce(literal, t, "here")) return error_;
        // The literal has taken `t` by itself; the typed operand needs a conversion node if `t` is
        // wider.
        if (!same_type(typed->type, t)) typed = wrap_convert(std::move(typed), t);
        return t;
    }
    const Type* t = meet(ta, tb);
    if (t == nullptr) {
        // A '...' compared with a CHAR or a WSTRING is one.
        if (coerce_text_literal(*b, ta)) return ta;
        if (coerce_text_literal(*a, tb)) return tb;
        error(where, Diag::kOperandsDoNotMeet, op_text(op), ta->name, tb->name);
        return error_;
    }
    // Either side, or both, may need converting, depending on whether meet chose one of the two
    // types or a third.
    if (!same_type(ta, t)) a = wrap_convert(std::move(a), t);
    if (!same_type(tb, t)) b = wrap_convert(std::move(b), t);
    return t;
}

// Checks both operands, then sends pointers, pairs of untyped literals and times to their own
// rules before the general path unifies the types. Those cases have to be taken out first, because
// unify knows only widening and would refuse or misjudge them.
const Type* Checker::check_binary(ExprPtr& e, const Type* expected) {
    Expr& x = *e;
    Op op = x.op;
    if (op == Op::kAndThen || op == Op::kOrElse) {
        bool ok = true;
        // Both operands are visited even if the first is faulty, so one pass reports the errors of
        // each.
        for (ExprPtr* operand : {&x.left, &x.right}) {
            const Type* t = check_expr(*operand, elem(Elem::kBool));
            if (is_error(t)) {
                ok = false;
            } else if (!t->is_elem(Elem::kBool)) {
                error((*operand)->position, Diag::kShortCircuitNeedsBool, op_text(op), name_of(t));
                ok = false;
            }
        }
        return set_type(x, ok ? elem(Elem::kBool) : error_);
    }
    const Type* hint = nullptr;
    // The hint is passed down only where operands and result share a type. A comparison yields
    // BOOL whatever its operands are, so the expected type says nothing about them.
    if (!is_comparison(op) && expected != nullptr && !is_error(expected)) {
        if ((op == Op::kAnd || op == Op::kOr || op == Op::kXor) ? is_bits(expected)
                                                                : is_numeric(expected)) {
            hint = expected;
        }
    }
    const Type* ta = check_expr(x.left, hint);
    // The exponent gets no hint: its type is independent of the result, so that a REAL base can
    // have an integer exponent.
    const Type* tb = check_expr(x.right, op == Op::kPower ? nullptr : hint);
    if (is_error(ta) || is_error(tb)) return set_type(x, error_);
    if (ta->is_pointer_like() || tb->is_pointer_like()) return check_pointer_binary(e);
    if (is_untyped(ta) && is_untyped(tb)) return fold(e);

    // Time arithmetic.
    const Type* ca = ta->canonical();
    const Type* cb = tb->canonical();
    auto time_of = [](const Type* t) {
        // kBool serves as the mark for "no time type", since the lambda returns an element type
        // only when it is time-like.
        return t->kind == Type::kElementary && is_time_like(t->elem) ? t->elem : Elem::kBool;
    };
    Elem ea = time_of(ca), eb = time_of(cb);
    if (ea != Elem::kBool || eb != Elem::kBool) return check_time_binary(e, ea, eb);

    if (op == Op::kPower) {
        const Type* base = ta;
        if (is_untyped(ta)) {
            // Reached when the exponent is typed, as two literals were folded above. In "r := 2 **
            // n" with a REAL r the base becomes a REAL; with no real type expected it becomes an
            // LREAL.
            base = expected != nullptr && is_real_type(expected) ? expected : elem(Elem::kLreal);
            if (!coerce(x.left, base, "as the base of **")) return set_type(x, error_);
        }
        if (!is_real_type(base)) {
            error(x.position, Diag::kPowerBase, base->name);
            return set_type(x, error_);
        }
        if (!is_numeric(tb)) {
            error(x.position, Diag::kPowerExponent, tb->name);
            return set_type(x, error_);
        }
        // The exponent is not unified with the base, so an untyped one has to be given its type
        // here.
        take_default_type(x.right);
        return set_type(x, base);
    }
    const Type* t = unify(x.left, x.right, op, x.position);
    if (is_error(t)) return set_type(x, error_);
    const Type* c = t->canonical();
    if (is_comparison(op)) {
        // Enumerations can be compared but, as they meet only their own type, not with a different
        // enumeration. Two arrays or structures of one type do pass unify and are refused here.
        bool comparable = c->kind == Type::kElementary || c->kind == Type::kEnum;
        if (!comparable) {
            error(x.position, Diag::kNotComparable, t->name);
            return set_type(x, error_);
        }
        return set_type(x, elem(Elem::kBool));
    }
    if (op == Op::kAnd || op == Op::kOr || op == Op::kXor) {
        if (!is_bits(t)) {
            error(x.position, Diag::kLogicNeedsBits, op_text(op), t->name);
            return set_type(x, error_);
        }
        return set_type(x, t);
    }
    if (!is_numeric(t)) {
        // Bit strings get a message of their own, since they look like numbers but have no
        // arithmetic.
        error(x.position, is_bits(t) ? Diag::kNeedsNumbersNotBits : Diag::kNeedsNumbers,
              op_text(op), t->name);
        return set_type(x, error_);
    }
    if (op == Op::kMod && !is_int_type(t)) {
        error(x.position, Diag::kModNeedsIntegers, t->name);
        return set_type(x, error_);
    }
    return set_type(x, t);
}

// At least one operand is time-like; `ea` and `eb` hold the element types, or kBool for an operand
// that is no time. Comparisons need the same time type on both sides, and other operations are
// looked up with the time operand on the left.
const Type* Checker::check_time_binary(ExprPtr& e, Elem ea, Elem eb) {
    Expr& x = *e;
    Op op = x.op;
    const Type* ta = x.left->type;
    const Type* tb = x.right->type;
    if (is_comparison(op)) {
        if (ea != eb) {
            error(x.position, Diag::kTimesNotComparable, ta->name, tb->name);
            return set_type(x, error_);
        }
        return set_type(x, elem(Elem::kBool));
    }
    if (op == Op::kMul && (eb == Elem::kTime || eb == Elem::kLtime) && !is_time_like(ea) &&
        is_numeric(ta)) {
        // The number gets its default type while it is still on the left. After the swap 2 * T#5s
        // has the form T#5s * 2, so one lookup serves both spellings. `ta` and `tb` were read
        // before this and keep the written order for the message at the end.
        take_default_type(x.left);
        std::swap(x.left, x.right);  // TIME first
        std::swap(ea, eb);
    }
    const TimeOperation* operation =
        is_time_like(ea) && op != Op::kNone ? find_time_operation(op, ea, eb) : nullptr;
    if (operation != nullptr) {
        // The lookup does not see the type of an operand that is no time, only the mark kBool, so
        // whether it is a number is tested here.
        if (operation->right.kind == Operand::kAnyNumber) {
            if (!is_numeric(x.right->type)) {
                error(x.position, Diag::kTimeScaledByNumbers, tb->name);
                return set_type(x, error_);
            }
            take_default_type(x.right);
        }
        return set_type(x, elem(operation->result));
    }
    error(x.position, Diag::kNoTimeOperation, name_of(ta), op_text(op), name_of(tb));
    return set_type(x, error_);
}

}  // namespace stc
