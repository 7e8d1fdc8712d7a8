// The checker's statements: bodies, conditions, CASE and FOR, what may be assigned.
#include "compiler/checker_internal.h"

namespace stc {

// Sets up the state that belongs to one body: the current POU, the loop depth and the FOR control
// variables. pou_ is null again afterwards, so it points to a POU only during the walk.
void Checker::check_body(PouModel& pou) {
    pou_ = &pou;
    loop_depth_ = 0;
    for_controls_.clear();
    // Checking rewrites the tree, for example by inserting conversions and dereferences, so the
    // body has to be writable although decl gives it as const.
    check_statements(const_cast<Body&>(pou.decl->body));
    pou_ = nullptr;
}

// Stops as soon as the diagnostics are full, which also ends the enclosing lists one after
// another. Null statements are skipped.
void Checker::check_statements(Body& body) {
    for (StmtPtr& s : body) {
        if (diag_.full()) return;
        if (s) check_statement(*s);
    }
}

// The condition must come out as BOOL by itself: nothing is coerced, so an integer condition is an
// error.
void Checker::check_condition(ExprPtr& e, const char* what) {
    const Type* t = check_expr(e, elem(Elem::kBool));
    if (is_error(t)) return;
    if (!t->is_elem(Elem::kBool)) {
        error(e->position, Diag::kConditionNotBool, what, name_of(t));
    }
}

void Checker::check_statement(Stmt& s) {
    switch (s.kind) {
        case StmtKind::kAssign:
            check_assignment(s.as<AssignStmt>());
            return;
        case StmtKind::kCall: {
            CallStmt& call = s.as<CallStmt>();
            check_call(call.call, nullptr, true);
            take_default_type(call.call);
            return;
        }
        case StmtKind::kIf: {
            IfStmt& if_stmt = s.as<IfStmt>();
            for (Branch& b : if_stmt.branches) {
                check_condition(b.condition, "IF");
                check_statements(b.body);
            }
            check_statements(if_stmt.else_body);
            return;
        }
        case StmtKind::kCase:
            check_case(s.as<CaseStmt>());
            return;
        case StmtKind::kFor:
            check_for(s.as<ForStmt>());
            return;
        case StmtKind::kWhile: {
            WhileStmt& loop = s.as<WhileStmt>();
            check_condition(loop.condition, "WHILE");
            ++loop_depth_;
            check_statements(loop.body);
            --loop_depth_;
            return;
        }
        case StmtKind::kRepeat: {
            // The body comes before the condition, as in the source, so messages appear in reading
            // order. Only the body counts as inside the loop.
            RepeatStmt& loop = s.as<RepeatStmt>();
            ++loop_depth_;
            check_statements(loop.body);
            --loop_depth_;
            if (loop.condition) check_condition(loop.condition, "UNTIL");
            return;
        }
        case StmtKind::kExit:
        case StmtKind::kContinue:
            // IF and CASE do not change loop_depth_, so an EXIT inside a CASE inside a loop is
            // accepted and belongs to that loop.
            if (loop_depth_ == 0) {
                error(s.position, Diag::kOutsideLoop,
                      s.kind == StmtKind::kExit ? "EXIT" : "CONTINUE");
            }
            return;
        case StmtKind::kReturn:
        case StmtKind::kEmpty:
            return;
    }
}

// REF= and property writes are taken out first, since each has its own rules. For the rest the
// target is checked before the value, because its type is what the value is checked against.
void Checker::check_assignment(AssignStmt& s) {
    if (s.bind) {
        check_bind(s);
        return;
    }
    if (check_property_write(s)) return;
    // A target that already has a type at this point is not checked a second time, since checking
    // can rewrite an expression.
    const Type* target = s.target->type != nullptr ? s.target->type : check_expr(s.target, nullptr);
    if (is_error(target)) {
        check_expr(s.value, nullptr);
        return;
    }
    check_lvalue(*s.target, "assign to");
    if (target->canonical()->kind == Type::kBlock) {
        error(s.target->position, Diag::kInstanceAssigned);
        return;
    }
    // An instance cannot be copied, and neither can a type that contains one, so both this test
    // and the one above return before the value is looked at.
    if (holds_block(target)) {
        error(s.target->position, Diag::kHoldsBlocksAssigned, target->name);
        return;
    }
    const Type* value = check_expr(s.value, target);
    if (is_open_array(target) || (!is_error(value) && is_open_array(value))) {
        error(s.position, Diag::kOpenArrayWhole);
        return;
    }
    // The range is checked only after a successful coerce, when the value has the target's type.
    if (coerce(s.value, target, "to assign")) check_range(*s.value, target);
}

// Collects the labels of all branches as intervals and looks for overlaps once at the end. A bad
// selector turns off the label comparison, but the branch bodies are still checked.
void Checker::check_case(CaseStmt& s) {
    check_expr(s.selector, nullptr);
    take_default_type(s.selector);
    const Type* sel = s.selector->type;
    bool ok = !is_error(sel);
    if (ok && !is_int_type(sel) && sel->canonical()->kind != Type::kEnum) {
        error(s.selector->position, Diag::kCaseSelector, name_of(sel));
        ok = false;
    }
    // Both ends are included; a single label 5 is stored as 5..5.
    struct Interval {
        Int low, high;
        Position at;
    };
    std::vector<Interval> seen;
    for (CaseBranch& branch : s.cases) {
        for (CaseLabel& label : branch.labels) {
            Int low = 0, high = 0;
            bool good = ok && case_value(label.low, sel, low);
            if (label.high) {
                // case_value stands before good in the condition so that the upper bound is
                // checked even when the lower one has failed.
                good = case_value(label.high, sel, high) && good;
                if (good && high < low) {
                    error(label.position, Diag::kEmptyCaseRange);
                    good = false;
                }
            } else {
                high = low;
            }
            if (good) seen.push_back({low, high, label.position});
        }
        check_statements(branch.body);
    }
    std::sort(seen.begin(), seen.end(),
              [](const Interval& a, const Interval& b) { return a.low < b.low; });
    for (size_t i = 1; i < seen.size(); ++i) {
        // After sorting by low, any overlap shows between some pair of neighbours, so one pass is
        // enough. With 1..10 and 5, the test is 5 <= 10 and label 5 is reported. The label blamed
        // is the later in sorted order, not necessarily in the source.
        if (seen[i].low <= seen[i - 1].high) {
            error(seen[i].at, Diag::kCaseLabelTaken, int_text(seen[i].low));
            note(seen[i - 1].at, Diag::kByThisLabel);
        }
    }
    check_statements(s.else_body);
}

// Finds the constant behind a label and returns false after reporting a mistake. It coerces first,
// so the value is read in the selector's type, then takes an enumeration value, an integer literal
// or a constant that can be folded.
bool Checker::case_value(ExprPtr& e, const Type* selector, Int& out) {
    const Type* t = check_expr(e, selector);
    if (is_error(t)) return false;
    if (!coerce(e, selector, "as a case label")) return false;
    if (e->kind == ExprKind::kEnumValue) {
        out = e->enum_value;
        return true;
    }
    if (e->kind == ExprKind::kInteger) {
        out = int_of(*e);
        return true;
    }
    if (fold_to_literal(e, selector, out)) return true;  // named constants
    error(e->position, Diag::kCaseLabelNotConstant);
    return false;
}

// Start, end and step are checked and coerced to the control variable's type. If the control
// variable is wrong they are still checked, only without an expected type, and so is the body.
void Checker::check_for(ForStmt& s) {
    const Type* control = check_expr(s.control, nullptr);
    const Variable* v = s.control->variable;
    bool ok = !is_error(control);
    if (ok && (v == nullptr || !is_int_type(control))) {
        error(s.control->position, Diag::kForControl);
        ok = false;
    }
    // Has to run before this loop's own variable is pushed below, or the variable would be refused
    // as its own control. An inner FOR i within a FOR i is refused here, because the outer loop
    // has already pushed i.
    if (ok) check_lvalue(*s.control, "count with");
    const Type* t = ok ? control : nullptr;
    check_expr(s.start, t);
    check_expr(s.end, t);
    if (s.step) check_expr(s.step, t);
    if (ok) {
        if (coerce(s.start, t, "as the start value")) check_range(*s.start, t);
        coerce(s.end, t, "as the end value");
        if (s.step) {
            coerce(s.step, t, "as the step");
            // Only a literal step can be judged here; a step that is computed is not compared with
            // zero.
            if (s.step->kind == ExprKind::kInteger && int_of(*s.step) == 0) {
                error(s.step->position, Diag::kForStepZero);
            }
        }
    }
    ++loop_depth_;
    // The variable is protected for the length of the body only. The pop has the same condition as
    // the push, which keeps the stack in step with the nesting.
    if (v != nullptr) for_controls_.push_back(v);
    check_statements(s.body);
    if (v != nullptr) for_controls_.pop_back();
    --loop_depth_;
}

// Walks from the whole expression down to the variable or dereference it starts from, then applies
// that root's rules. On the way it remembers the outermost member taken from a block instance,
// since an output may be written only by its own block. It reports by error() alone and returns
// nothing.
void Checker::check_lvalue(const Expr& e, const char* what) {
    const Expr* root = &e;
    bool through_member_of_block = false;
    const Variable* member = nullptr;
    // For fb.out[2] the index leads to the member out, whose object fb is a block, so member
    // becomes out and the root is fb. For a.b.q, member is set to q first and b does not replace
    // it.
    while (root->kind == ExprKind::kMember || root->kind == ExprKind::kIndex ||
           root->kind == ExprKind::kPartial) {
        if (root->property != nullptr) break;  // a property is written by assigning it only
        const Expr* object = root->left.get();
        // THIS^.q and SUPER^.q are the block's own variables, so they do not count as reached from
        // outside.
        bool own = object->kind == ExprKind::kDeref && (object->left->kind == ExprKind::kThis ||
                                                        object->left->kind == ExprKind::kSuper);
        if (root->kind == ExprKind::kMember && object->type != nullptr &&
            object->type->canonical()->kind == Type::kBlock && member == nullptr && !own) {
            through_member_of_block = true;
            member = root->variable;
        }
        root = object;
    }
    if (root->kind == ExprKind::kDeref && root->property == nullptr) {
        // What a reference names (a REFERENCE TO's too): assignable as any variable is.
        if (through_member_of_block && member != nullptr &&
            member->section == SectionKind::kOutput) {
            // p^.q is refused like fb.q when q is an output. The tests below, on the root variable
            // itself, do not apply to a dereference.
            error(e.position, Diag::kAssignOutputFromOutside, what, member->name);
        }
        return;
    }
    if (root->kind != ExprKind::kName || root->variable == nullptr) {
        error(e.position, Diag::kNotAssignable, what);
        return;
    }
    const Variable* v = root->variable;
    // An input with in-out storage names the caller's variable, so assigning it would change
    // something the caller passed only to be read.
    if (v->section == SectionKind::kInput && v->storage == Storage::kInOut) {
        error(e.position, Diag::kReadOnlyBlockInput, what, v->name);
        return;
    }
    // A function may assign its scalar inputs, but not an array or structure passed as one.
    if (v->owner != nullptr && v->owner->kind == PouKind::kFunction &&
        v->section == SectionKind::kInput && !v->type->is_scalar()) {
        error(e.position, Diag::kReadOnlyInput, what, v->name);
        return;
    }
    if (v->constant) {
        error(e.position, Diag::kAssignConstant, what, v->name);
        return;
    }
    // Covers the control variables of all the enclosing loops, not just the innermost.
    for (const Variable* control : for_controls_) {
        if (control == v) {  // the variable itself or a bit of it: it is a scalar
            error(e.position, Diag::kAssignForControl, v->name);
            return;
        }
    }
    if (through_member_of_block && member != nullptr && member->section == SectionKind::kOutput) {
        error(e.position, Diag::kAssignOutputFromOutside, what, member->name);
    }
}

}  // namespace stc
