// The checker's parts: the class that checks a program, shared by its files, each a section of
// the checks (as go/types keeps one file per part):
//
//   checker.cpp             the order of the passes
//   check_types.cpp         named types, type expressions, constants of declarations; the sizes
//                           of types in variable-table entries and the order of the records
//   check_declarations.cpp  POUs, their variables and their initial values
//   check_expressions.cpp   expressions, the implicit conversions and the folding of literals
//   check_calls.cpp         calls of blocks, functions and the standard functions; recursion
//   check_statements.cpp    bodies, statements and what may be assigned
//   check_blocks.cpp        blocks in structures and as parameters
//   check_texts.cpp         texts, characters, the long times
//   check_configuration.cpp the configuration: resources, tasks, instances, globals, timing
//   check_globals.cpp       global variable lists, and globals reached without VAR_EXTERNAL
//   check_constants.cpp     named constants where a value is needed at compile time
//   check_tests.cpp         the tests of a test build and their assertions
//   check_objects.cpp       interfaces, methods, properties, EXTENDS and IMPLEMENTS, THIS and
//                           SUPER, calls of methods
//   check_references.cpp    REF_TO, POINTER TO, REFERENCE TO, NULL, REF(), ADR(), '^'
//   check_located.cpp       located variables: where they stand, their addresses and types
//
// Private to the checker: the rest of the compiler sees check() (checker.h) and the model it
// fills. What only a pass needs while it runs (the types being sized, the blocks being visited)
// lives here, not in the model.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/checker.h"
#include "compiler/library.h"
#include "compiler/parser.h"

namespace stc {

using Int = __int128;
constexpr Int kUntypedMax = static_cast<Int>(UINT64_MAX);
// Arrays of more elements than this are refused before anything is sized by them.
constexpr uint64_t kMaxArrayElements = uint64_t{1} << 24;
constexpr uint64_t kSizeCap = uint64_t{1} << 40;  // saturation of the leaf counts
// Chains of types and blocks deeper than this are refused (the checks recurse along them).
constexpr size_t kMaxTypeNesting = 500;
// A line of EXTENDS (of blocks or interfaces) at most this long: the generated code nests its
// tables as deep.
constexpr size_t kMaxHeritageDepth = 64;
// A task's PRIORITY: 0 (first) to this.
constexpr int64_t kMaxPriority = 1000000;
// The temporaries of one POU (VAR_TEMP, a function's variables) live on the PLC thread's stack.
constexpr uint64_t kMaxTemporaryCells = 16384;

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > kSizeCap / a) return kSizeCap;
    return std::min(a * b, kSizeCap);
}
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
    return std::min(a + b, kSizeCap);
}

inline Int int_of(const Expr& e) {
    Int v = static_cast<Int>(e.int_value);
    return e.op == Op::kNeg ? -v : v;
}
inline void set_int(Expr& e, Int v) {
    e.kind = ExprKind::kInteger;
    e.op = v < 0 ? Op::kNeg : Op::kNone;
    e.int_value = static_cast<uint64_t>(v < 0 ? -v : v);
}
inline double real_of(const Expr& e) {
    if (e.kind == ExprKind::kInteger) return static_cast<double>(int_of(e));
    return e.op == Op::kNeg ? -e.real_value : e.real_value;
}
inline void set_real(Expr& e, double v) {
    e.kind = ExprKind::kReal;
    e.op = Op::kNone;
    e.real_value = v;
}

// A real value accepted as a REAL (fits_real): beyond the largest REAL only by rounding, so the
// largest REAL itself, which is what it rounds to.
inline double as_real(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return v;
}

inline std::string int_text(Int v) {
    bool negative = v < 0;
    unsigned __int128 m =
        negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits += static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

inline bool fits(Int v, Elem e) {
    const ElemInfo& info = elem_info(e);
    if (is_real(e)) return true;
    if (!is_integer(e) && !is_bit_string(e)) return false;
    if (info.is_signed) {
        Int max = (static_cast<Int>(1) << (info.bits - 1)) - 1;
        return v >= -max - 1 && v <= max;
    }
    Int max = (static_cast<Int>(1) << info.bits) - 1;
    return v >= 0 && v <= max;
}

inline const char* op_text(Op op) {
    switch (op) {
        case Op::kNeg:
            return "-";
        case Op::kPlus:
            return "+";
        case Op::kNot:
            return "NOT";
        case Op::kPower:
            return "**";
        case Op::kMul:
            return "*";
        case Op::kDiv:
            return "/";
        case Op::kMod:
            return "MOD";
        case Op::kAdd:
            return "+";
        case Op::kSub:
            return "-";
        case Op::kLt:
            return "<";
        case Op::kLe:
            return "<=";
        case Op::kGt:
            return ">";
        case Op::kGe:
            return ">=";
        case Op::kEq:
            return "=";
        case Op::kNe:
            return "<>";
        case Op::kAnd:
            return "AND";
        case Op::kXor:
            return "XOR";
        case Op::kOr:
            return "OR";
        case Op::kAndThen:
            return "AND_THEN";
        case Op::kOrElse:
            return "OR_ELSE";
        default:
            return "?";
    }
}

inline bool is_comparison(Op op) {
    return op == Op::kLt || op == Op::kLe || op == Op::kGt || op == Op::kGe || op == Op::kEq ||
           op == Op::kNe;
}

// The declared length limit of a STRING type (STRING[n]), 126 without one.
inline uint32_t string_limit(const Type* t) {
    return t == nullptr ? 126 : t->string_capacity();
}

class Checker {
  public:
    Checker(Program& program, Diagnostics& diagnostics) : prog_(program), diag_(diagnostics) {}
    bool run();  // checker.cpp

  private:
    // ---- Types (check_types.cpp) --------------------------------------------------------------

    Type* new_type(Type::Kind kind, std::string name);
    void make_builtin_types();
    const Type* elem(Elem e) const { return prog_.elementary[static_cast<int>(e)]; }
    static bool is_error(const Type* t) {
        return t == nullptr || t->canonical()->kind == Type::kError;
    }
    static bool is_untyped(const Type* t) {
        return t != nullptr && (t->kind == Type::kAnyInt || t->kind == Type::kAnyReal);
    }
    static bool is_numeric(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kAnyInt || c->kind == Type::kAnyReal ||
               (c->kind == Type::kElementary && (is_integer(c->elem) || is_real(c->elem)));
    }
    static bool is_bits(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kElementary && (c->elem == Elem::kBool || is_bit_string(c->elem));
    }
    static bool is_int_type(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kAnyInt || (c->kind == Type::kElementary && is_integer(c->elem));
    }
    static bool is_open_array(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kArray && c->open != 0;
    }
    static bool is_real_type(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kElementary && is_real(c->elem);
    }
    static std::string name_of(const Type* t) { return t == nullptr ? "?" : t->name; }
    // Structural identity: named types by address, arrays by bounds and element.
    static bool same_type(const Type* a, const Type* b);
    void collect_types();
    const Type* resolve_named_type(const std::string& name, Position where);
    const Type* resolve_enum(const std::string& name, const TypeExpr& type_expr);
    void check_initializer_of(Initializer& init, const Type* type);
    const Type* resolve_subrange(const TypeExpr& type_expr);
    const Type* resolve_open_array(const TypeExpr& type_expr, bool allow_blocks, bool allowed);
    static bool takes_reference(const Type* param, const Type* arg);
    static bool same_ranges(const Type* a, const Type* b);
    void check_range(const Expr& e, const Type* to);
    // A constant integer: literals, named constants, signs, + - * / MOD of constants
    // (check_constants.cpp).
    bool const_int(const Expr& e, Int& out);
    const Type* resolve_type_expr(const TypeExpr& type_expr, bool allow_blocks);
    // Leaves (variable-table entries) of every type, and function blocks that contain themselves.
    uint64_t leaves_of(const Type* type, Position where);
    uint64_t leaves_below(const Type* t, Position where);
    uint32_t python_count(const Type* type);
    void size_blocks();
    // Blocks and structures each after those it holds, for the order of their C++ records.
    void order_blocks();

    // ---- Declarations (check_declarations.cpp) ------------------------------------------------

    void collect_pous();
    static bool reserved(const std::string& name) {
        return name == "PLC_EXPORT" || name == "PLC_DEFINE_DEBUG_BUFFER" ||
               name == "PLC_DEFINE_PYTHON_EVAL_SLOTS" || name == "PLC_DEFINE_VARIABLE_LIST" ||
               name == "PLC_DEFINE_STRING_CAPACITIES" || name == "PLC_DEFINE_FAULT_PLACES" ||
               name == "PLC_DEFINE_VARIABLE_LIST_WITH_DETAILS" ||
               name == "PLC_DEFINE_PROCESS_IMAGE";
    }
    Variable* add_variable(PouModel& pou, const std::string& name, Position where);
    void declare_pou(PouModel& pou);
    static const char* section_name(SectionKind k);
    void check_initializer(Initializer& init, const Type* type);
    static bool is_constant(const Expr& e);

    // ---- Located variables (check_located.cpp) ------------------------------------------------

    // A declaration AT an address where none may be: `where` names the place ("a FUNCTION").
    void refuse_location(const VarDecl& decl, const char* where);
    // The variables of a declaration AT an address: its address and its type checked, their
    // location set.
    void locate(const VarDecl& decl, const std::vector<Variable*>& variables);

    // ---- Expressions and folding (check_expressions.cpp) --------------------------------------

    const Type* set_type(Expr& e, const Type* t) {
        e.type = t;
        return t;
    }
    // Gives an untyped literal the type it has where its context asks for none: an integer the
    // first of DINT, LINT and ULINT that holds it, a real LREAL. Typed expressions stay as they
    // are.
    void take_default_type(ExprPtr& e);
    ExprPtr wrap_convert(ExprPtr e, const Type* to);
    // Makes `e` a value of `to`: an untyped literal takes the type when it fits, a type that
    // widens to it is converted, anything else is an error.
    bool coerce(ExprPtr& e, const Type* to, const char* what);
    // Recurses over the tree, which the parser keeps within kMaxExpressionHeight.
    const Type* check_expr(ExprPtr& e, const Type* expected);
    const Type* check_literal(ExprPtr& e);

    // ---- Texts, characters and the long times (check_texts.cpp) -------------------------------

    static Elem time_literal_type(Tok kind);
    // '...' a STRING, "..." a WSTRING, typed: STRING#, WSTRING#, CHAR#, WCHAR#.
    const Type* check_text_literal(Expr& x);
    // An untyped '...' or "..." where a CHAR, WCHAR or WSTRING is wanted takes that type when it
    // is one (the error reported when not); false when `to` is none of them.
    bool coerce_text_literal(Expr& e, const Type* to);
    // The string functions (LEN, LEFT, ..., FIND, CONCAT) on STRINGs or on WSTRINGs.
    const Type* type_text_builtin(Expr& x, const Builtin& b);
    static bool text_builtin(const Builtin& b);
    const Type* check_enum_value(Expr& x);
    // A method's own variables first, then its block's.
    Variable* find_variable(const std::string& name) {
        if (pou_ == nullptr) return nullptr;
        auto it = pou_->scope.find(name);
        if (it != pou_->scope.end()) return it->second;
        if (pou_->owner_block == nullptr) return nullptr;
        it = pou_->owner_block->scope.find(name);
        return it == pou_->owner_block->scope.end() ? nullptr : it->second;
    }
    const Type* check_name(Expr& x, const Type* expected);
    const Type* check_member(Expr& x);
    // A member of an object whose type is known (check_member after the object's check).
    const Type* check_member_of(Expr& x, const Type* object);
    const Type* check_index(Expr& x);
    const Type* check_partial(Expr& x);
    // Folds an operation on untyped literals into one literal.
    const Type* fold(ExprPtr& e);
    const Type* check_unary(ExprPtr& e, const Type* expected);
    // The common type of two operands (widening one of them or both), or an error.
    const Type* unify(ExprPtr& a, ExprPtr& b, Op op, Position where);
    // The smallest type that both typed types widen to (common_widening), null when none.
    const Type* meet(const Type* a, const Type* b);
    // The smallest type that `typed` widens to and that holds the untyped literal `literal`: the
    // type itself when it holds it (INT for INT and 1), a wider one when not (DINT for INT and
    // 40000, REAL for INT and 0.5); null when there is none.
    const Type* meet_literal(const Type* typed, const Expr& literal);
    const Type* check_binary(ExprPtr& e, const Type* expected);
    const Type* check_time_binary(ExprPtr& e, Elem ea, Elem eb);

    // ---- Blocks in structures and as parameters (check_blocks.cpp) ------------------------------

    // Whether values of the type hold a function block instance (it, or in an array or a
    // structure).
    static bool holds_block(const Type* type);
    // Blocks in structures use no globals: a structure's init has no owner to bind them to.
    void check_struct_blocks();
    // The block input (a VAR_INPUT of a block type, a reference) that `e` is or lies in, or null.
    static const Variable* block_input_root(const Expr& e);
    // Every block input of `pou` is given in each call, as a VAR_IN_OUT is.
    void check_block_inputs_given(const Expr& call, const PouModel& pou,
                                  const std::set<std::string>& given);

    // ---- Calls and the standard functions (check_calls.cpp) -----------------------------------

    const Type* check_call(ExprPtr& e, const Type* expected, bool statement);
    static std::string describe_callee(const Expr& x);
    void check_arguments_loosely(Expr& x);
    void check_block_call(Expr& x, PouModel& pou);
    void check_argument(Argument& a, const Variable& param);
    // EN and ENO of a function call; false when the argument was something else.
    bool check_enable(Argument& a);
    const Type* check_function_call(Expr& x, PouModel& fn, bool statement);
    // Standard functions: the operands in parameter order (EN and ENO after them).
    const Type* check_builtin(ExprPtr& e, const Builtin& b, const Type* expected, bool statement);
    // The integer type that the context asks for, else `otherwise`: the result of TRUNC and of
    // the other functions whose result is any integer.
    const Type* integer_result(const Type* expected, Elem otherwise);
    // The parameters of a standard function or of a POU, as messages list them.
    static std::string builtin_parameters(const Builtin& b);
    static std::string pou_parameters(const PouModel& pou, bool inputs_only = false);
    // The common type of operands [first, end) of a call, with `expected` for untyped literals;
    // null when they do not share one.
    const Type* common_type(Expr& x, size_t first, size_t end, const Type* expected,
                            const std::function<bool(const Type*)>& allowed,
                            const char* takes = "these operands");
    const Type* int_operand(Expr& x, size_t i, const char* what);
    // Operand i of a function of fixed signature, checked against its type.
    const Type* fixed_operand(Expr& x, size_t i, const Operand& operand);
    const Type* type_builtin(Expr& x, const Builtin& b, const Type* expected);
    static bool conversion_supported(Elem from, Elem to);
    // The conversions of the characters, the texts and the long times among themselves and to
    // numbers (check_texts.cpp).
    static bool long_conversion_supported(Elem from, Elem to);
    // Functions on a cycle of calls, found by one depth-first walk (iterative: the chains of
    // calls may be long).
    void check_recursion();

    // ---- Statements (check_statements.cpp) ----------------------------------------------------

    void check_body(PouModel& pou);
    void check_statements(Body& body);
    void check_condition(ExprPtr& e, const char* what);
    void check_statement(Stmt& s);
    void check_assignment(AssignStmt& s);
    void check_case(CaseStmt& s);
    bool case_value(ExprPtr& e, const Type* selector, Int& out);
    void check_for(ForStmt& s);
    void check_lvalue(const Expr& e, const char* what);

    // ---- Configuration (check_configuration.cpp) ----------------------------------------------

    Variable* declare_global(std::vector<std::unique_ptr<Variable>>& list,
                             std::map<std::string, Position>& names, const VarSection& section,
                             const VarDecl& decl, const DeclName& n, const Type* type,
                             const std::string& owner);
    void declare_globals(const std::vector<VarSection>& sections,
                         std::vector<std::unique_ptr<Variable>>& list,
                         std::map<std::string, Position>& names, const std::string& owner);
    bool constant_time(ExprPtr& e, int64_t& ns);
    void check_task(const TaskDecl& decl, TaskModel& task);
    // The globals that a program instance's VAR_EXTERNALs name.
    void bind_externals(ProgramInstance& inst, const ResourceModel& resource);
    // A function block's VAR_EXTERNALs are those its owner declares: checked for every owner.
    void check_block_externals();
    void check_configuration();
    void timing(ConfigModel& config);
    void count_entries(ConfigModel& config);

    // ---- Constants (check_constants.cpp) --------------------------------------------------------

    // The initial value of a named constant, null for a variable that is none (or has none).
    // A VAR_EXTERNAL CONSTANT's is that of the one global of its name.
    const Expr* constant_value(const Variable* v);
    // The constant that a name in a declaration (an array bound, a STRING length) stands for: the
    // POU's own (declared before), a global of a list, or a global's through VAR_EXTERNAL.
    const Expr* named_constant(const Expr& name);
    // Names of constants in a checked initial value replaced by their values, so that it is made
    // of literals.
    void substitute_constants(ExprPtr& e);
    // A checked expression of constants folded into an integer (or enumeration) literal of `type`.
    bool fold_to_literal(ExprPtr& e, const Type* type, Int& out);

    // ---- Global variable lists (check_globals.cpp) ----------------------------------------------

    // The lists' variables, declared before the POUs so that these may name them: globals of
    // RES0 without a CONFIGURATION, of the configuration with one.
    void declare_global_lists();
    // The globals of the configuration and its resources, declared before the POUs too.
    void declare_configuration_globals();
    // A global that a POU names without declaring it: a variable of a list that is not
    // qualified_only; null when there is none (an error reported when several lists declare it).
    Variable* find_list_global(const std::string& name, Position where);
    // A global's initial value: checked now, or with the POUs when it gives a block's inputs.
    void check_global_initializer(Initializer& init, const Type* type);
    void check_deferred_initializers();
    // Whether a list that is not qualified_only declares `name`.
    bool is_list_global(const std::string& name) const;
    // Whether `e` is the name of a global list (LIST of LIST.NAME), not of a variable.
    bool names_list(const Expr& e);
    // A global instance of a block whose VAR_EXTERNALs only a POU's instance binds is refused.
    void check_global_instances();
    // LIST.NAME: the list's variable, null when `list` is no list's name (reported when the list
    // has no such variable).
    Variable* find_qualified_global(const std::string& list, const std::string& name,
                                    Position where, bool& is_list);
    // The one global of that name anywhere (configuration, resources, lists reached without their
    // name); null when there is none or more than one.
    const Variable* unique_global(const std::string& name);
    // A VAR_EXTERNAL that names a variable of a list is that variable, bound statically.
    bool bind_to_list(Variable& external);

    // ---- Tests of a test build (check_tests.cpp) ----------------------------------------------

    // Whether a declaration marks a test: {attribute 'test'}, or a FUNCTION_BLOCK named TEST_...
    static bool marked_test(const PouDecl& decl);
    // The tests, their time limits and what they may not declare (after the POUs are declared).
    void collect_tests();
    // The globals their VAR_EXTERNALs name (once the configuration is built).
    void bind_test_externals();
    // ASSERT_TRUE, ASSERT_EQ, ASSERT_NEAR and TEST_DONE; the type of the call (none) or an error.
    const Type* check_assertion(Expr& x, const Builtin& b);
    // The type that EXPECTED and ACTUAL both take; null after an error.
    const Type* assertion_operands(Expr& x);
    // ---- Objects (check_objects.cpp) -----------------------------------------------------------

    void collect_interfaces();
    // The methods and properties that POUs and interfaces declare, as models.
    void collect_members();
    void collect_member_decls(const PouDecl& decl, PouModel* block, InterfaceModel* iface);
    // EXTENDS and IMPLEMENTS resolved; the order in which to declare the POUs: each block after
    // the block it extends.
    std::vector<PouModel*> resolve_heritage();
    // In declare_pou: a block begins with what its base declares.
    void inherit(PouModel& pou);
    void declare_members();
    // The method and property tables, overrides, ABSTRACT and FINAL, interfaces implemented.
    void check_objects();
    void build_tables(PouModel& block);
    void build_interface_tables(InterfaceModel& iface);
    bool same_signature(const PouModel& a, const PouModel& b);
    // The block whose body or method is checked (null outside one).
    PouModel* current_block() const;
    // Whether the code being checked may reach a member of `access` declared in `owner`, through
    // THIS (`own`) or an instance.
    bool accessible(Access access, const PouModel* owner) const;
    // A method or property of the block or interface `object` named `name`; null when none.
    const PouModel* find_method(const Type* object, const std::string& name) const;
    const PropertyModel* find_property(const Type* object, const std::string& name) const;
    // A call of a method, of SUPER^'s body, or of REF(), ADR() and the like: sets `handled`.
    const Type* check_object_call(ExprPtr& e, bool statement, bool& handled);
    const Type* check_method_call(Expr& x, const PouModel& method, const Type* object, bool own,
                                  bool statement);
    // The calls that a call of `method` on an instance of `object` may reach, for the recursion
    // check: its implementation and those of the blocks below.
    void add_method_calls(const PouModel& method, const Type* object, bool exact);
    void add_body_calls(const PouModel& block, bool exact);
    // A property read by name (inside its block) or as a member; false when `name` is none.
    bool check_property_read(Expr& x, const Type* object, const std::string& name);
    const Type* check_this(Expr& x, bool super);
    // An assignment to a property: its SET, when the target is one.
    bool check_property_write(AssignStmt& s);
    // A variable of a block type that cannot have instances (ABSTRACT).
    void check_instantiable(const Type* type, Position where);

    // ---- References (check_references.cpp) ----------------------------------------------------

    const Type* ref_type(RefKind kind, const Type* element);
    const Type* resolve_ref_type(const TypeExpr& type_expr);
    // REFERENCE TO is the declared type of a variable only (not of an element, member, result).
    void refuse_reference(const Type* type, Position where);
    void check_declared_reference(const VarSection& section, const VarDecl& decl, const Type* type);
    const Type* check_deref(ExprPtr& e);
    // A use of a REFERENCE TO variable is a use of what it names: `e` becomes its dereference.
    const Type* wrap_reference(ExprPtr& e);
    static bool implicit_deref(const Expr& e);
    // REF(), ADR(), __ISVALIDREF() and the tools' dynamic operators; false for another name.
    bool check_reference_call(ExprPtr& e, const Type*& result);
    // The variable whose address is taken (REF, ADR, REF=, a REFERENCE TO argument): assignable,
    // and of static storage (no VAR_TEMP, function's or method's variable, VAR_IN_OUT).
    bool check_referenceable(const Expr& e, const char* what);
    // coerce() for references, pointers, NULL and interfaces; false when neither side is one.
    bool coerce_pointer(ExprPtr& e, const Type* to, const char* what, bool& ok);
    const Type* check_pointer_binary(ExprPtr& e);
    void check_bind(AssignStmt& s);
    void check_reference_argument(Argument& a, const Variable& param);
    bool check_pointer_initializer(Initializer& init, const Type* type);

    // ---- Reporting ----------------------------------------------------------------------------

    template <class... A>
    void error(Position at, Diag kind, const A&... args) {
        diag_.error(at, kind, args...);
    }
    template <class... A>
    void note(Position at, Diag kind, const A&... args) {
        diag_.note(at, kind, args...);
    }

    Program& prog_;
    Diagnostics& diag_;
    const Type* any_int_ = nullptr;
    const Type* any_real_ = nullptr;
    const Type* void_ = nullptr;
    const Type* error_ = nullptr;
    std::map<std::string, TypeDecl*> type_decls_;
    std::set<std::string> resolving_;
    std::map<std::string, std::vector<const Type*>> enum_values_;
    std::map<const PouModel*, std::vector<Variable*>> params_in_order_;
    PouModel* pou_ = nullptr;  // whose body or declarations are checked
    int loop_depth_ = 0;
    bool open_array_allowed_ = false;  // while a VAR_IN_OUT's type is resolved
    // The sizing's own state: the variable-table entries of each type sized so far, the blocks on
    // the path of the walk (a block met again contains itself) and the walk's depth.
    std::map<const Type*, uint64_t> leaves_;
    std::set<const PouModel*> visiting_;
    size_t sizing_depth_ = 0;
    std::vector<const Variable*> for_controls_;
    int constant_depth_ = 0;  // constants being evaluated, one inside another
    // The global lists: by name (a list without one is in `lists_` only) and their variables.
    struct ListModel {
        const GlobalList* decl = nullptr;
        bool qualified_only = false;
        std::map<std::string, Variable*> members;
    };
    std::vector<ListModel> lists_;
    std::vector<std::unique_ptr<Variable>> list_globals_;  // moved into the configuration model
    std::map<std::string, Position> configuration_names_;  // of the configuration's own globals
    // Initial values checked after the POUs' declarations: of global blocks' and of types'
    // blocks' inputs, which are declared with the POUs.
    std::vector<std::pair<Initializer*, const Type*>> deferred_inits_;
    std::vector<PouModel*> heritage_order_;  // every POU, each block after the one it extends
    const Type* null_ = nullptr;
    std::map<std::pair<RefKind, const Type*>, const Type*> ref_types_;
    std::map<std::string, Type*> building_structs_;  // named structures whose members are resolved
};

}  // namespace stc
