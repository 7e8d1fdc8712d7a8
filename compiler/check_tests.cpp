// The checker's tests: which blocks are tests in a test build, what they may declare, their time
// limits and globals, and the assertions.
#include <optional>

#include "compiler/checker_internal.h"

namespace stc {

namespace {

// The attribute `name` of a POU, from the pragmas before it (ast.h), or nothing.
std::optional<Attribute> attribute(const PouDecl& decl, const char* name) {
    Attribute a;
    if (!find_attribute(decl.pragmas, name, a)) return std::nullopt;
    return a;
}

const char* pou_kind_name(PouKind kind) {
    switch (kind) {
        case PouKind::kProgram:
            return "PROGRAM";
        case PouKind::kFunctionBlock:
            return "FUNCTION_BLOCK";
        case PouKind::kFunction:
            return "FUNCTION";
        case PouKind::kMethod:
            return "METHOD";
        case PouKind::kInterface:
            return "INTERFACE";
    }
    return "?";
}

}  // namespace

// The attribute marks a POU of any kind, while the name prefix counts only for function blocks.
// Nothing from a library is a test. collect_tests therefore has to reject an attributed POU of
// another kind before it relies on this.
bool Checker::marked_test(const PouDecl& decl) {
    if (decl.library) return false;
    if (attribute(decl, "test")) return true;
    return decl.kind == PouKind::kFunctionBlock && decl.name.rfind("TEST_", 0) == 0;
}

// Fills prog_.tests, which bind_test_externals then walks, so this must run first. Mistakes in a
// test's limit or sections are reported but the test is still collected.
void Checker::collect_tests() {
    for (auto& pou : prog_.pous) {
        if (pou->library) continue;
        const PouDecl& decl = *pou->decl;
        std::optional<Attribute> test = attribute(decl, "test");
        std::optional<Attribute> limit = attribute(decl, "time_limit");
        if (test && decl.kind != PouKind::kFunctionBlock) {
            error(test->position, Diag::kTestNotBlock, pou_kind_name(decl.kind), decl.name);
            continue;
        }
        if (!marked_test(decl)) {
            if (limit) error(limit->position, Diag::kTimeLimitNotTest, decl.name);
            continue;
        }
        TestModel model;
        model.pou = pou.get();
        if (limit) {
            int64_t ns = 0;
            // The tests run left to right, so the value is read only from a well-formed attribute
            // that has one. Zero is refused along with negative times.
            if (!limit->well_formed || !limit->has_value || !time_literal_value(limit->value, ns) ||
                ns <= 0) {
                error(limit->position, Diag::kTimeLimitValue);
            }
            // A negative time is stored as 0 after its error, so limit_ns does not go below zero
            // here.
            model.limit_ns = ns > 0 ? ns : 0;
        }
        // The runner gives a test nothing: its block has no inputs to give.
        for (const VarSection& section : decl.sections) {
            if (section.kind == SectionKind::kInput || section.kind == SectionKind::kInOut) {
                error(section.position, Diag::kTestHasInputs, decl.name,
                      section.kind == SectionKind::kInput ? "inputs (VAR_INPUT)"
                                                          : "in-outs (VAR_IN_OUT)");
            }
        }
        // The model holds a plain pointer to a POU that prog_.pous owns, so that POU must outlive
        // it.
        prog_.tests.push_back(std::move(model));
    }
    // Said only when nothing else is wrong: a test attribute on a FUNCTION, say, leaves the list
    // empty but has already been reported. There is no place in the source to point to, hence the
    // empty position.
    if (prog_.tests.empty() && !diag_.has_errors()) error(Position{}, Diag::kNoTests);
}

// A test's VAR_EXTERNALs name globals of the configuration, or else of its resources.
void Checker::bind_test_externals() {
    const ConfigModel& config = prog_.config;
    for (TestModel& test : prog_.tests) {
        for (const Variable* ext : test.pou->externals) {
            const Variable* global = nullptr;
            for (auto& g : config.globals) {
                if (g->name == ext->name) global = g.get();
            }
            for (const ResourceModel& res : config.resources) {
                for (auto& g : res.globals) {
                    // The null test gives a global of the configuration precedence over one of the
                    // same name in a resource, and the first resource that has it precedence over
                    // later ones.
                    if (global == nullptr && g->name == ext->name) global = g.get();
                }
            }
            // The tests are chained, so an external gets at most one of these messages. The last
            // one lets a constant global be seen only through a constant external.
            if (global == nullptr) {
                error(ext->position, Diag::kTestGlobalMissing, test.pou->name, ext->name);
            } else if (!is_error(global->type) && !is_error(ext->type) &&
                       !same_type(global->type, ext->type)) {
                error(ext->position, Diag::kExternalType, ext->name, ext->type->name,
                      global->type->name);
            } else if (global->constant && !ext->constant) {
                error(ext->position, Diag::kExternalConstant, ext->name);
            }
            // Pushed even when null after an error, so that bindings has one entry per external
            // and in the same order.
            test.bindings.push_back(global);
        }
    }
}

// The operands EXPECTED and ACTUAL of ASSERT_EQ and ASSERT_NEAR take one type: an untyped literal
// the other's, a narrower type the wider one (as the operands of '=' do).
const Type* Checker::assertion_operands(Expr& x) {
    // Returns the common type, or null once an error is reported. The arguments must already be
    // present at places 0 and 1. They are taken by reference because a conversion may be wrapped
    // round either one.
    ExprPtr& a = x.args[0].value;
    ExprPtr& b = x.args[1].value;
    const Type* ta = check_expr(a, nullptr);
    const Type* tb = check_expr(b, nullptr);
    if (is_error(ta) || is_error(tb)) return nullptr;
    for (const Type* t : {ta, tb}) {
        // An untyped literal is let through, since it gets its type further down.
        if (!is_untyped(t) && !t->is_scalar()) {
            error(x.position, Diag::kAssertNotElementary, x.builtin->name, t->name);
            return nullptr;
        }
    }
    if (is_untyped(ta) && is_untyped(tb)) {
        // Two literals: LREAL when either is a real, else the integer type that holds them.
        bool real = ta->kind == Type::kAnyReal || tb->kind == Type::kAnyReal;
        if (real) {
            coerce(a, elem(Elem::kLreal), "");
            coerce(b, elem(Elem::kLreal), "");
        } else {
            take_default_type(a);
            take_default_type(b);
            // Each literal has taken its own default type, and these can differ in width; both are
            // then brought to the wider one.
            if (!same_type(a->type, b->type)) {
                const Type* wide = widens(a->type->canonical()->elem, b->type->canonical()->elem)
                                       ? b->type
                                       : a->type;
                coerce(a, wide, "");
                coerce(b, wide, "");
            }
        }
        return a->type;
    }
    // A literal opposite a typed operand takes that operand's type. If it cannot, coerce fails and
    // there is no common type.
    if (is_untyped(ta)) return coerce(a, tb, ("for " + x.builtin->name).c_str()) ? tb : nullptr;
    if (is_untyped(tb)) return coerce(b, ta, ("for " + x.builtin->name).c_str()) ? ta : nullptr;
    const Type* ca = ta->canonical();
    const Type* cb = tb->canonical();
    if (same_type(ca, cb)) return ta;
    if (ca->kind == Type::kElementary && cb->kind == Type::kElementary) {
        if (ca->elem == cb->elem) return ta;  // STRING[n] and STRING
        // With an INT and a DINT, the INT operand is wrapped in a conversion and the comparison is
        // made in DINT, whichever side it is on.
        if (widens(ca->elem, cb->elem)) {
            a = wrap_convert(std::move(a), tb);
            return tb;
        }
        if (widens(cb->elem, ca->elem)) {
            b = wrap_convert(std::move(b), ta);
            return ta;
        }
    }
    // Reached by two elementary types of which neither widens to the other, and by differing types
    // that are not both elementary.
    error(x.position, Diag::kAssertTypes, x.builtin->name, ta->name, tb->name);
    return nullptr;
}

// Returns void_ when the call is right and error_ otherwise, as an assertion has no value. The
// arguments are read by fixed place, so they must already be in parameter order.
const Type* Checker::check_assertion(Expr& x, const Builtin& b) {
    size_t message = b.params.size();  // the MESSAGE last, when there is one
    switch (b.kind) {
        case BuiltinKind::kAssertTrue:
            check_expr(x.args[0].value, elem(Elem::kBool));
            if (!coerce(x.args[0].value, elem(Elem::kBool), "as ASSERT_TRUE's CONDITION"))
                return error_;
            break;
        case BuiltinKind::kAssertEq:
            if (assertion_operands(x) == nullptr) return error_;
            break;
        case BuiltinKind::kAssertNear: {
            const Type* t = assertion_operands(x);
            if (t == nullptr) return error_;
            // Two integer literals also end here: assertion_operands gives them an integer type,
            // so ASSERT_NEAR needs at least one real operand.
            if (!is_real_type(t)) {
                error(x.position, Diag::kAssertNotReal, t->name);
                return error_;
            }
            ExprPtr& tolerance = x.args[2].value;
            check_expr(tolerance, t);
            if (!coerce(tolerance, t, "as ASSERT_NEAR's TOLERANCE")) return error_;
            // Only the sign of a literal is known at this point; a computed tolerance is not
            // judged.
            if ((tolerance->kind == ExprKind::kReal || tolerance->kind == ExprKind::kInteger) &&
                real_of(*tolerance) < 0) {
                error(tolerance->position, Diag::kNegativeTolerance);
                return error_;
            }
            break;
        }
        case BuiltinKind::kTestDone:
            // Leaves before the MESSAGE check below, where message - 1 would wrap round for an
            // empty parameter list.
            return void_;
        default:
            return error_;
    }
    // The last parameter has index size - 1: in ASSERT_NEAR the MESSAGE follows TOLERANCE,
    // argument 2, and so is argument 3.
    if (fixed_operand(x, message - 1, Operand{Operand::kType, Elem::kString}) == nullptr)
        return error_;
    return void_;
}

}  // namespace stc
