// The syntax tree. Every node records the position where it starts in its source file.
//
// The parser builds it; the checker (checker.h) annotates expressions with their types and
// resolved names, and inserts conversion nodes where the language converts implicitly; code
// generation reads the annotated tree. Nodes own their children through unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/lexer.h"
#include "compiler/source.h"

namespace stc {

struct Type;
struct Variable;
struct Builtin;
struct PouModel;
struct PropertyModel;

// ---- Expressions ------------------------------------------------------------------------------

enum class ExprKind : uint8_t {
    kInteger,    // int_value; `type_name` for a typed literal (INT#5)
    kReal,       // real_value; `type_name` for REAL#1.5
    kBool,       // int_value 0 or 1
    kString,     // text: the decoded bytes; wide: a "..." literal (WSTRING, in UTF-8)
    kTime,       // time_kind (kTime, kDate, kTimeOfDay, kDateTime, their long forms), time_value
    kEnumValue,  // type_name#text, or a bare name that the checker resolved to a value
    kName,       // text: a variable, constant or enumeration value
    kMember,     // left.text
    kPartial,    // left.N (a bit) or left.%XN, %BN, %WN, %DN, %LN: text the unit, int_value N
    kIndex,      // left[indexes...]
    kUnary,      // op left
    kBinary,     // left op right
    kCall,       // text(args...): a function, or an FB instance (left) called as a statement
    kConvert,    // inserted by the checker: left converted to `type`
    kDeref,      // left^ (the checker also wraps a REFERENCE TO variable in one)
    kNull,       // NULL
    kThis,       // THIS: a reference to the instance whose method or body runs
    kSuper,      // SUPER: THIS seen as an instance of the block it extends
    kAddressOf,  // set by the checker: REF(left) or ADR(left), the address of a variable
};

enum class Op : uint8_t {
    kNone,
    kNeg,
    kPlus,
    kNot,
    kPower,
    kMul,
    kDiv,
    kMod,
    kAdd,
    kSub,
    kLt,
    kLe,
    kGt,
    kGe,
    kEq,
    kNe,
    kAnd,
    kXor,
    kOr,
    kAndThen,  // AND_THEN, OR_ELSE: the right operand only when the left does not decide
    kOrElse,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Argument {
    Position position;
    std::string name;     // empty for a positional argument
    bool output = false;  // NAME => variable
    ExprPtr value;        // null for an output left unconnected (NAME =>)

    // Set by the checker: the parameter this argument goes to (null for EN and ENO of a
    // function call, and for the operands of a standard function).
    const Variable* param = nullptr;
};

struct Expr {
    ExprKind kind;
    Position position;
    Op op = Op::kNone;
    std::string text;
    std::string type_name;
    uint64_t int_value = 0;
    double real_value = 0;
    Tok time_kind = Tok::kTime;
    int64_t time_value = 0;
    bool wide = false;
    ExprPtr left;
    ExprPtr right;
    std::vector<ExprPtr> indexes;
    std::vector<Argument> args;
    // Operations on the longest path down from this one, itself included (0 for a name or a
    // literal): set by the parser, which refuses an expression taller than kMaxExpressionHeight
    // (parser.h), so that the passes that recurse over the tree (and its destruction) stay within
    // the stack.
    uint32_t height = 0;

    // Set by the checker.
    const Type* type = nullptr;
    const Variable* variable = nullptr;       // kName of a variable
    const Builtin* builtin = nullptr;         // kCall of a standard function
    const PouModel* function = nullptr;       // kCall of a user FUNCTION or of a METHOD
    const PropertyModel* property = nullptr;  // kMember or kName that reads a PROPERTY
    int64_t enum_value = 0;                   // kEnumValue
    bool untyped = false;                     // a literal whose type follows from its context

    Expr(ExprKind k, Position p) : kind(k), position(p) {}
};

// ---- Statements -------------------------------------------------------------------------------

enum class StmtKind : uint8_t {
    kAssign,
    kCall,
    kIf,
    kCase,
    kFor,
    kWhile,
    kRepeat,
    kExit,
    kContinue,
    kReturn,
    kEmpty,
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct Branch {
    ExprPtr condition;
    Body body;
};

struct CaseLabel {
    Position position;
    ExprPtr low;
    ExprPtr high;  // null unless a range low..high
};

struct CaseBranch {
    std::vector<CaseLabel> labels;
    Body body;
};

// A statement of one of the kinds below, by its `kind`; as<T>() gives the kind's own members.
// EXIT, CONTINUE, RETURN and the empty statement have none.
struct Stmt {
    StmtKind kind;
    Position position;

    Stmt(StmtKind k, Position p) : kind(k), position(p) {}
    virtual ~Stmt() = default;

    template <class T>
    T& as() {
        return static_cast<T&>(*this);  // T::kKind == kind
    }
    template <class T>
    const T& as() const {
        return static_cast<const T&>(*this);
    }
};

struct AssignStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kAssign;
    explicit AssignStmt(Position p) : Stmt(kKind, p) {}
    ExprPtr target;
    ExprPtr value;
    bool bind = false;  // target REF= value: a REFERENCE TO bound to a variable
};

// A call as a statement: a function block instance's, or a function's whose value is not used.
struct CallStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kCall;
    explicit CallStmt(Position p) : Stmt(kKind, p) {}
    ExprPtr call;
};

struct IfStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kIf;
    explicit IfStmt(Position p) : Stmt(kKind, p) {}
    std::vector<Branch> branches;  // IF and each ELSIF
    Body else_body;
    bool has_else = false;
};

struct CaseStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kCase;
    explicit CaseStmt(Position p) : Stmt(kKind, p) {}
    ExprPtr selector;
    std::vector<CaseBranch> cases;
    Body else_body;
    bool has_else = false;
};

struct ForStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kFor;
    explicit ForStmt(Position p) : Stmt(kKind, p) {}
    ExprPtr control;  // the control variable
    ExprPtr start;
    ExprPtr end;
    ExprPtr step;  // null: 1
    Body body;
};

struct WhileStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kWhile;
    explicit WhileStmt(Position p) : Stmt(kKind, p) {}
    ExprPtr condition;
    Body body;
};

struct RepeatStmt : Stmt {
    static constexpr StmtKind kKind = StmtKind::kRepeat;
    explicit RepeatStmt(Position p) : Stmt(kKind, p) {}
    Body body;
    ExprPtr condition;  // null after a syntax error
};

// ---- Declarations -----------------------------------------------------------------------------

struct TypeExpr;
using TypeExprPtr = std::unique_ptr<TypeExpr>;
struct Initializer;
using InitializerPtr = std::unique_ptr<Initializer>;

struct Range {
    ExprPtr low;  // both null: '*', a dimension of any length (ARRAY[*])
    ExprPtr high;
};

struct EnumItem {
    Position position;
    std::string name;
    ExprPtr value;  // null: the previous value + 1
};

struct DeclName {
    Position position;
    std::string name;
};

// A pragma of the form `attribute 'NAME'` or `attribute 'NAME' := 'VALUE'`: false for any other.
bool pragma_attribute(const Pragma& pragma, std::string& name, std::string& value);
// Whether one of `pragmas` is the attribute `name` (as written, compared without case).
bool has_attribute(const std::vector<Pragma>& pragmas, const std::string& name);

// An attribute pragma that begins as `attribute 'NAME'`, read: `well_formed` is false when it
// goes on other than with nothing or `:= 'VALUE'` (which pragma_attribute does not take).
struct Attribute {
    Position position;  // of the pragma's '{'
    std::string name;
    std::string value;
    bool has_value = false;
    bool well_formed = true;
};
// The first of `pragmas` that begins as the attribute `name` (compared without case), well formed
// or not: false for none.
bool find_attribute(const std::vector<Pragma>& pragmas, const std::string& name, Attribute& out);

struct VarDecl {
    Position position;
    std::vector<Pragma> pragmas;  // before the declaration
    std::vector<DeclName> names;
    TypeExprPtr type;
    InitializerPtr init;
    std::string location;        // AT %IX0.0: the direct address as written; empty: not located
    Position location_position;  // of the address
    std::string comment;         // the comment written after the declaration, on its line
};

// REF_TO T (the third edition's), POINTER TO T and REFERENCE TO T (the common tools').
enum class RefKind : uint8_t { kRefTo, kPointer, kReference };

struct TypeExpr {
    enum Kind : uint8_t { kNamed, kString, kArray, kStruct, kEnum, kSubrange, kRef } kind;
    Position position;
    std::string name;                    // kNamed; kString: STRING or WSTRING
    ExprPtr length;                      // kString: STRING[length], may be null
    std::vector<Range> ranges;           // kArray; kSubrange: its one range
    TypeExprPtr element;                 // kArray; kRef: what is referenced
    RefKind ref_kind = RefKind::kRefTo;  // kRef
    std::vector<VarDecl> fields;         // kStruct
    std::vector<EnumItem> items;         // kEnum
    TypeExprPtr base;  // kEnum: INT (A := 1) or (A := 1) INT; null: INT. kSubrange

    TypeExpr(Kind k, Position p) : kind(k), position(p) {}
};

struct ArrayItem {
    Position position;
    ExprPtr repeat;        // n(value): n, else null
    InitializerPtr value;  // null for n()
};

struct FieldInit {
    Position position;
    std::string name;
    InitializerPtr value;
};

struct Initializer {
    enum Kind : uint8_t { kExpr, kArray, kStruct } kind;
    Position position;
    ExprPtr expr;
    std::vector<ArrayItem> items;
    std::vector<FieldInit> fields;

    Initializer(Kind k, Position p) : kind(k), position(p) {}
};

enum class SectionKind : uint8_t { kVar, kInput, kOutput, kInOut, kTemp, kExternal, kGlobal };
enum class Retention : uint8_t { kDefault, kRetain, kNonRetain };

struct VarSection {
    Position position;
    std::vector<Pragma> pragmas;  // before the section's keyword
    SectionKind kind = SectionKind::kVar;
    Retention retention = Retention::kDefault;
    bool constant = false;
    std::vector<VarDecl> decls;
};

// kMethod: a METHOD of a function block or an interface, or a PROPERTY's GET or SET.
enum class PouKind : uint8_t { kProgram, kFunctionBlock, kFunction, kMethod, kInterface };

enum class Access : uint8_t { kPublic, kPrivate, kProtected, kInternal };

struct PouDecl;

struct PropertyDecl {
    Position position;
    std::string name;
    TypeExprPtr type;
    Access access = Access::kPublic;
    bool abstract = false;
    bool final = false;
    std::unique_ptr<PouDecl> getter;  // GET ... END_GET, null without one
    std::unique_ptr<PouDecl> setter;  // SET ... END_SET
};

struct PouDecl {
    Position position;
    std::vector<Pragma> pragmas;  // before PROGRAM, FUNCTION_BLOCK or FUNCTION
    PouKind kind;
    std::string name;
    TypeExprPtr result;  // FUNCTION and METHOD only; null: no result
    std::vector<VarSection> sections;
    Body body;
    bool library = false;  // declared by the block library: no body here
    // Function blocks, methods and interfaces:
    Access access = Access::kPublic;
    bool abstract = false;
    bool final = false;
    bool override = false;
    std::vector<DeclName> extends;     // a block's one base; an interface's bases
    std::vector<DeclName> implements;  // a block's interfaces
    std::vector<std::unique_ptr<PouDecl>> methods;
    std::vector<PropertyDecl> properties;
};

struct TypeDecl {
    Position position;
    std::vector<Pragma> pragmas;  // before its name (the first one's: also those before TYPE)
    std::string name;
    TypeExprPtr type_expr;
    InitializerPtr init;
};

struct TaskParam {
    Position position;
    std::string name;
    ExprPtr value;
};

struct TaskDecl {
    Position position;
    std::string name;
    std::vector<TaskParam> params;
};

struct ProgramConfig {
    Position position;
    std::string name;
    Retention retention = Retention::kDefault;
    std::string task;  // empty: no task
    Position task_position;
    std::string type;
    Position type_position;
};

struct ResourceDecl {
    Position position;
    std::string name;
    std::vector<VarSection> globals;
    std::vector<TaskDecl> tasks;
    std::vector<ProgramConfig> programs;
};

struct ConfigDecl {
    Position position;
    std::vector<Pragma> pragmas;
    std::string name;
    std::vector<VarSection> globals;
    std::vector<ResourceDecl> resources;
};

// The VAR_GLOBAL sections of one file outside a CONFIGURATION: a global variable list, named
// after its file (empty when the file's name is no identifier).
struct GlobalList {
    Position position;  // of its first section
    std::string name;
    std::vector<VarSection> sections;
};

// Everything of all input files (and of the block library), in source order.
struct Unit {
    std::vector<std::unique_ptr<PouDecl>> pous;
    std::vector<std::unique_ptr<PouDecl>> interfaces;
    std::vector<std::unique_ptr<TypeDecl>> types;
    std::vector<std::unique_ptr<ConfigDecl>> configs;
    std::vector<std::unique_ptr<GlobalList>> global_lists;
};

}  // namespace stc
