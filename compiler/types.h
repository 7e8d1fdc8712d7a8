// The checker's model of types, variables, POUs and the configuration.
//
// Types are owned by the Program (checker.h) and compared by address after resolving aliases
// (canonical()). Elementary types map onto the type codes of the variable table (those without a
// base of their own onto the base that carries them); an enumeration is stored as its base type
// (INT unless it names one), a subrange as its base. Arrays, structures and function block
// instances are aggregates whose leaves are value cells: each leaf is one entry of the variable
// table.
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
    // The types that a base carries (variables/type_codes.h), in the order of that list.
    kWstring = kTypeBaseCount,
    kChar,
    kWchar,
    kLtime,
    kLdate,
    kLtod,
    kLdt,
};
constexpr int kElemCount = kTypeBaseCount + kCarriedTypeCount;
static_assert(static_cast<int>(Elem::kLdt) + 1 == kElemCount);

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
bool is_time_like(Elem e);  // TIME, DATE, TOD, DT and LTIME, LDATE, LTOD, LDT
bool is_text(Elem e);       // STRING, WSTRING
bool is_character(Elem e);  // CHAR, WCHAR
// Whether a value of `e` is stored in the time record (TIME, DATE, TOD, DT, LTOD; the other long
// times are LINTs of nanoseconds).
bool in_time_record(Elem e);
// Whether `from` converts to `to` implicitly (a widening the language allows).
bool widens(Elem from, Elem to);
// The smallest type that both `a` and `b` are or widen to (INT for USINT and SINT, LINT for UDINT
// and DINT, REAL for INT and REAL, LREAL for DINT and REAL), false when there is none: the type of
// an operation on both.
bool common_widening(Elem a, Elem b, Elem& out);
// Whether a real value is a REAL: within the largest REAL, or near enough that it rounds to it
// (3.40282347E38, as REALs print, is the largest).
bool fits_real(double value);

// The units of a partial access (w.%X3, d.%B0, l.%W1, %D, %L), each read as a bit string of its
// width (a bit as BOOL): `letter` as written after '%'.
struct PartUnit {
    const char* letter;
    int bits;
    Elem type;
    const char* plural;  // "bits": how diagnostics name the parts
};
// The unit of a letter X, B, W, D or L (the lexer gives no other).
const PartUnit& part_unit(const std::string& letter);

struct PouModel;
struct InterfaceModel;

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
        kError,      // after a reported error: accepted everywhere, reported nowhere again
        kRef,        // REF_TO, POINTER TO or REFERENCE TO `element`: the address of a variable
        kInterface,  // a variable of an interface: the instance of a block that implements it
        kNull,       // NULL, which every reference and interface takes
    } kind;
    std::string name;  // as written: INT, POINT, ARRAY[1..3] OF INT

    Elem elem = Elem::kBool;       // kElementary; kEnum: the base type
    uint32_t string_length = 126;  // STRING[n]: results are cut to n characters
    bool ranged = false;           // a subrange INT (low..high) of an integer type
    int64_t low = 0;
    int64_t high = 0;
    const Type* alias_of = nullptr;       // TYPE X : INT := 5: the type named
    Initializer* default_init = nullptr;  // a named type's initial value

    std::vector<std::pair<std::string, int64_t>> values;  // kEnum, in declaration order

    struct Dim {
        int64_t low;
        int64_t high;
    };
    std::vector<Dim> dims;               // kArray
    uint32_t open = 0;                   // kArray of ARRAY[*, ...]: its dimensions (`dims` empty)
    const Type* element = nullptr;       // kArray; kRef: what is referenced
    RefKind ref_kind = RefKind::kRefTo;  // kRef

    std::vector<Field> fields;  // kStruct

    PouModel* pou = nullptr;          // kBlock
    InterfaceModel* iface = nullptr;  // kInterface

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
            if (t->kind == kElementary && is_text(t->elem)) return t->string_length;
        }
        return 126;
    }
    // The subrange that limits the type's values (INT (0..100), through named types), or null.
    const Type* subrange() const {
        for (const Type* t = this; t != nullptr; t = t->alias_of) {
            if (t->ranged) return t;
        }
        return nullptr;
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
    // A reference, pointer or interface (or NULL): one address, which is no cell of the variable
    // table; it always names a variable of static storage or nothing.
    bool is_pointer_like() const {
        Kind k = canonical()->kind;
        return k == kRef || k == kInterface || k == kNull;
    }
    bool is_reference(RefKind k) const {
        return canonical()->kind == kRef && canonical()->ref_kind == k;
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

struct PropertyModel;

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

    // Function blocks (object orientation). A block's scope, inputs, outputs, in_outs and
    // externals begin with those it inherits; `variables` holds its own only.
    PouModel* base = nullptr;                 // EXTENDS
    std::vector<InterfaceModel*> interfaces;  // IMPLEMENTS, as written
    std::vector<PouModel*> derived;           // the blocks that EXTEND it
    bool abstract = false;
    bool final = false;
    std::vector<std::unique_ptr<PouModel>> methods;  // its own, property accessors too
    std::vector<std::unique_ptr<PropertyModel>> properties;
    std::map<std::string, PouModel*> method_table;  // every method it has, own or inherited
    std::map<std::string, PropertyModel*> property_table;
    std::vector<InterfaceModel*> all_interfaces;  // implemented, with their bases

    // Methods (kMethod): whose they are and how they may be reached.
    PouModel* owner_block = nullptr;
    InterfaceModel* owner_interface = nullptr;
    PropertyModel* property = nullptr;  // a property's GET or SET
    bool setter = false;
    Access access = Access::kPublic;
    const PouModel* overrides = nullptr;  // the method of a base block that it replaces
    // The method's first declaration in its block's line (itself when it overrides none), whose
    // signature the overrides share.
    const PouModel* slot = this;
};

struct PropertyModel {
    const PropertyDecl* decl = nullptr;
    Position position;
    std::string name;
    const Type* type = nullptr;
    PouModel* owner_block = nullptr;
    InterfaceModel* owner_interface = nullptr;
    Access access = Access::kPublic;
    PouModel* getter = nullptr;  // null: none (the property cannot be read)
    PouModel* setter = nullptr;  // null: none (it cannot be written)
};

struct InterfaceModel {
    const PouDecl* decl = nullptr;
    std::string name;
    Position position;
    Type* type = nullptr;
    std::vector<InterfaceModel*> bases;              // EXTENDS
    std::vector<std::unique_ptr<PouModel>> methods;  // its own prototypes, accessors too
    std::vector<std::unique_ptr<PropertyModel>> properties;
    std::map<std::string, PouModel*> method_table;  // own and inherited, by name
    std::map<std::string, PropertyModel*> property_table;
    std::vector<InterfaceModel*> all_bases;  // every interface it extends, at any depth
};

// ---- What the checker and the code generator both ask of blocks and interfaces ---------------

// The top of a block's line of EXTENDS.
const PouModel* hierarchy_root(const PouModel* block);
// Whether the instances that a variable of the block's type reaches may be of another block:
// its line has more than one block, so its instances carry their block's table of methods.
bool polymorphic(const PouModel* block);
bool extends_block(const PouModel* derived, const PouModel* base);  // or is it
bool implements(const PouModel* block, const InterfaceModel* iface);
bool extends_interface(const InterfaceModel* derived, const InterfaceModel* base);  // or is it
// The implementation that `block` has of `method` (a method or a property accessor of its line
// or of an interface it implements), null when it has none.
const PouModel* resolve_method(const PouModel* block, const PouModel* method);
// Whether the block instance that `e` names is of its type exactly (a variable of the block's
// type, a member, an element; SUPER^ too, whose methods are called as its block has them), not
// reached through a reference, a VAR_IN_OUT or THIS, which may name an instance of a block below.
bool exact_instance(const Expr& e);
// Whether a block below `block` in its line has another implementation of `method` than
// `block`: a call through a reference, VAR_IN_OUT or THIS must then ask the instance.
bool overridden_below(const PouModel* block, const PouModel* method);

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
