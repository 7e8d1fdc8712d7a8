// What the compiler knows of the block library and the standard functions.
//
// The library's function block types are declared to the front end in Structured Text (a prelude
// parsed before the user's files, without bodies): their cells in record order, after the EN and
// ENO that every block has. Their generated form is hand-written in application/ and linked into
// every module. The standard functions are described here: their formal parameters and how they
// are typed; those of fixed signature also by their operand and result types and run-time
// function, which is all the checker and the code generator need of them (one row each).
#pragma once

#include <string>
#include <vector>

#include "compiler/ast.h"
#include "compiler/types.h"

namespace stc {

// The prelude's text and the name it is reported under.
extern const char* const kLibraryFileName;
const char* library_source();

// Library blocks whose entry points every module exports.
bool is_exported_library_block(const std::string& name);
// Library blocks that take part in the Python exchange (one slot each).
bool is_python_block(const std::string& name);

enum class BuiltinKind : uint8_t {
    kArithmetic,  // ADD SUB MUL DIV MOD: numbers (ADD, MUL extensible)
    kExpt,        // EXPT: REAL base, numeric exponent
    kMove,        // MOVE: any elementary
    kAbs,         // ABS: numbers
    kRealMath,    // SQRT LN LOG EXP SIN COS TAN ASIN ACOS ATAN: REAL or LREAL
    kAtan2,       // ATAN2(Y, X)
    kShift,       // SHL SHR ROL ROR(IN, N): bit strings
    kLogic,       // AND OR XOR: BOOL or bit strings, extensible
    kNot,         // NOT
    kSel,         // SEL(G, IN0, IN1)
    kMaxMin,      // MAX MIN, extensible
    kLimit,       // LIMIT(MN, IN, MX)
    kMux,         // MUX(K, IN0, IN1, ...)
    kCompare,     // GT GE EQ LE LT (extensible), NE
    kConcat,      // CONCAT(IN1, IN2, ...)
    kTrunc,       // TRUNC(IN): a real to the integer type its context asks for (DINT without one),
                  // toward zero; REAL_TRUNC_INT, ...: from `from` to `to`
    kConvert,     // A_TO_B
    kToType,      // TO_B(IN): any elementary value that converts to B, to B
    kSplit,       // SPLIT_DATE, SPLIT_TOD, SPLIT_DT(IN, NAME => ...): no result, integer `outputs`
    kBound,       // LOWER_BOUND, UPPER_BOUND(ARR, DIM): an array's bound, DINT
    kFixed,       // a fixed signature (`operands`, `result`) and one run-time function: LEN, MID,
                  // ADD_TOD_TIME, ...
    // The assertions of a test build (statements, no value): ASSERT_TRUE(CONDITION, MESSAGE),
    // ASSERT_EQ(EXPECTED, ACTUAL, MESSAGE) of one elementary type, ASSERT_NEAR(EXPECTED, ACTUAL,
    // TOLERANCE, MESSAGE) of REAL or LREAL, and TEST_DONE().
    kAssertTrue,
    kAssertEq,
    kAssertNear,
    kTestDone,
};

// An operand of a function of fixed signature: of one elementary type, any integer (given to the
// run-time function as a 64-bit integer) or any number (given as it is).
struct Operand {
    enum Kind : uint8_t { kType, kAnyInteger, kAnyNumber } kind = kType;
    Elem type = Elem::kString;  // kType
};

struct Builtin {
    std::string name;
    BuiltinKind kind;
    Op op = Op::kNone;                // the operator of kArithmetic, kLogic, kCompare
    bool extensible = false;          // IN1, IN2, IN3, ...
    std::vector<std::string> params;  // formal names in order (the first two if extensible)
    Elem from = Elem::kBool;          // kConvert
    Elem to = Elem::kBool;
    std::vector<Operand> operands;     // kFixed, kSplit: one per parameter
    Elem result = Elem::kBool;         // kFixed
    bool generic_result = false;       // kFixed: an integer of the type its context asks for, else
                                       // `result` (DAY_OF_WEEK)
    std::vector<std::string> outputs;  // kSplit: each an integer, given to `runtime` by reference
    std::string runtime;               // kFixed, kSplit: the run-time function, ::plc::st::NAME
    bool test_only = false;            // known in test builds only (the assertions)
};

// The operations on times, each both an operator (TOD + TIME) and the standard function that
// names it (ADD_TOD_TIME), with one run-time function (application/iec_functions.h). The
// operators' other operations are the arithmetic of numbers; a number times a TIME is the
// TIME times the number.
struct TimeOperation {
    Op op;  // kNone: a function only (CONCAT_DATE_TOD)
    Elem left;
    Operand right;  // TIME, a date or time of day, or any number
    Elem result;
    const char* function;
    const char* runtime;
};
const std::vector<TimeOperation>& time_operations();
// The operation `left op right` where `left` is a time or a date, null when there is none;
// `right` is kBool for an operand that is a number (or anything else that is no time).
const TimeOperation* find_time_operation(Op op, Elem left, Elem right);

// The standard function of that (upper-case) name, or null.
const Builtin* find_builtin(const std::string& name);

// The elementary type of that name (INT, TIME_OF_DAY, ...), false when there is none.
bool elementary_by_name(const std::string& name, Elem& out);

}  // namespace stc
