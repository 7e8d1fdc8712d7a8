// The checker's model of types, variables, POUs and the configuration.
//
// Types are owned by the Program (checker.h) and compared by address after resolving aliases
// (canonical()). Elementary types map onto the type codes of the variable table; an enumeration is
// stored as an INT. Arrays, structures and function block instances are aggregates whose leaves are
// value cells: each leaf is one entry of the variable table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/ast.h"
#include "variables/type_codes.h"

namespace stc {

// The elementary types, each by the base of its type code (variables/type_codes.h).
enum class Elem : uint8_t {
    kBool = kBaseBOOL,
    kSint = kBaseSINT,
    kInt = kBaseINT,
    kDint = kBaseDINT,
    kLint = kBaseLINT,
    kUsint = kBaseUSINT,
    kUint = kBaseUINT,
    kUdint = kBaseUDINT,
    kUlint = kBaseULINT,
    kByte = kBaseBYTE,
    kWord = kBaseWORD,
    kDword = kBaseDWORD,
    kLword = kBaseLWORD,
    kReal = kBaseREAL,
    kLreal = kBaseLREAL,
    kTime = kBaseTIME,
    kDate = kBaseDATE,
    kTod = kBaseTOD,
    kDt = kBaseDT,
    kString = kBaseSTRING,
};
constexpr int kElemCount = kTypeBaseCount;

// What the compiler needs of an elementary type, derived from the variable model's table.
struct ElemInfo {
    const char* name;     // the IEC name
    std::string storage;  // C++ type of the stored value: ::IEC_NAME
    std::string value;    // C++ type of the value in expressions (bool, nanoseconds for times)
    uint32_t type_code;   // base of the variable table's type code
    int bits;             // integers and bit strings: width
    bool is_signed;       // signed integers
};
const ElemInfo& elem_info(Elem e);

bool is_integer(Elem e);  // SINT..ULINT
bool is_signed_integer(Elem e);
bool is_bit_string(Elem e);  // BYTE..LWORD (not BOOL)
bool is_real(Elem e);
bool is_time_like(Elem e);  // TIME, DATE, TOD, DT
// Whether `from` converts to `to` implicitly (a widening the language allows).
bool widens(Elem from, Elem to);

struct PouModel;

struct Field {
    Position position;
    std::string name;
    const struct Type* type;
    Initializer* init;    // null: the type's default
    std::string comment;  // written after its declaration
};

struct Type {
    enum Kind : uint8_t {
        kElementary,
        kEnum,
        kArray,
        kStruct,
        kBlock,    // a function block or program: instances are its record
        kAnyInt,   // an integer literal whose type its context decides
        kAnyReal,  // the same for a real literal
        kVoid,
        kError,  // after a reported error: accepted everywhere, reported nowhere again
    } kind;
    std::string name;  // as written: INT, POINT, ARRAY[1..3] OF INT

    Elem elem = Elem::kBool;              // kElementary
    uint32_t string_length = 126;         // STRING[n]: results are cut to n characters
    const Type* alias_of = nullptr;       // TYPE X : INT := 5: the type named
    Initializer* default_init = nullptr;  // a named type's initial value

    std::vector<std::pair<std::string, int64_t>> values;  // kEnum, in declaration order

    struct Dim {
        int64_t low;
        int64_t high;
    };
    std::vector<Dim> dims;  // kArray
    const Type* element = nullptr;

    std::vector<Field> fields;  // kStruct

    PouModel* pou = nullptr;  // kBlock

    uint64_t count() const;  // kArray: number of elements

    const Type* canonical() const {
        const Type* t = this;
        while (t->alias_of != nullptr)
            t = t->alias_of;
        return t;
    }
    // The declared length limit of a STRING type (STRING[n], through named types), 126 without one.
    uint32_t string_capacity() const {
        for (const Type* t = this; t != nullptr; t = t->alias_of) {
            if (t->kind == kElementary && t->elem == Elem::kString) return t->string_length;
        }
        return 126;
    }
    bool is_elementary() const { return canonical()->kind == kElementary; }
    bool is_elem(Elem e) const { return is_elementary() && canonical()->elem == e; }
    bool is_aggregate() const {
        Kind k = canonical()->kind;
        return k == kArray || k == kStruct || k == kBlock;
    }
    // Elementary or enumeration: one cell.
    bool is_scalar() const {
        Kind k = canonical()->kind;
        return k == kElementary || k == kEnum;
    }
};

// Where a variable lives in the generated code.
enum class Storage : uint8_t {
    kMember,       // a cell (or aggregate of cells) of the instance record
    kLocal,        // a C++ local: VAR_TEMP, a function's variables, inputs and result
    kExternal,     // the record holds a pointer to a global's cell
    kInOut,        // the record (FB) or the parameters (function) hold a reference
    kOutputParam,  // a function's VAR_OUTPUT: a local copied out when the function returns
    kGlobal,       // a global of the configuration or a resource
};

struct Variable {
    Position position;
    std::string name;
    SectionKind section = SectionKind::kVar;
    Storage storage = Storage::kMember;
    Retention retention = Retention::kDefault;
    bool constant = false;
    bool implicit = false;  // EN and ENO of a function block
    const Type* type = nullptr;
    Initializer* init = nullptr;  // null: the type's default
    PouModel* owner = nullptr;    // null for globals
    std::string cpp_name;         // the global's object (kGlobal)
    std::string location;         // AT %IX0.0: the address with its size letter; empty: none
    std::string comment;          // written after its declaration
};

struct PouModel {
    const PouDecl* decl = nullptr;
    PouKind kind = PouKind::kProgram;
    std::string name;
    Position position;
    bool library = false;                              // the block library provides it
    bool exported = false;                             // its _init__ and _body__ leave the module
    const Type* result = nullptr;                      // FUNCTION; kVoid when none
    Type* instance_type = nullptr;                     // FUNCTION_BLOCK and PROGRAM
    std::vector<std::unique_ptr<Variable>> variables;  // declaration order (EN, ENO first)
    std::map<std::string, Variable*> scope;
    std::vector<Variable*> inputs;   // EN first for function blocks
    std::vector<Variable*> outputs;  // ENO first for function blocks
    std::vector<Variable*> in_outs;
    std::vector<Variable*> externals;
    Variable* result_variable = nullptr;  // FUNCTION: the variable named like it
    std::vector<const PouModel*> calls;   // functions called, for the recursion check
    uint32_t python_instances = 0;        // PYTHON_EVAL/POLL/GEAR instances in one instance
};

struct TaskModel {
    Position position;
    std::string name;
    int64_t interval_ns = 0;  // 0: no INTERVAL (runs every base tick)
    int64_t priority = 0;
    uint64_t multiple = 1;  // interval / base tick
};

struct ProgramInstance {
    Position position;
    std::string name;  // INSTANCE0
    PouModel* pou = nullptr;
    const TaskModel* task = nullptr;  // null: runs in every scan, after the tasks
    bool retain = false;
    std::string cpp_name;  // RES0__INSTANCE0
    std::string path;      // RES0.INSTANCE0
    // The globals that the program's VAR_EXTERNALs name, in the order of pou->externals.
    std::vector<const Variable*> bindings;
};

struct ResourceModel {
    Position position;
    std::string name;
    std::vector<std::unique_ptr<Variable>> globals;
    std::vector<std::unique_ptr<TaskModel>> tasks;
    std::vector<ProgramInstance> programs;  // in declaration order
};

struct ConfigModel {
    Position position;
    std::string name;
    bool implicit = false;  // no CONFIGURATION in the sources: the default one
    std::vector<std::unique_ptr<Variable>> globals;
    std::vector<ResourceModel> resources;
    uint64_t base_tick_ns = 20000000;
    uint32_t greatest_tick_count = 0;
};

}  // namespace stc
