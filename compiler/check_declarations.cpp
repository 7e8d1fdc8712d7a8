// The checker's declarations: POUs, their variables and initial values.
#include "compiler/checker_internal.h"

namespace stc {

// Turns parsed POU declarations into the checker's models and checks the initial values written in
// them. A POU is first registered by name, with an instance type when it is no function, and
// declare_pou later fills its scope, result and parameter lists through add_variable. Each
// declaration's type and initial value are settled before its names enter the scope. Initial
// values are rewritten in place by check_initializer, which ends by asking is_constant whether a
// constant is left. Faults are reported and checking goes on, with error_ as the type that
// silences follow-up messages.
void Checker::collect_pous() {
    for (auto& decl : prog_.unit.pous) {
        if (decl->name.empty()) continue;
        auto pou = std::make_unique<PouModel>();
        pou->decl = decl.get();
        pou->kind = decl->kind;
        pou->name = decl->name;
        pou->position = decl->position;
        pou->library = decl->library;
        pou->exported = !decl->library || is_exported_library_block(decl->name);
        Elem e;
        // A second POU of the same name is only reported: its model is dropped at the continue, so
        // the name keeps meaning the first one.
        if (prog_.pou_by_name.count(decl->name) != 0) {
            const PouModel* first = prog_.pou_by_name[decl->name];
            bool tests = prog_.test_build && marked_test(*decl) && marked_test(*first->decl);
            error(decl->position, tests ? Diag::kTestDeclaredTwice : Diag::kDeclaredTwice,
                  decl->name);
            note(first->position, Diag::kFirstDeclaredHere);
            continue;
        }
        if (elementary_by_name(decl->name, e) || type_decls_.count(decl->name) != 0 ||
            prog_.interface_by_name.count(decl->name) != 0) {
            error(decl->position, Diag::kPouNamedLikeType, decl->name);
            continue;
        }
        const Builtin* builtin = find_builtin(decl->name);
        // Library POUs may share a builtin's name; others may not. A test-only builtin blocks the
        // name only in a test build, so an ordinary build can use it for a POU.
        if (!decl->library && builtin != nullptr && (!builtin->test_only || prog_.test_build)) {
            error(decl->position, Diag::kPouNamedLikeBuiltin, decl->name);
            continue;
        }
        if (reserved(decl->name)) {
            error(decl->position, Diag::kReservedName, decl->name);
            continue;
        }
        if (pou->kind != PouKind::kFunction) {
            Type* t = new_type(Type::kBlock, pou->name);
            t->pou = pou.get();
            pou->instance_type = t;
        }
        // The map takes the raw pointer before the next line moves the owner into prog_.pous;
        // after the move pou.get() would be null. The model itself stays where it is on the heap,
        // so the pointer remains good.
        prog_.pou_by_name[pou->name] = pou.get();
        prog_.pous.push_back(std::move(pou));
    }
}

// Puts a new variable into the POU's scope, or reports a duplicate or reserved name and returns
// null, leaving the scope as it was. The POU owns the variable through a unique_ptr, so the
// pointers kept in scope and in the parameter lists survive growth of the vector. The caller fills
// in type, section and storage.
Variable* Checker::add_variable(PouModel& pou, const std::string& name, Position where) {
    if (pou.scope.count(name) != 0) {
        error(where, Diag::kDeclaredTwice, name);
        note(pou.scope[name]->position, Diag::kFirstDeclaredHere);
        return nullptr;
    }
    if (reserved(name)) {
        error(where, Diag::kReservedName, name);
        return nullptr;
    }
    pou.variables.push_back(std::make_unique<Variable>());
    Variable* v = pou.variables.back().get();
    v->name = name;
    v->position = where;
    v->owner = &pou;
    pou.scope[name] = v;
    return v;
}

// Declares the implicit names first (EN and ENO, the result, a setter's value), then the sections
// in written order. A section's variable that reuses one of the names is therefore the one
// reported as the duplicate.
void Checker::declare_pou(PouModel& pou) {
    const PouDecl& decl = *pou.decl;
    pou_ = &pou;  // initial values name the POU's variables (to be told they are none)
    bool is_fb = pou.kind == PouKind::kFunctionBlock;
    bool is_method = pou.kind == PouKind::kMethod;
    bool is_fn = pou.kind == PouKind::kFunction || is_method;  // runs on the stack
    if (is_fb && pou.base != nullptr) {
        inherit(pou);  // EN and ENO too
    } else if (is_fb) {
        for (const char* name : {"EN", "ENO"}) {
            Variable* v = add_variable(pou, name, decl.position);
            v->implicit = true;
            v->type = elem(Elem::kBool);
            // For "EN" name[2] is the terminating zero, so only "ENO" becomes an output.
            v->section = name[2] == 'O' ? SectionKind::kOutput : SectionKind::kInput;
            (name[2] == 'O' ? pou.outputs : pou.inputs).push_back(v);
        }
    }
    if (is_fn) {
        if (pou.property != nullptr) {
            pou.result = pou.setter ? void_ : pou.property->type;
        } else {
            pou.result = decl.result ? resolve_type_expr(*decl.result, false) : void_;
        }
        if (pou.result != void_ && !is_error(pou.result) && holds_block(pou.result)) {
            error(decl.result ? decl.result->position : decl.position, Diag::kInstanceNotHere);
            // With error_ as its result the function still gets a result variable below, so
            // assignments to its name do not raise a second message.
            pou.result = error_;
        }
        // A method's result comes back through its table's slot, as a value (no temporary that
        // an array or structure result fills, as a function's has).
        if (is_method && pou.result != void_ && !is_error(pou.result) && !pou.result->is_scalar() &&
            !pou.result->is_pointer_like()) {
            error(decl.result ? decl.result->position : decl.position,
                  Diag::kMethodResultNotElementary, pou.result->name);
            pou.result = error_;
        }
        if (decl.result) refuse_reference(pou.result, decl.result->position);
        // The result is an ordinary local under the function's own name, which is how the body
        // assigns it.
        if (pou.result != void_) {
            Variable* v = add_variable(pou, pou.name, decl.position);
            v->type = pou.result;
            v->storage = Storage::kLocal;
            pou.result_variable = v;
        }
        // A setter's result is void_, so no result variable was made above and the POU's name is
        // still free for this input.
        if (pou.setter) {  // the value given to a property's SET, by the property's name
            Variable* v = add_variable(pou, pou.name, decl.position);
            v->type = pou.property->type;
            v->section = SectionKind::kInput;
            v->storage = Storage::kLocal;
            pou.inputs.push_back(v);
            params_in_order_[&pou].push_back(v);
        }
    }
    for (const VarSection& section : decl.sections) {
        // Methods also count as is_fn, so is_method has to be asked first to get the right
        // wording.
        const char* where = is_method ? "a METHOD"
                            : is_fn   ? "a FUNCTION"
                            : is_fb   ? "a FUNCTION_BLOCK"
                                      : "a PROGRAM";
        bool allowed = true;
        switch (section.kind) {
            case SectionKind::kGlobal:
                allowed = false;
                break;
            case SectionKind::kExternal:
                allowed = !is_fn;
                break;
            case SectionKind::kInOut:
                allowed = pou.kind != PouKind::kProgram;
                break;
            default:
                break;
        }
        if (!allowed) {
            error(section.position, Diag::kSectionNotAllowed, section_name(section.kind), where);
            // The whole section is skipped, so none of its names are declared. The two checks that
            // follow only report, and their sections are still declared.
            continue;
        }
        if (section.retention != Retention::kDefault &&
            (is_fn || section.kind == SectionKind::kTemp || section.kind == SectionKind::kInOut ||
             section.kind == SectionKind::kExternal)) {
            error(section.position, Diag::kRetentionNotHere);
        }
        if (section.constant && section.kind != SectionKind::kVar &&
            section.kind != SectionKind::kExternal) {
            error(section.position, Diag::kConstantNotHere);
        }
        for (const VarDecl& vd : section.decls) {
            // Instances live in the records of programs and blocks (VAR, in structures and
            // arrays too); a VAR_IN_OUT refers to one, as does a VAR_INPUT of a block type.
            bool instances = !is_fn && section.kind != SectionKind::kTemp &&
                             section.kind != SectionKind::kInput &&
                             section.kind != SectionKind::kOutput &&
                             section.kind != SectionKind::kInOut;
            bool block_input = section.kind == SectionKind::kInput && pou.kind != PouKind::kProgram;
            // Set anew for each declaration and before the type is resolved, so that permission
            // given to a VAR_IN_OUT does not carry over to the next section.
            open_array_allowed_ = section.kind == SectionKind::kInOut;
            const Type* type = resolve_type_expr(
                *vd.type, instances || section.kind == SectionKind::kInOut || block_input);
            // The type was resolved with instances permitted for a block input, so the narrower
            // rule is applied here: a VAR_INPUT may be of a block type itself, but not an array or
            // structure that holds a block.
            if (!is_error(type) && !instances && section.kind != SectionKind::kInOut &&
                holds_block(type) && !(block_input && type->canonical()->kind == Type::kBlock)) {
                error(vd.type->position, Diag::kInstanceNotHere);
                type = error_;
            }
            check_declared_reference(section, vd, type);
            if (vd.init) {
                if (section.kind == SectionKind::kInOut || section.kind == SectionKind::kExternal) {
                    error(vd.init->position, Diag::kNoInitialValueHere, section_name(section.kind));
                } else {
                    // Checked once per declaration, not per name: in "a, b : INT := 5" both
                    // variables point to the same initializer, which this call rewrites in place.
                    check_initializer(*vd.init, type);
                }
            }
            // A PROGRAM's VAR may be located; elsewhere the place is named.
            const char* not_located = nullptr;
            if (!vd.location.empty() &&
                (pou.kind != PouKind::kProgram || section.kind != SectionKind::kVar)) {
                not_located = pou.kind != PouKind::kProgram ? where : section_name(section.kind);
                refuse_location(vd, not_located);
            }
            std::vector<Variable*> declared;
            for (const DeclName& n : vd.names) {
                if (is_fb && (n.name == "EN" || n.name == "ENO")) {
                    error(n.position, Diag::kEnEnoDeclared);
                    continue;
                }
                Variable* v = add_variable(pou, n.name, n.position);
                if (v == nullptr) continue;
                // Only names that were really added are collected, so locate is not handed the
                // duplicates and reserved names refused above.
                declared.push_back(v);
                v->section = section.kind;
                v->retention = section.retention;
                v->constant = section.constant;
                v->type = type;
                v->init = vd.init.get();
                v->comment = vd.comment;
                if (section.kind != SectionKind::kInOut && section.kind != SectionKind::kExternal) {
                    check_instantiable(type, n.position);
                }
                switch (section.kind) {
                    case SectionKind::kTemp:
                        v->storage = Storage::kLocal;
                        break;
                    case SectionKind::kExternal:
                        v->storage = Storage::kExternal;
                        // Only an external that bind_to_list did not bind is left in
                        // pou.externals.
                        if (!bind_to_list(*v)) pou.externals.push_back(v);
                        break;
                    case SectionKind::kInOut:
                        v->storage = Storage::kInOut;
                        pou.in_outs.push_back(v);
                        break;
                    case SectionKind::kInput:
                        v->storage = is_fn ? Storage::kLocal : Storage::kMember;
                        // A block given as an input: a reference to the caller's instance.
                        if (!is_error(type) && type->canonical()->kind == Type::kBlock)
                            v->storage = Storage::kInOut;
                        pou.inputs.push_back(v);
                        break;
                    case SectionKind::kOutput:
                        v->storage = is_fn ? Storage::kOutputParam : Storage::kMember;
                        pou.outputs.push_back(v);
                        break;
                    default:
                        v->storage = is_fn ? Storage::kLocal : Storage::kMember;
                }
                // pou.inputs, outputs and in_outs are split by section; this list keeps the order
                // across them. With VAR_OUTPUT q before VAR_INPUT a it holds q, a. The implicit EN
                // and ENO made above are not put in it.
                if (section.kind == SectionKind::kInput || section.kind == SectionKind::kOutput ||
                    section.kind == SectionKind::kInOut) {
                    params_in_order_[&pou].push_back(v);
                }
                if (is_fn && section.kind == SectionKind::kOutput && !is_error(type) &&
                    !type->is_scalar()) {
                    error(n.position, Diag::kFunctionOutputNotElementary);
                }
            }
            if (!vd.location.empty() && not_located == nullptr) locate(vd, declared);
        }
    }
}

const char* Checker::section_name(SectionKind k) {
    switch (k) {
        case SectionKind::kVar:
            return "VAR";
        case SectionKind::kInput:
            return "VAR_INPUT";
        case SectionKind::kOutput:
            return "VAR_OUTPUT";
        case SectionKind::kInOut:
            return "VAR_IN_OUT";
        case SectionKind::kTemp:
            return "VAR_TEMP";
        case SectionKind::kExternal:
            return "VAR_EXTERNAL";
        case SectionKind::kGlobal:
            return "VAR_GLOBAL";
    }
    return "VAR";
}

// Checks an initial value against its type, descending through array items and structure fields
// until it reaches expressions. The tree is changed on the way: literals take their type,
// conversions are inserted and named constants are replaced by their values.
void Checker::check_initializer(Initializer& init, const Type* type) {
    if (is_error(type) || check_pointer_initializer(init, type)) return;
    const Type* t = type->canonical();
    switch (init.kind) {
        case Initializer::kExpr: {
            if (!type->is_scalar()) {
                error(init.position, t->kind == Type::kArray ? Diag::kArrayInitialValue
                                                             : Diag::kStructInitialValue);
                return;
            }
            // The order matters. check_expr binds names to variables and types, which
            // substitute_constants needs, and the substitution must come before is_constant, which
            // refuses names. For a constant N : INT := 5, the value in "m : DINT := N" becomes a
            // conversion of N to DINT, then a conversion of the literal 5, and passes.
            check_expr(init.expr, type);
            bool coerced = coerce(init.expr, type, "as an initial value");
            substitute_constants(init.expr);
            if (coerced) check_range(*init.expr, type);
            // An expression of error type has been reported already and gets no second message.
            if (!is_error(init.expr->type) && !is_constant(*init.expr)) {
                error(init.expr->position, Diag::kInitialValueNotConstant);
            }
            return;
        }
        case Initializer::kArray: {
            if (t->kind != Type::kArray) {
                error(init.position, Diag::kListNotForArray, type->name);
                return;
            }
            // Counts elements, not items: for ARRAY[1..5] the list [3(0), 1, 2] gives 3 + 1 + 1 =
            // 5 and fits, and one more value makes 6. A list that is too short is accepted.
            uint64_t total = 0;
            for (ArrayItem& item : init.items) {
                uint64_t n = 1;
                if (item.repeat) {
                    Int r = int_of(*item.repeat);
                    if (r < 1 || r > static_cast<Int>(kMaxArrayElements)) {
                        error(item.position, Diag::kRepetitionCount);
                        // An item with a bad count adds nothing to the total, and its value is not
                        // checked.
                        continue;
                    }
                    n = static_cast<uint64_t>(r);
                }
                if (item.value) check_initializer(*item.value, t->element);
                total += n;
                // Stopping at the first excess keeps the total small, as a single count is at most
                // kMaxArrayElements, and leaves the one message to the test after the loop.
                if (total > t->count()) break;
            }
            if (total > t->count()) {
                error(init.position, Diag::kTooManyInitialValues, t->count(), type->name);
            }
            return;
        }
        case Initializer::kStruct: {
            if (t->kind == Type::kStruct) {
                std::set<std::string> given;
                for (FieldInit& f : init.fields) {
                    const Field* field = nullptr;
                    for (const Field& candidate : t->fields) {
                        if (candidate.name == f.name) field = &candidate;
                    }
                    if (field == nullptr) {
                        error(f.position, Diag::kNoSuchMember, type->name, f.name);
                        continue;
                    }
                    if (!given.insert(f.name).second) {
                        // A repeated member is reported, but its second value is still checked
                        // below for faults of its own.
                        error(f.position, Diag::kMemberGivenTwice, f.name);
                    }
                    check_initializer(*f.value, field->type);
                }
                return;
            }
            if (t->kind == Type::kBlock) {
                std::set<std::string> given;
                for (FieldInit& f : init.fields) {
                    // The block's scope must already hold its inputs, so its POU has to be
                    // declared before an initializer for it is checked. Only plain inputs qualify:
                    // the implicit EN does not, nor does an input of a block type, which is a
                    // reference (kInOut) with no value to give.
                    auto it = t->pou->scope.find(f.name);
                    if (it == t->pou->scope.end() || it->second->section != SectionKind::kInput ||
                        it->second->implicit || it->second->storage == Storage::kInOut) {
                        error(f.position, Diag::kNotAnInput, f.name, type->name,
                              pou_parameters(*t->pou, true));
                        continue;
                    }
                    if (!given.insert(f.name).second) {
                        error(f.position, Diag::kInputGivenTwice, f.name);
                    }
                    check_initializer(*f.value, it->second->type);
                }
                return;
            }
            error(init.position, Diag::kListNotForStruct, type->name);
            return;
        }
    }
}

// Judges only the shape of the tree and computes nothing. Names count as not constant, even those
// of constants, so callers substitute them first; substitute_constants in turn asks this of a
// constant's value before putting it in place of the name.
bool Checker::is_constant(const Expr& e) {
    switch (e.kind) {
        case ExprKind::kInteger:
        case ExprKind::kReal:
        case ExprKind::kBool:
        case ExprKind::kString:
        case ExprKind::kTime:
        case ExprKind::kEnumValue:
            return true;
        case ExprKind::kUnary:
        case ExprKind::kConvert:
            return is_constant(*e.left);
        case ExprKind::kBinary:
            return is_constant(*e.left) && is_constant(*e.right);
        case ExprKind::kCall:
            // Of the calls only conversion builtins are let through, and only when each argument
            // is present and itself constant.
            if (e.builtin == nullptr || e.builtin->kind != BuiltinKind::kConvert) return false;
            for (const Argument& a : e.args) {
                if (!a.value || !is_constant(*a.value)) return false;
            }
            return true;
        default:
            return false;
    }
}

}  // namespace stc
