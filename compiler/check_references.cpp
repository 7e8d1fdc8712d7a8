// The checker's references: REF_TO, POINTER TO and REFERENCE TO, NULL, REF(), ADR(), '^', REF=
// and __ISVALIDREF, and the conversions between references, instances and interfaces.
//
// A reference never outlives what it names: only variables of static storage (of programs and
// function blocks, globals, what another reference names) have their address taken, never a
// VAR_TEMP, a function's or method's variable or a VAR_IN_OUT (which may name one of the caller's
// temporaries). A REF_TO T and a POINTER TO T are one type; a REFERENCE TO T is used as the T it
// names, so the checker dereferences each use of one.
#include "compiler/checker_internal.h"

namespace stc {

// Makes at most one Type for each pair of kind and element pointer, so asking again for the same
// pair returns the same object. The key is the element as given, not its canonical type: two Type
// objects with one canonical type get separate entries, and coerce_pointer treats them as equal by
// comparing canonical elements with same_type.
const Type* Checker::ref_type(RefKind kind, const Type* element) {
    auto key = std::make_pair(kind, element);
    auto known = ref_types_.find(key);
    if (known != ref_types_.end()) return known->second;
    const char* word = kind == RefKind::kRefTo     ? "REF_TO "
                       : kind == RefKind::kPointer ? "POINTER TO "
                                                   : "REFERENCE TO ";
    Type* t = new_type(Type::kRef, word + name_of(element));
    t->ref_kind = kind;
    t->element = element;
    ref_types_[key] = t;
    return t;
}

// Returns error_ if the element is absent, fails to resolve or is itself pointer-like; callers
// test for that with is_error. No reference type is made in those cases.
const Type* Checker::resolve_ref_type(const TypeExpr& type_expr) {
    if (!type_expr.element) return error_;
    const TypeExpr& element = *type_expr.element;
    const Type* target = nullptr;
    if (element.kind == TypeExpr::kNamed) {
        // A structure may hold a reference to its own type (a linked list's node).
        auto building = building_structs_.find(element.name);
        // The structure still being built is used as it stands, without resolving its name again,
        // which would go round in a circle. Only an element that is a plain name is looked up this
        // way.
        if (building != building_structs_.end()) target = building->second;
    }
    if (target == nullptr) target = resolve_type_expr(element, true);
    if (is_error(target)) return error_;
    // References are one level deep: in REF_TO REF_TO INT the inner type is reported here. Because
    // of this rule a single dereference gets from a reference to a value, and wrap_reference need
    // add only one node.
    if (target->is_pointer_like()) {
        error(element.position, Diag::kReferenceToReference);
        return error_;
    }
    return ref_type(type_expr.ref_kind, target);
}

// Refuses REFERENCE TO only; REF_TO and POINTER TO pass. A null type or error_ is let through
// without a message.
void Checker::refuse_reference(const Type* type, Position where) {
    if (type != nullptr && !is_error(type) && type->is_reference(RefKind::kReference)) {
        error(where, Diag::kReferenceNotHere);
    }
}

// Every pointer-like type is refused as a VAR_IN_OUT, not just REFERENCE TO; other sections are
// not judged here.
void Checker::check_declared_reference(const VarSection& section, const VarDecl& decl,
                                       const Type* type) {
    if (is_error(type) || !type->is_pointer_like()) return;
    if (section.kind == SectionKind::kInOut) {
        error(decl.position, Diag::kReferenceInOut);
    }
}

// Recognises by its shape the dereference that wrap_reference puts round a use of a REFERENCE TO:
// a kDeref directly over a name or member whose own type is still REFERENCE TO. check_bind and
// check_reference_call use it to get back to the reference itself.
bool Checker::implicit_deref(const Expr& e) {
    return e.kind == ExprKind::kDeref && e.left &&
           (e.left->kind == ExprKind::kName || e.left->kind == ExprKind::kMember) &&
           e.left->type != nullptr && e.left->type->is_reference(RefKind::kReference);
}

// Replaces e in place: the new kDeref owns the old expression, which keeps its reference type, and
// takes the element's type. The caller must have given e a reference type first, and any Expr& it
// holds to the old node now means the child.
const Type* Checker::wrap_reference(ExprPtr& e) {
    auto deref = std::make_unique<Expr>(ExprKind::kDeref, e->position);
    deref->height = e->height + 1;
    // Read before the move below, which leaves e null.
    const Type* element = e->type->canonical()->element;
    deref->left = std::move(e);
    e = std::move(deref);
    return set_type(*e, element);
}

const Type* Checker::check_deref(ExprPtr& e) {
    Expr& x = *e;
    const Type* t = nullptr;
    // THIS and SUPER go to check_this rather than check_expr, with a flag that says which of the
    // two it is.
    if (x.left->kind == ExprKind::kThis || x.left->kind == ExprKind::kSuper) {
        t = check_this(*x.left, x.left->kind == ExprKind::kSuper);
    } else {
        t = check_expr(x.left, nullptr);
    }
    if (is_error(t)) return set_type(x, error_);
    // The kind is read from the canonical type, so a named type that stands for a reference can be
    // dereferenced too, while the message keeps the name of t itself.
    const Type* c = t->canonical();
    if (c->kind != Type::kRef) {
        error(x.position, Diag::kDerefOfNonReference, name_of(t));
        return set_type(x, error_);
    }
    return set_type(x, c->element);
}

// Asks two things: that e could be assigned (check_lvalue, so constants and the control variables
// of enclosing FOR loops are refused as well), and that the variable at its root has storage that
// lasts. Reports the error itself; callers only pass on the failure.
bool Checker::check_referenceable(const Expr& e, const char* what) {
    // check_lvalue returns nothing, so a rise in the error count is how its refusal is seen.
    size_t before = diag_.error_count();
    check_lvalue(e, what);
    if (diag_.error_count() != before) return false;
    const Expr* root = &e;
    // A field or element lives as long as the variable it is part of, so a.b[3] is judged by the
    // storage of a.
    while (root->kind == ExprKind::kMember || root->kind == ExprKind::kIndex)
        root = root->left.get();
    if (root->kind != ExprKind::kName || root->variable == nullptr) return true;  // a dereference
    const Variable* v = root->variable;
    switch (v->storage) {
        case Storage::kLocal:
        case Storage::kOutputParam: {
            // Only words the message: it names the run after which the variable is gone. A
            // temporary of a program or function block falls to the last case.
            const char* runs = v->owner == nullptr                    ? "POU"
                               : v->owner->kind == PouKind::kFunction ? "FUNCTION"
                               : v->owner->kind == PouKind::kMethod   ? "METHOD"
                                                                      : "block's body";
            error(e.position, Diag::kReferenceToTemporary, what, v->name, runs);
            return false;
        }
        // The type tested is the root's, not the operand's. With a VAR_IN_OUT fb of a block type,
        // both fb and fb.count pass; an element of an in-out array is refused.
        case Storage::kInOut:
            // An instance of a block is never a temporary: a VAR_IN_OUT of a block names one of
            // static storage.
            if (v->type->canonical()->kind == Type::kBlock) return true;
            error(e.position, Diag::kReferenceToInOut, what, v->name);
            return false;
        default:
            return true;
    }
}

// Returns false when the name is none of these operators, leaving e and result alone so that the
// caller can treat it as an ordinary call. True means the call is dealt with and result is set, to
// error_ after a reported mistake. On success the call node is replaced: REF and ADR become
// kAddressOf, __ISVALIDREF a comparison with NULL.
bool Checker::check_reference_call(ExprPtr& e, const Type*& result) {
    Expr& x = *e;
    const std::string name = x.left->text;                 // a copy: `e` is replaced below
    if (prog_.pou_by_name.count(name) != 0) return false;  // a POU of the user's of that name
    if (name == "__NEW" || name == "__DELETE") {           // their operands name types: not checked
        error(x.position, Diag::kDynamicInstances, name);
        result = set_type(x, error_);
        return true;
    }
    if (name == "__QUERYINTERFACE" || name == "__QUERYPOINTER") {
        error(x.position, Diag::kQueryInterface, name);
        check_arguments_loosely(x);
        result = set_type(x, error_);
        return true;
    }
    bool address = name == "REF" || name == "ADR";
    if (!address && name != "__ISVALIDREF") return false;
    // Exactly one positional input is accepted: REF(), REF(a, b) and a named or output argument
    // end here.
    if (x.args.size() != 1 || !x.args[0].name.empty() || x.args[0].output || !x.args[0].value) {
        error(x.position, Diag::kReferenceOperand, name, name);
        check_arguments_loosely(x);
        result = set_type(x, error_);
        return true;
    }
    // The operand leaves the call here, so on the failure returns below x stays in the tree with
    // an empty argument and the type error_.
    ExprPtr operand = std::move(x.args[0].value);
    const Type* t = check_expr(operand, nullptr);
    if (is_error(t)) {
        result = set_type(x, error_);
        return true;
    }
    if (!address) {
        // __ISVALIDREF(r): whether the reference (the REFERENCE TO itself, not what it names)
        // names a variable.
        if (implicit_deref(*operand)) operand = std::move(operand->left);
        // Tests operand->type rather than t: once the implicit dereference is stripped, t is still
        // the type of what the reference names.
        if (!operand->type->is_pointer_like()) {
            error(operand->position, Diag::kNotAReference, name, name_of(operand->type));
            result = set_type(x, error_);
            return true;
        }
        // __ISVALIDREF(r) becomes r <> NULL. The NULL is given the type of r by hand, as
        // coerce_pointer would do for a written comparison.
        auto test = std::make_unique<Expr>(ExprKind::kBinary, x.position);
        test->op = Op::kNe;
        test->right = std::make_unique<Expr>(ExprKind::kNull, x.position);
        test->right->type = operand->type;
        test->left = std::move(operand);
        // This destroys the call node that x refers to, so x must not be touched afterwards; its
        // position was taken above.
        e = std::move(test);
        result = set_type(*e, elem(Elem::kBool));
        return true;
    }
    if (!check_referenceable(*operand, "take a reference to")) {
        result = set_type(x, error_);
        return true;
    }
    auto taken = std::make_unique<Expr>(ExprKind::kAddressOf, x.position);
    taken->left = std::move(operand);
    e = std::move(taken);
    // REF yields REF_TO and ADR yields POINTER TO, a difference of name only, since coerce_pointer
    // does not compare the kinds.
    result = set_type(*e, ref_type(name == "REF" ? RefKind::kRefTo : RefKind::kPointer, t));
    return true;
}

// Returns false when neither type is pointer-like: the conversion is then not decided here and ok
// is untouched. True means it was decided, with ok telling whether it worked; an error has been
// reported if it did not. The caller must have typed e.
bool Checker::coerce_pointer(ExprPtr& e, const Type* to, const char* what, bool& ok) {
    const Type* from = e->type;
    const Type* f = from->canonical();
    const Type* t = to->canonical();
    if (!from->is_pointer_like() && !to->is_pointer_like()) return false;
    ok = true;
    // An instance converts to an interface directly, with no REF() around it, provided its block
    // implements that interface.
    if (t->kind == Type::kInterface && f->kind == Type::kBlock) {
        if (implements(f->pou, t->iface)) {
            e = wrap_convert(std::move(e), to);
            return true;
        }
        error(e->position, Diag::kDoesNotImplement, name_of(from), name_of(to));
        ok = false;
        return true;
    }
    // NULL has no element of its own, so it simply takes the target's type and needs no conversion
    // node.
    if (f->kind == Type::kNull && to->is_pointer_like() && t->kind != Type::kNull) {
        set_type(*e, to);
        return true;
    }
    // ref_kind is not compared, so the result of ADR(x) can go to a REF_TO variable. With equal
    // elements e is left as it is, without a conversion.
    if (f->kind == Type::kRef && t->kind == Type::kRef) {
        const Type* a = f->element->canonical();
        const Type* b = t->element->canonical();
        if (same_type(a, b)) return true;
        // Goes one way only, from the extending block to the extended one. If Pump EXTENDS Motor,
        // a REF_TO Pump is accepted for a REF_TO Motor, but a REF_TO Motor for a REF_TO Pump
        // reaches the error at the end.
        if (a->kind == Type::kBlock && b->kind == Type::kBlock && extends_block(a->pou, b->pou)) {
            e = wrap_convert(std::move(e), to);
            return true;
        }
    }
    if (f->kind == Type::kInterface && t->kind == Type::kInterface &&
        extends_interface(f->iface, t->iface)) {
        e = wrap_convert(std::move(e), to);
        return true;
    }
    error(e->position, Diag::kCannotUse, name_of(from), name_of(to), what);
    ok = false;
    return true;
}

// Both operands must already be typed. Only = and <> are defined on them; the result is BOOL, or
// error_ after a message.
const Type* Checker::check_pointer_binary(ExprPtr& e) {
    Expr& x = *e;
    if (x.op != Op::kEq && x.op != Op::kNe) {
        error(x.position, Diag::kPointerOperation, op_text(x.op));
        return set_type(x, error_);
    }
    const Type* ta = x.left->type->canonical();
    const Type* tb = x.right->type->canonical();
    bool ok = true;
    if (ta->kind == Type::kNull && tb->kind != Type::kNull) {
        coerce_pointer(x.left, x.right->type, "here", ok);
    } else if (tb->kind == Type::kNull && ta->kind != Type::kNull) {
        coerce_pointer(x.right, x.left->type, "here", ok);
    } else if (ta->kind == Type::kNull) {
        // NULL compared with NULL: neither side can lend a reference type, so the two are just
        // given one type and the result is BOOL.
        set_type(*x.left, x.right->type);
    } else {
        bool meet = false;
        if (ta->kind == Type::kRef && tb->kind == Type::kRef) {
            const Type* a = ta->element->canonical();
            const Type* b = tb->element->canonical();
            // Unlike coerce_pointer, this accepts an extension in either direction, because
            // comparing two references stores nothing. No conversion is wrapped round the
            // operands.
            meet = same_type(a, b) ||
                   (a->kind == Type::kBlock && b->kind == Type::kBlock &&
                    (extends_block(a->pou, b->pou) || extends_block(b->pou, a->pou)));
        } else if (ta->kind == Type::kInterface && tb->kind == Type::kInterface) {
            // Compared as values of the interface that the other extends.
            if (ta != tb && extends_interface(ta->iface, tb->iface)) {
                x.left = wrap_convert(std::move(x.left), x.right->type);
                meet = true;
            } else if (ta != tb && extends_interface(tb->iface, ta->iface)) {
                x.right = wrap_convert(std::move(x.right), x.left->type);
                meet = true;
            } else {
                meet = ta == tb;
            }
        }
        if (!meet) {
            error(x.position, Diag::kOperandsDoNotMeet, op_text(x.op), x.left->type->name,
                  x.right->type->name);
            ok = false;
        }
    }
    return set_type(x, ok ? elem(Elem::kBool) : error_);
}

// Turns r REF= x into a plain store of an address: the target loses its implicit dereference and
// the value becomes kAddressOf. If the target is wrong, the value is still checked so that its own
// mistakes are reported.
void Checker::check_bind(AssignStmt& s) {
    const Type* target = check_expr(s.target, nullptr);
    if (!is_error(target) && !implicit_deref(*s.target)) {
        error(s.target->position, Diag::kBindNotReference);
        target = error_;
    }
    if (is_error(target)) {
        check_expr(s.value, nullptr);
        return;
    }
    // check_expr has wrapped the target in a dereference; left in place, the statement would write
    // to the variable named instead of changing which one is named.
    s.target = std::move(s.target->left);  // the REFERENCE TO itself
    const Type* element = s.target->type->canonical()->element;
    const Type* t = check_expr(s.value, element);
    if (is_error(t) || !check_referenceable(*s.value, "bind a reference to")) return;
    const Type* a = t->canonical();
    const Type* b = element->canonical();
    // No widening is allowed, because a reference names storage and not a value: a REFERENCE TO
    // DINT cannot be bound to an INT variable. A block that extends the element's block is
    // accepted.
    if (!same_type(a, b) &&
        !(a->kind == Type::kBlock && b->kind == Type::kBlock && extends_block(a->pou, b->pou))) {
        error(s.value->position, Diag::kCannotUse, name_of(t), name_of(element),
              "to bind a reference to");
        return;
    }
    auto taken = std::make_unique<Expr>(ExprKind::kAddressOf, s.value->position);
    taken->left = std::move(s.value);
    s.value = std::move(taken);
    // Typed by t, the value's own type, so the address of an extending block keeps that block's
    // type here.
    set_type(*s.value, ref_type(RefKind::kRefTo, t));
}

// The same rules and rewriting as in check_bind, for an argument: the caller writes a variable and
// its address is passed. The parameter's type must be a reference, as its element is read without
// a test.
void Checker::check_reference_argument(Argument& a, const Variable& param) {
    const Type* element = param.type->canonical()->element;
    const Type* t = check_expr(a.value, element);
    if (is_error(t)) return;
    std::string what = "pass to REFERENCE TO '" + param.name + "'";
    if (!check_referenceable(*a.value, what.c_str())) return;
    const Type* c = t->canonical();
    const Type* b = element->canonical();
    if (!same_type(c, b) &&
        !(c->kind == Type::kBlock && b->kind == Type::kBlock && extends_block(c->pou, b->pou))) {
        error(a.value->position, Diag::kCannotUse, name_of(t), name_of(element),
              ("for '" + param.name + "'").c_str());
        return;
    }
    // Reached only when every check has passed; on an error the argument stays in its checked
    // form, without an address taken.
    auto taken = std::make_unique<Expr>(ExprKind::kAddressOf, a.value->position);
    taken->left = std::move(a.value);
    a.value = std::move(taken);
    set_type(*a.value, ref_type(RefKind::kRefTo, t));
}

// Returns false only for a type that is not pointer-like, leaving the initializer to the caller.
// True means it was handled here, even if an error was reported. NULL is the one initial value
// accepted, so REF(x) is refused.
bool Checker::check_pointer_initializer(Initializer& init, const Type* type) {
    if (!type->is_pointer_like()) return false;
    if (init.kind != Initializer::kExpr) {
        error(init.position, Diag::kReferenceInitialValue);
        return true;
    }
    const Type* t = check_expr(init.expr, type);
    if (is_error(t)) return true;
    if (init.expr->kind != ExprKind::kNull) {
        error(init.expr->position, Diag::kReferenceInitialValue);
        return true;
    }
    // Gives the bare NULL the declared type, as coerce_pointer does for an assigned one.
    set_type(*init.expr, type);
    return true;
}

}  // namespace stc
