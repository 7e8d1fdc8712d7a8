// The checker's calls: function blocks, functions, standard functions; recursion.
#include "compiler/checker_internal.h"

namespace stc {

// Sorts a call by what stands before its parentheses, in an order that matters: first what
// check_object_call handles, then a function's own name, an instance, a user POU, and last a
// standard function. Failed paths return error_ so that one mistake is not reported again by the
// expression around it, and a block call returns void_ because it has no value. `x` is bound only
// after check_object_call, which takes the owning pointer and so may replace the node.
const Type* Checker::check_call(ExprPtr& e, const Type* expected, bool statement) {
    bool handled = false;
    const Type* object_call = check_object_call(e, statement, handled);
    if (handled) return object_call;
    Expr& x = *e;
    bool callee_is_name = x.left && x.left->kind == ExprKind::kName;
    // Comes before the variable lookup because inside a function its own name stands for the
    // result variable, which would otherwise be reported as a call of something that is no
    // instance. Returning here also adds no call edge, so check_recursion does not report the same
    // call again. A function without a result is not caught here: it gets an edge to itself in
    // check_function_call.
    if (callee_is_name && pou_ != nullptr && pou_->result_variable != nullptr &&
        x.left->text == pou_->name) {
        error(x.position, Diag::kRecursion, pou_->name);
        check_arguments_loosely(x);
        return set_type(x, error_);
    }
    // An instance is meant when the callee is more than a name, such as a member or an array
    // element, or when the name is a variable or a listed global. A variable thus hides a function
    // of the same name. A type already set on x.left is reused, so its expression is not checked
    // and reported twice.
    if (!callee_is_name || find_variable(x.left->text) != nullptr || is_list_global(x.left->text)) {
        const Type* t = x.left->type != nullptr ? x.left->type : check_expr(x.left, nullptr);
        if (is_error(t)) {
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (t->canonical()->kind != Type::kBlock) {
            error(x.position, Diag::kCallOfNonInstance, describe_callee(x), t->name);
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (!statement) {
            error(x.position, Diag::kBlockCallInExpression, describe_callee(x));
            return set_type(x, error_);
        }
        // An instance received as an input may be read but not run. The root is searched through
        // members, indexes and partial accesses, so a block nested inside such an input is refused
        // as well.
        if (const Variable* input = block_input_root(*x.left)) {
            error(x.position, Diag::kBlockInputCalled, input->name);
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        // The arguments are checked against the declared block; the call of its body is then
        // recorded for the recursion check. Calls refused above get no such record.
        check_block_call(x, *t->canonical()->pou);
        add_body_calls(*t->canonical()->pou, exact_instance(*x.left));
        return set_type(x, void_);
    }
    // User POUs are looked up before the standard functions, so on a shared name the user's is
    // taken. Only a FUNCTION can be called by its POU name: a program is not callable, and a block
    // type needs an instance.
    const std::string& name = x.text;
    auto pou = prog_.pou_by_name.find(name);
    if (pou != prog_.pou_by_name.end()) {
        if (pou->second->kind == PouKind::kFunction) {
            return check_function_call(x, *pou->second, statement);
        }
        error(
            x.position,
            pou->second->kind == PouKind::kProgram ? Diag::kProgramCalled : Diag::kBlockTypeCalled,
            name);
        check_arguments_loosely(x);
        return set_type(x, error_);
    }
    // A test-only function needs both a test build and a place as a statement. The build is tested
    // first, so outside a test build the user learns that the function is unavailable rather than
    // that it has no result.
    if (const Builtin* b = find_builtin(name)) {
        x.builtin = b;
        if (b->test_only && !prog_.test_build) {
            error(x.position, Diag::kTestOnlyFunction, name);
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (b->test_only && !statement) {
            error(x.position, Diag::kNoResult, name);
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        return check_builtin(e, *b, expected, statement);
    }
    error(x.position, Diag::kUnknownFunction, name);
    check_arguments_loosely(x);
    return set_type(x, error_);
}

// Gives the name to show in a diagnostic, not the full path: `line.pump()` yields "pump" because a
// member node's text is its last part, and `pumps[2]()` yields "instance".
std::string Checker::describe_callee(const Expr& x) {
    if (x.left && x.left->kind == ExprKind::kName) return x.left->text;
    if (x.left && x.left->kind == ExprKind::kMember) return x.left->text;
    return "instance";
}

// Used once the call itself has failed and there are no parameters to compare with. The values are
// still checked, so that mistakes inside them are reported in the same run, and untyped literals
// take their default type because no parameter will give them one.
void Checker::check_arguments_loosely(Expr& x) {
    for (Argument& a : x.args) {
        if (a.value) {
            check_expr(a.value, nullptr);
            take_default_type(a.value);
        }
    }
}

// Binds each argument of an instance call to its parameter by name; positional arguments are
// refused. An argument in error is skipped and the loop goes on, so one pass can report several.
// Ordinary inputs and outputs may be left out without an error, but each VAR_IN_OUT and each input
// of a block type must be present, since these refer to an instance or variable of the caller.
void Checker::check_block_call(Expr& x, PouModel& pou) {
    std::set<std::string> given;
    for (Argument& a : x.args) {
        if (a.name.empty()) {
            error(a.position, Diag::kBlockParametersNamed, pou.name);
            if (a.value) check_expr(a.value, nullptr);
            continue;
        }
        auto it = pou.scope.find(a.name);
        // Being in the scope is not enough: a name from any section other than input, in-out or
        // output is treated like an unknown one.
        const Variable* param = it == pou.scope.end() ? nullptr : it->second;
        bool is_input = param != nullptr && (param->section == SectionKind::kInput ||
                                             param->section == SectionKind::kInOut);
        bool is_output = param != nullptr && param->section == SectionKind::kOutput;
        if (!is_input && !is_output) {
            error(a.position, Diag::kNoSuchParameter, pou.name, a.name, pou_parameters(pou));
            if (a.value) check_expr(a.value, nullptr);
            continue;
        }
        // The name is recorded before the direction is tested, so an in-out written with `=>` gets
        // the direction error alone and is not also reported as missing below.
        if (!given.insert(a.name).second) {
            error(a.position, Diag::kParameterGivenTwice, a.name);
        }
        a.param = param;
        if (is_output != a.output) {
            error(a.position, is_output ? Diag::kOutputGivenAsInput : Diag::kInputGivenAsOutput,
                  a.name);
            continue;
        }
        check_argument(a, *param);
        // LOGGER refuses a level beyond 3 at run time and logs nothing: a constant one is a
        // mistake seen now.
        if (pou.library && pou.name == "LOGGER" && a.name == "SEVERITY" && a.value &&
            a.value->kind == ExprKind::kInteger && (a.value->int_value & 0xFF) > 3) {
            error(a.value->position, Diag::kLoggerSeverity,
                  static_cast<int64_t>(a.value->int_value));
        }
    }
    for (const Variable* v : pou.in_outs) {
        if (given.count(v->name) == 0) {
            error(x.position, Diag::kInOutMissing, v->name, pou.name);
        }
    }
    check_block_inputs_given(x, pou, given);
}

// Checks one bound argument for both block and function calls. The cases are ordered from special
// to general: a block input has section kInput but storage kInOut, so it must be caught before the
// plain inputs, which would try to convert its value. A null value is an output left unconnected
// and needs no check.
void Checker::check_argument(Argument& a, const Variable& param) {
    if (!a.value) return;
    if (param.storage == Storage::kInOut && param.section == SectionKind::kInput) {
        // A block given as an input: the caller's instance, itself.
        const Type* t = check_expr(a.value, param.type);
        if (!is_error(t) && !same_type(t, param.type)) {
            error(a.value->position, Diag::kInOutType, param.name, param.type->name, t->name);
        }
        return;
    }
    // A REFERENCE TO input is bound to a variable rather than given a converted value, so it has
    // its own check. An output of such a type is excluded here and takes the ordinary output path.
    if (!a.output && !is_error(param.type) && param.type->is_reference(RefKind::kReference)) {
        check_reference_argument(a, param);
        return;
    }
    if (param.section == SectionKind::kInOut) {
        const Type* t = check_expr(a.value, param.type);
        if (is_error(t)) return;
        // Tested ahead of check_lvalue because a bit or byte of a variable can be written to, yet
        // cannot be handed over as a variable of its own.
        if (a.value->kind == ExprKind::kPartial) {
            error(a.value->position, Diag::kPartialInOut);
            return;
        }
        check_lvalue(*a.value, "pass as VAR_IN_OUT");
        const Type* ct = t->canonical();
        const Type* cp = param.type->canonical();
        // The extending block is accepted where its base is expected, not the reverse: the callee
        // then uses the part that both have. No conversion is inserted, because the callee works
        // on the caller's own variable.
        bool derived = ct->kind == Type::kBlock && cp->kind == Type::kBlock &&
                       extends_block(ct->pou, cp->pou);  // an instance of a block below
        if (!takes_reference(param.type, t) && !derived) {
            error(a.value->position, Diag::kInOutType, param.name, param.type->name, t->name);
        }
        return;
    }
    if (a.output) {
        const Type* t = check_expr(a.value, nullptr);
        if (is_error(t)) return;
        check_lvalue(*a.value, "connect an output to");
        const Type* from = param.type->canonical();
        const Type* to = t->canonical();
        // The value flows out of the call, so widening is tested from the parameter to the
        // variable: an INT output may go to a DINT variable, but a DINT output may not go to an
        // INT one.
        if (!same_type(from, to) &&
            !(from->kind == Type::kElementary && to->kind == Type::kElementary &&
              widens(from->elem, to->elem))) {
            error(a.value->position, Diag::kOutputType, param.name, param.type->name, t->name);
        }
        return;
    }
    // The parameter's type is passed down so that literals can take it. The range is looked at
    // only after a successful coerce, which avoids a second error about a value whose type is
    // already wrong.
    check_expr(a.value, param.type);
    if (coerce(a.value, param.type, ("for '" + param.name + "'").c_str()))
        check_range(*a.value, param.type);
}

// EN and ENO of a function call; false when the argument was something else.
bool Checker::check_enable(Argument& a) {
    // EN counts only as an input and ENO only as an output; written the other way round, both
    // return false and the caller treats them as ordinary parameter names.
    if (a.name == "EN" && !a.output) {
        check_expr(a.value, elem(Elem::kBool));
        coerce(a.value, elem(Elem::kBool), "as EN");
        return true;
    }
    if (a.name == "ENO" && a.output) {
        // `ENO =>` without a variable is accepted. A connected variable must be exactly BOOL, as
        // no conversion is applied to what the call writes.
        if (!a.value) return true;
        const Type* t = check_expr(a.value, nullptr);
        if (!is_error(t)) {
            check_lvalue(*a.value, "connect ENO to");
            if (!t->is_elem(Elem::kBool)) error(a.value->position, Diag::kEnoNotBool);
        }
        return true;
    }
    return false;
}

// Matches the arguments of a user function or method to its parameters, by position or by name but
// not both. Positional arguments are given their parameter's name and direction here, so what
// follows reads both forms alike. The result is the function's type, or error_ when a call without
// a value is used as one.
const Type* Checker::check_function_call(Expr& x, PouModel& fn, bool statement) {
    x.function = &fn;
    // Recorded before the arguments are checked, so check_recursion sees the call even if they are
    // wrong. There is no caller to record it for when pou_ is null.
    if (pou_ != nullptr) pou_->calls.push_back(&fn);
    const std::vector<Variable*>& params = params_in_order_[&fn];
    bool positional = false, formal = false;
    std::set<std::string> given;
    size_t next = 0;
    for (Argument& a : x.args) {
        // EN and ENO are taken out first. They advance no position and set neither flag, so F(a,
        // b, EN := ok) is still a purely positional call.
        if (check_enable(a)) continue;
        if (a.name.empty()) {
            positional = true;
            // With two parameters and three positional values, the third finds next == 2 and is
            // reported. Its expression is still checked for mistakes of its own.
            if (next >= params.size()) {
                error(a.position,
                      params.size() == 1 ? Diag::kTakesOneParameter : Diag::kTakesParameters,
                      fn.name, params.size());
                check_expr(a.value, nullptr);
                continue;
            }
            a.param = params[next++];
            a.name = a.param->name;
            a.output = a.param->section == SectionKind::kOutput;
        } else {
            formal = true;
            auto it = fn.scope.find(a.name);
            Variable* param = it == fn.scope.end() ? nullptr : it->second;
            // The scope also holds names that no caller may set. The result variable is excluded
            // by identity, whatever section it is in, and the remaining test leaves only inputs,
            // outputs and in-outs.
            if (param == nullptr || param == fn.result_variable ||
                (param->section != SectionKind::kInput && param->section != SectionKind::kOutput &&
                 param->section != SectionKind::kInOut)) {
                error(a.position, Diag::kNoSuchParameter, fn.name, a.name, pou_parameters(fn));
                if (a.value) check_expr(a.value, nullptr);
                continue;
            }
            a.param = param;
            bool is_output = param->section == SectionKind::kOutput;
            if (is_output != a.output) {
                error(a.position, is_output ? Diag::kOutputGivenAsInput : Diag::kInputGivenAsOutput,
                      a.name);
                continue;
            }
        }
        if (!given.insert(a.param->name).second) {
            error(a.position, Diag::kParameterGivenTwice, a.param->name);
        }
        check_argument(a, *a.param);
    }
    if (positional && formal) {
        error(x.position, Diag::kMixedParameters);
    }
    check_block_inputs_given(x, fn, given);
    // What may be left out depends on the form. For inputs A and B, F(1) is an error because B is
    // missing, while F(A := 1) is accepted. An in-out is required in both forms, and a missing
    // output is not reported. F() sets neither flag, so it follows the rule for named arguments.
    for (const Variable* v : params) {
        if (given.count(v->name) != 0) continue;
        if (v->section == SectionKind::kInOut) {
            error(x.position, Diag::kInOutMissing, v->name, fn.name);
        } else if (positional && v->section == SectionKind::kInput) {
            error(x.position, Diag::kInputMissing, v->name, fn.name);
        }
    }
    if (fn.result == void_ && !statement) {
        error(x.position, Diag::kNoResult, fn.name);
        return set_type(x, error_);
    }
    return set_type(x, fn.result != nullptr ? fn.result : error_);
}

// Standard functions: the operands in parameter order (EN and ENO after them).
const Type* Checker::check_builtin(ExprPtr& e, const Builtin& b, const Type* expected,
                                   bool statement) {
    Expr& x = *e;
    // The arguments are moved into three lists so that the operands can be put in parameter order
    // and typed alone. From here until x.args is rebuilt, its moved entries hold null values and
    // must not be read.
    std::vector<Argument> operands, enables, outputs;
    bool positional = false, formal = false;
    for (Argument& a : x.args) {
        if (a.name == "EN" || a.name == "ENO") {
            check_enable(a);
            enables.push_back(std::move(a));
            continue;
        }
        if (a.output) {
            // Outputs of a standard function can be given only by name, since they carry no
            // parameter index. A connected variable may have any integer type; an unconnected
            // output is kept as it is.
            if (std::find(b.outputs.begin(), b.outputs.end(), a.name) == b.outputs.end()) {
                error(a.position, Diag::kNoSuchOutput, b.name, a.name, builtin_parameters(b));
                continue;
            }
            bool twice = false;
            for (const Argument& o : outputs)
                twice = twice || o.name == a.name;
            if (twice) {
                error(a.position, Diag::kParameterGivenTwice, a.name);
                continue;
            }
            if (a.value) {
                const Type* t = check_expr(a.value, nullptr);
                if (is_error(t)) continue;
                check_lvalue(*a.value, "connect an output to");
                if (!is_int_type(t)) {
                    error(a.value->position, Diag::kOutputType, a.name, "an integer", t->name);
                    continue;
                }
            }
            outputs.push_back(std::move(a));
            continue;
        }
        if (a.name.empty()) {
            positional = true;
            operands.push_back(std::move(a));
            continue;
        }
        formal = true;
        size_t index = SIZE_MAX;
        for (size_t i = 0; i < b.params.size(); ++i) {
            if (b.params[i] == a.name) index = i;
        }
        // An extensible function takes numbered inputs beyond its declared names. IN3 becomes
        // index 2 in most such functions; for MUX, IN2 becomes index 3, because K is at 0 and IN0
        // at 1. The digits test refuses IN2A, which atoi would read as 2, and the limit of 1000
        // bounds the resize below.
        if (index == SIZE_MAX && b.extensible && a.name.size() > 2 &&
            a.name.compare(0, 2, "IN") == 0) {
            int n = std::atoi(a.name.c_str() + 2);
            bool digits = a.name.find_first_not_of("0123456789", 2) == std::string::npos;
            if (digits && n >= 1 && n <= 1000) {
                // MUX numbers its inputs from IN0 after K; the others from IN1.
                index = b.kind == BuiltinKind::kMux ? static_cast<size_t>(n) + 1
                                                    : static_cast<size_t>(n) - 1;
            }
        }
        if (index == SIZE_MAX) {
            error(a.position, Diag::kNoSuchParameter, b.name, a.name, builtin_parameters(b));
            continue;
        }
        // Named operands may come in any order, so the list grows to the highest index seen and
        // the gaps hold arguments with a null value. That null marks a free place: a filled one
        // means the name was given twice.
        if (operands.size() <= index) operands.resize(index + 1);
        if (operands[index].value) {
            error(a.position, Diag::kParameterGivenTwice, a.name);
            continue;
        }
        operands[index] = std::move(a);
    }
    if (positional && formal) {
        error(x.position, Diag::kMixedParameters);
        return set_type(x, error_);
    }
    // Finds the gaps left by named operands. With IN1 and IN4 given to a function that declares
    // IN1 and IN2, index 1 is the first empty one and IN2 is reported. Later code may therefore
    // rely on each operand having a value.
    for (size_t i = 0; i < operands.size(); ++i) {
        if (!operands[i].value) {
            std::string name = i < b.params.size() ? b.params[i] : "IN" + std::to_string(i);
            error(x.position, Diag::kParameterMissing, b.name, name);
            return set_type(x, error_);
        }
    }
    // The declared parameters are the least an extensible function takes and the exact number for
    // any other. type_builtin indexes the operands without testing their count, so a wrong number
    // must end here.
    size_t min = b.params.size();
    if (operands.size() < min || (!b.extensible && operands.size() > min)) {
        if (b.extensible) {
            error(x.position, Diag::kTakesAtLeastOperands, b.name, min, operands.size());
        } else if (min == 1) {
            error(x.position, Diag::kTakesOneOperand, b.name, operands.size());
        } else {
            error(x.position, Diag::kTakesOperands, b.name, min, operands.size());
        }
        x.args.clear();
        return set_type(x, error_);
    }
    x.args = std::move(operands);
    const Type* result = type_builtin(x, b, expected);
    // Put back only after typing, because type_builtin takes the size of x.args as the number of
    // operands. With EN already attached, ADD(a, b, EN := ok) would try to add the BOOL as a third
    // number.
    for (Argument& a : outputs)
        x.args.push_back(std::move(a));
    for (Argument& a : enables)
        x.args.push_back(std::move(a));
    if (result == void_ && !statement) {
        error(x.position, Diag::kNoResult, b.name);
        return set_type(x, error_);
    }
    return set_type(x, result);
}

// The common type of operands [first, end) of a call, with `expected` for untyped literals;
// null when they do not share one.
const Type* Checker::common_type(Expr& x, size_t first, size_t end, const Type* expected,
                                 const std::function<bool(const Type*)>& allowed,
                                 const char* takes) {
    // The expected type is only a hint for literals and is dropped when the function cannot take
    // it. Typed operands then decide among themselves, and the result may still differ from what
    // the context wants.
    const Type* hint =
        expected != nullptr && !is_error(expected) && allowed(expected) ? expected : nullptr;
    const Type* common = nullptr;
    bool failed = false;
    for (size_t i = first; i < end; ++i) {
        const Type* t = check_expr(x.args[i].value, hint);
        if (is_error(t)) {
            failed = true;
            continue;
        }
        // Literals are left for the second pass, so that they do not fix the type before the typed
        // operands have been seen. INT and DINT operands meet at DINT in either order.
        if (is_untyped(t)) continue;
        if (common == nullptr) {
            common = t;
        } else if (const Type* both = meet(common, t)) {
            common = both;  // the smallest type that both widen to
        } else {
            error(x.args[i].value->position, Diag::kOperandsDiffer, x.builtin->name, t->name,
                  common->name);
            failed = true;
        }
    }
    // Returns only after the whole list has been looked at, so errors in several operands are
    // reported together. Null tells the caller that the error is already out.
    if (failed) return nullptr;
    // Literals widen the typed operands' type as far as they need (MAX(i, 40000) is a DINT).
    for (size_t i = first; i < end && common != nullptr; ++i) {
        const Expr& operand = *x.args[i].value;
        if (!is_untyped(operand.type)) continue;
        // When no wider type is found, the common type stays as it is and the coerce at the end
        // decides whether the literal fits.
        if (const Type* wider = meet_literal(common, operand)) common = wider;
    }
    // Reached when the operands are all untyped literals. Without a hint, ADD(1, 2) becomes DINT
    // and ADD(1, 2.5) becomes LREAL, since one real literal makes the whole call real. With REAL
    // expected, both are REAL.
    if (common == nullptr) {
        bool any_real = false;
        for (size_t i = first; i < end; ++i)
            any_real = any_real || x.args[i].value->type->kind == Type::kAnyReal;
        common = hint != nullptr ? hint : elem(any_real ? Elem::kLreal : Elem::kDint);
    }
    if (!allowed(common)) {
        error(x.position, Diag::kOperandKind, x.builtin->name, takes, common->name);
        return nullptr;
    }
    // Brings each operand to the common type, inserting conversions where needed, so code
    // generation finds operands of one type.
    for (size_t i = first; i < end; ++i) {
        if (!coerce(x.args[i].value, common, ("for " + x.builtin->name).c_str())) return nullptr;
    }
    return common;
}

// Checks an operand that may have any integer type and keeps it, independent of the other
// operands. As in common_type and fixed_operand, null means that an error has been reported.
const Type* Checker::int_operand(Expr& x, size_t i, const char* what) {
    const Type* t = check_expr(x.args[i].value, nullptr);
    if (is_error(t)) return nullptr;
    if (!is_int_type(t)) {
        error(x.args[i].value->position, Diag::kOperandNotInteger, what, x.builtin->name, t->name);
        return nullptr;
    }
    // An untyped literal gets its concrete type here, so the type is read again from the node: `t`
    // may still be the untyped one.
    take_default_type(x.args[i].value);
    return x.args[i].value->type;
}

// Checks an operand against its entry in the function's description. The two open kinds let the
// argument keep its own integer or numeric type; only kType converts it to one given type.
const Type* Checker::fixed_operand(Expr& x, size_t i, const Operand& operand) {
    switch (operand.kind) {
        case Operand::kAnyInteger:
            return int_operand(x, i, x.builtin->params[i].c_str());
        case Operand::kAnyNumber: {
            const Type* t = check_expr(x.args[i].value, nullptr);
            if (is_error(t)) return nullptr;
            if (!is_numeric(t)) {
                error(x.args[i].value->position, Diag::kOperandNotNumber, x.builtin->params[i],
                      x.builtin->name, t->name);
                return nullptr;
            }
            take_default_type(x.args[i].value);
            return x.args[i].value->type;
        }
        case Operand::kType:
            break;
    }
    const Type* type = elem(operand.type);
    const Type* t = check_expr(x.args[i].value, type);
    if (is_error(t)) return nullptr;
    if (!coerce(x.args[i].value, type, ("for " + x.builtin->name).c_str())) return nullptr;
    return t;
}

// Types a standard function from its kind, expecting x.args to hold just the operands, in order
// and in a valid number. It returns the result type, void_ for a function without a value, or
// error_ once an error has been reported. The lambdas below are the operand tests handed to
// common_type.
const Type* Checker::type_builtin(Expr& x, const Builtin& b, const Type* expected) {
    using K = BuiltinKind;
    size_t n = x.args.size();
    auto numeric = [](const Type* t) { return is_numeric(t); };
    auto real = [](const Type* t) { return is_real_type(t); };
    auto elementary = [](const Type* t) { return t->is_scalar(); };
    // Covers what MAX, MIN and LIMIT can put in order: numbers, bit strings and times, but not
    // text. The canonical type is examined so that a named alias counts as the type behind it.
    auto ordered = [](const Type* t) {
        const Type* c = t->canonical();
        return is_numeric(t) ||
               (c->kind == Type::kElementary && (is_bit_string(c->elem) || is_time_like(c->elem)));
    };
    auto bits = [](const Type* t) { return is_bits(t); };
    auto bit_string = [](const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kElementary && is_bit_string(c->elem);
    };
    const Type* t = nullptr;
    switch (b.kind) {
        case K::kArithmetic:
            t = common_type(x, 0, n, expected, numeric, "numbers");
            // MOD shares the arithmetic rule and is narrowed afterwards, on the common type:
            // MOD(7, 2.5) becomes LREAL and is refused.
            if (t != nullptr && b.op == Op::kMod && !is_int_type(t)) {
                error(x.position, Diag::kModNeedsIntegers, t->name);
                return error_;
            }
            return t != nullptr ? t : error_;
        case K::kExpt: {
            // The result has the base's type and the exponent keeps its own, so the two are not
            // brought to a common type. An untyped base becomes the expected real type or else
            // LREAL, which lets EXPT(2, 3) pass; an INT variable as base is an error.
            const Type* base = check_expr(x.args[0].value, expected);
            if (is_error(base)) return error_;
            if (is_untyped(base)) {
                base =
                    expected != nullptr && is_real_type(expected) ? expected : elem(Elem::kLreal);
                coerce(x.args[0].value, base, "");
            }
            if (!is_real_type(base)) {
                error(x.args[0].value->position, Diag::kExptBase);
                return error_;
            }
            const Type* exponent = check_expr(x.args[1].value, nullptr);
            if (is_error(exponent)) return error_;
            if (!is_numeric(exponent)) {
                error(x.args[1].value->position, Diag::kExptExponent);
                return error_;
            }
            take_default_type(x.args[1].value);
            return base;
        }
        case K::kMove:
            t = common_type(x, 0, 1, expected, elementary, "an elementary value");
            return t != nullptr ? t : error_;
        case K::kAbs:
            t = common_type(x, 0, 1, expected, numeric, "a number");
            return t != nullptr ? t : error_;
        case K::kRealMath:
            t = common_type(x, 0, 1, expected, real, "REAL or LREAL");
            return t != nullptr ? t : error_;
        case K::kAtan2:
            t = common_type(x, 0, 2, expected, real, "REAL or LREAL");
            return t != nullptr ? t : error_;
        case K::kShift:
            t = common_type(x, 0, 1, expected, bit_string, "a bit string (BYTE to LWORD)");
            // N is checked even if the first operand failed, so both errors appear at once. It has
            // no part in the result type, which follows the shifted value alone.
            if (int_operand(x, 1, "N") == nullptr) return error_;
            return t != nullptr ? t : error_;
        case K::kLogic:
            t = common_type(x, 0, n, expected, bits, "BOOL or bit strings");
            return t != nullptr ? t : error_;
        case K::kNot:
            t = common_type(x, 0, 1, expected, bits, "BOOL or a bit string");
            return t != nullptr ? t : error_;
        case K::kSel: {
            // The selector G must be BOOL and stays out of the common type, which is formed from
            // operands 1 and 2 only.
            check_expr(x.args[0].value, elem(Elem::kBool));
            if (!coerce(x.args[0].value, elem(Elem::kBool), "as SEL's G")) return error_;
            t = common_type(x, 1, 3, expected, elementary, "elementary values");
            return t != nullptr ? t : error_;
        }
        case K::kMaxMin:
            t = common_type(x, 0, n, expected, ordered, "numbers, bit strings or times");
            return t != nullptr ? t : error_;
        case K::kLimit:
            t = common_type(x, 0, 3, expected, ordered, "numbers, bit strings or times");
            return t != nullptr ? t : error_;
        case K::kMux:
            if (int_operand(x, 0, "K") == nullptr) return error_;
            t = common_type(x, 1, n, expected, elementary, "elementary values");
            return t != nullptr ? t : error_;
        case K::kCompare:
            // The expected type is withheld because it describes the BOOL result and not the
            // operands; as a hint it could mislead the typing of literals.
            t = common_type(x, 0, n, nullptr, elementary, "elementary values");
            return t != nullptr ? elem(Elem::kBool) : error_;
        case K::kConcat:
            return type_text_builtin(x, b);
        case K::kFixed:
            if (text_builtin(b)) return type_text_builtin(x, b);
            for (size_t i = 0; i < b.operands.size(); ++i) {
                if (fixed_operand(x, i, b.operands[i]) == nullptr) return error_;
            }
            return b.generic_result ? integer_result(expected, b.result) : elem(b.result);
        case K::kSplit:
            if (fixed_operand(x, 0, b.operands[0]) == nullptr) return error_;
            // The parts are delivered through the named outputs, which check_builtin has already
            // checked and appends afterwards, so the call itself has no value.
            return void_;
        case K::kTrunc: {
            // A target of kBool marks the plain form, whose name fixes no target. That form takes
            // any real operand and yields the integer type the context expects, or DINT.
            if (b.to != Elem::kBool) {  // REAL_TRUNC_INT, ...
                const Type* from = elem(b.from);
                check_expr(x.args[0].value, from);
                if (!coerce(x.args[0].value, from, ("for " + b.name).c_str())) return error_;
                return elem(b.to);
            }
            t = common_type(x, 0, 1, nullptr, real, "REAL or LREAL");
            return t != nullptr ? integer_result(expected, Elem::kDint) : error_;
        }
        case K::kToType: {
            // The source type is taken from the argument instead of the function's name, so no
            // hint is passed and a literal falls back to its default type. A conversion to the
            // type it already has is accepted without asking conversion_supported.
            if (is_error(check_expr(x.args[0].value, nullptr))) return error_;
            take_default_type(x.args[0].value);
            const Type* from = x.args[0].value->type;
            const Type* c = from->canonical();
            if (c->kind != Type::kElementary) {
                error(x.args[0].value->position, Diag::kOperandKind, b.name, "an elementary value",
                      from->name);
                return error_;
            }
            if (c->elem != b.to && !conversion_supported(c->elem, b.to)) {
                error(x.position, Diag::kNoConversion,
                      std::string(elem_info(c->elem).name) + "_TO_" + elem_info(b.to).name);
                return error_;
            }
            return elem(b.to);
        }
        case K::kBound: {
            const Type* array = check_expr(x.args[0].value, nullptr);
            if (is_error(array)) return error_;
            const Type* c = array->canonical();
            if (c->kind != Type::kArray) {
                error(x.args[0].value->position, Diag::kBoundOfNonArray, b.name, array->name);
                return error_;
            }
            // An array of open length has its number of dimensions in `open`, otherwise the list
            // of ranges gives it. Dimensions count from 1: with two of them, 1 and 2 are accepted
            // while 0 and 3 are refused. The number must be a constant.
            size_t dims = c->open != 0 ? c->open : c->dims.size();
            check_expr(x.args[1].value, nullptr);
            Int dim = 0;
            if (!const_int(*x.args[1].value, dim) || dim < 1 || dim > static_cast<Int>(dims)) {
                error(x.args[1].value->position, Diag::kBoundDimension, b.name, dims);
                return error_;
            }
            // The dimension as the literal it is, which code generation reads.
            auto literal = std::make_unique<Expr>(ExprKind::kInteger, x.args[1].value->position);
            set_int(*literal, dim);
            literal->type = elem(Elem::kDint);
            x.args[1].value = std::move(literal);
            return elem(Elem::kDint);
        }
        case K::kAssertTrue:
        case K::kAssertEq:
        case K::kAssertNear:
        case K::kTestDone:
            return check_assertion(x, b);
        case K::kConvert: {
            // Here the name fixes both types, unlike in kToType. The argument is first converted
            // to the source type, so a SINT variable given to INT_TO_REAL is widened to INT before
            // the conversion.
            if (!conversion_supported(b.from, b.to)) {
                error(x.position, Diag::kNoConversion, b.name);
                return error_;
            }
            const Type* from = elem(b.from);
            check_expr(x.args[0].value, from);
            if (!coerce(x.args[0].value, from, ("for " + b.name).c_str())) return error_;
            return elem(b.to);
        }
    }
    return error_;
}

// Lets the context choose among integer types: with INT expected the result is INT, and with REAL
// or nothing expected it is `otherwise`. The expected type itself is returned, so a named alias is
// kept.
const Type* Checker::integer_result(const Type* expected, Elem otherwise) {
    if (expected != nullptr && !is_error(expected) && expected->is_elementary() &&
        is_integer(expected->canonical()->elem)) {
        return expected;
    }
    return elem(otherwise);
}

// Builds the parameter list shown in diagnostics, in the form "inputs: A, B, ...; outputs: Q",
// where the dots tell that more operands may follow.
std::string Checker::builtin_parameters(const Builtin& b) {
    std::string inputs;
    for (const std::string& p : b.params)
        inputs += (inputs.empty() ? "" : ", ") + p;
    if (b.extensible) inputs += ", ...";
    std::string list = inputs.empty() ? "" : "inputs: " + inputs;
    std::string outputs;
    for (const std::string& o : b.outputs)
        outputs += (outputs.empty() ? "" : ", ") + o;
    if (!outputs.empty()) list += "; outputs: " + outputs;
    return list.empty() ? "no parameters" : list;
}

// Builds the same kind of text for a user POU, with in-outs as a group of their own. Implicit
// variables are left out, since the user did not declare them, and empty groups are skipped.
std::string Checker::pou_parameters(const PouModel& pou, bool inputs_only) {
    std::string inputs, in_outs, outputs;
    auto add = [](std::string& to, const Variable* v) {
        if (!v->implicit) to += (to.empty() ? "" : ", ") + v->name;
    };
    for (const Variable* v : pou.inputs)
        add(inputs, v);
    for (const Variable* v : pou.in_outs) {
        if (!inputs_only) add(in_outs, v);
    }
    for (const Variable* v : pou.outputs) {
        if (!inputs_only) add(outputs, v);
    }
    std::string list;
    // The pairs point at the three strings instead of copying them, and their order sets the order
    // of the groups in the text.
    for (auto [what, names] : {std::pair<const char*, const std::string*>{"inputs", &inputs},
                               {"in-outs", &in_outs},
                               {"outputs", &outputs}}) {
        if (!names->empty()) list += (list.empty() ? "" : "; ") + std::string(what) + ": " + *names;
    }
    return list.empty() ? "no parameters" : list;
}

// Decides which pairs of elementary types have a conversion, whether named in full or through the
// TO_ form. The pairs have a direction, so a rule for one way does not imply the other. BOOL,
// integers, bit strings and reals convert freely among themselves.
bool Checker::conversion_supported(Elem from, Elem to) {
    auto plain = [](Elem e) {
        return e == Elem::kBool || is_integer(e) || is_bit_string(e) || is_real(e);
    };
    if (plain(from) && plain(to)) return true;
    if (long_conversion_supported(from, to)) return true;
    if (from == Elem::kTime && (is_integer(to) || is_real(to))) return true;
    if (to == Elem::kTime && (is_integer(from) || is_real(from))) return true;
    if (from == Elem::kDt && (to == Elem::kDate || to == Elem::kTod)) return true;
    if (from == Elem::kDate && to == Elem::kDt) return true;
    // Any type can be turned into text, but by the next rule text turns back only into BOOL,
    // integers, bit strings and reals.
    if (is_text(to)) return true;
    if (is_text(from) && plain(to)) return true;
    return false;
}

// Functions on a cycle of calls, found by one depth-first walk (iterative: the chains of
// calls may be long).
void Checker::check_recursion() {
    // A POU not yet in the map reads as 0, meaning not visited. The walk needs the complete
    // `calls` lists, so it must run after the bodies that fill them have been checked.
    std::map<const PouModel*, int> state;  // 1 on the walk's path, 2 done
    std::set<const PouModel*> reported;
    // Functions, methods and blocks' bodies: a call through a reference, VAR_IN_OUT, THIS or an
    // interface counts as a call of every implementation it may reach.
    std::vector<const PouModel*> roots;
    for (auto& pou : prog_.pous)
        roots.push_back(pou.get());
    roots.insert(roots.end(), prog_.methods.begin(), prog_.methods.end());
    for (const PouModel* root : roots) {
        if (state[root] != 0) continue;
        std::vector<std::pair<const PouModel*, size_t>> path{{root, 0}};
        state[root] = 1;
        while (!path.empty()) {
            auto& [f, next] = path.back();
            // `next` counts the callees already followed. Once they are used up the POU is done
            // and is not entered again from another root, so each call edge is followed once.
            if (next == f->calls.size()) {
                state[f] = 2;
                path.pop_back();
                continue;
            }
            // The counter is advanced before anything is pushed, because emplace_back may move the
            // path's elements and leave `f` and `next` dangling.
            const PouModel* g = f->calls[next++];
            if (state[g] == 1) {
                // The callee is still on the path, so the entries from it to the end form a cycle.
                // If the path is A, B, C and C calls B, `first` goes from 2 to 1, and B and C are
                // reported but not A. The search ends because state 1 is held only by entries on
                // the path.
                size_t first = path.size() - 1;
                while (path[first].first != g)
                    --first;
                for (size_t i = first; i < path.size(); ++i) {
                    const PouModel* on_cycle = path[i].first;
                    // A POU may lie on several cycles but gets one error, at its own declaration.
                    if (!reported.insert(on_cycle).second) continue;
                    // A function is said to be recursive outright. For methods and blocks the
                    // message says only that they may call themselves, because an edge can stand
                    // for one of several implementations reachable at run time.
                    if (on_cycle->kind == PouKind::kFunction) {
                        error(on_cycle->position, Diag::kRecursion, on_cycle->name);
                    } else if (on_cycle->kind == PouKind::kMethod) {
                        std::string owner = on_cycle->owner_block != nullptr
                                                ? on_cycle->owner_block->name + "."
                                                : "";
                        error(on_cycle->position, Diag::kMayCallItself,
                              on_cycle->property != nullptr ? "PROPERTY" : "METHOD",
                              owner + on_cycle->name);
                    } else {
                        error(on_cycle->position, Diag::kMayCallItself, "FUNCTION_BLOCK",
                              on_cycle->name);
                    }
                }
            } else if (state[g] == 0) {
                // Set together with the push and changed to 2 together with the pop, which keeps
                // state 1 equal to being on the path.
                state[g] = 1;
                path.emplace_back(g, 0);
            }
        }
    }
}

}  // namespace stc
