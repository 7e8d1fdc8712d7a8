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
//   check_configuration.cpp the configuration: resources, tasks, instances, globals, timing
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
    static bool is_real_type(const Type* t) {
        const Type* c = t->canonical();
        return c->kind == Type::kElementary && is_real(c->elem);
    }
    static std::string name_of(const Type* t) { return t == nullptr ? "?" : t->name; }
    // Structural identity: named types by address, arrays by bounds and element.
    static bool same_type(const Type* a, const Type* b);
    void collect_types();
    const Type* resolve_named_type(const std::string& name, Position where);
    // A constant integer: literals, signs, + - * / of constants.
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
    const Type* check_enum_value(Expr& x);
    Variable* find_variable(const std::string& name) {
        if (pou_ == nullptr) return nullptr;
        auto it = pou_->scope.find(name);
        return it == pou_->scope.end() ? nullptr : it->second;
    }
    const Type* check_name(Expr& x, const Type* expected);
    const Type* check_member(Expr& x);
    const Type* check_index(Expr& x);
    // Folds an operation on untyped literals into one literal.
    const Type* fold(ExprPtr& e);
    const Type* check_unary(ExprPtr& e, const Type* expected);
    // The common type of two operands (widening one of them), or an error.
    const Type* unify(ExprPtr& a, ExprPtr& b, Op op, Position where);
    const Type* check_binary(ExprPtr& e, const Type* expected);
    const Type* check_time_binary(ExprPtr& e, Elem ea, Elem eb);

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
    const Type* check_builtin(ExprPtr& e, const Builtin& b, const Type* expected);
    // The common type of operands [first, end) of a call, with `expected` for untyped literals;
    // null when they do not share one.
    const Type* common_type(Expr& x, size_t first, size_t end, const Type* expected,
                            const std::function<bool(const Type*)>& allowed,
                            const char* takes = "these operands");
    const Type* int_operand(Expr& x, size_t i, const char* what);
    const Type* string_operand(Expr& x, size_t i);
    // Operand i of a function of fixed signature, checked against its type.
    const Type* fixed_operand(Expr& x, size_t i, const Operand& operand);
    const Type* type_builtin(Expr& x, const Builtin& b, const Type* expected);
    static bool conversion_supported(Elem from, Elem to);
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
    // The sizing's own state: the variable-table entries of each type sized so far, the blocks on
    // the path of the walk (a block met again contains itself) and the walk's depth.
    std::map<const Type*, uint64_t> leaves_;
    std::set<const PouModel*> visiting_;
    size_t sizing_depth_ = 0;
    std::vector<const Variable*> for_controls_;
};

}  // namespace stc
