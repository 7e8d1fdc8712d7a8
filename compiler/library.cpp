/*
 * Supplies what the language has built in: the declarations of the library function blocks as
 * source text, and tables of the built-in functions, the operations on times and dates, and the
 * elementary type names. The function table is built on the first find_builtin() call, which in
 * turn builds the type names and the time operations, since conversions and time functions are
 * generated from those two lists. Each table is a function-local static that does not change once
 * built, so the pointers and references handed out stay valid while the program runs. Lookups
 * compare names exactly, which fits the upper case the lexer gives identifiers.
 */
#include "compiler/library.h"

#include <map>
#include <memory>

namespace stc {

const char* const kLibraryFileName = "<block library>";

// The cells of each library block after EN and ENO, in record order (see application/).
const char* library_source() {
    return R"ST(
FUNCTION_BLOCK R_TRIG
VAR_INPUT CLK : BOOL; END_VAR
VAR_OUTPUT Q : BOOL; END_VAR
VAR M : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK F_TRIG
VAR_INPUT CLK : BOOL; END_VAR
VAR_OUTPUT Q : BOOL; END_VAR
VAR M : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK SR
VAR_INPUT S1 : BOOL; R : BOOL; END_VAR
VAR_OUTPUT Q1 : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK RS
VAR_INPUT S : BOOL; R1 : BOOL; END_VAR
VAR_OUTPUT Q1 : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTU
VAR_INPUT CU : BOOL; R : BOOL; PV : INT; END_VAR
VAR_OUTPUT Q : BOOL; CV : INT; END_VAR
VAR CU_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTD
VAR_INPUT CD : BOOL; LD : BOOL; PV : INT; END_VAR
VAR_OUTPUT Q : BOOL; CV : INT; END_VAR
VAR CD_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK CTUD
VAR_INPUT CU : BOOL; CD : BOOL; R : BOOL; LD : BOOL; PV : INT; END_VAR
VAR_OUTPUT QU : BOOL; QD : BOOL; CV : INT; END_VAR
VAR CU_PREV : BOOL; CD_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK TP
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR START : DT; RUNNING : BOOL; IN_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK TON
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR START : DT; RUNNING : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK TOF
VAR_INPUT IN : BOOL; PT : TIME; END_VAR
VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
VAR START : DT; RUNNING : BOOL; IN_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK LOGGER
VAR_INPUT SEND : BOOL; TEXT : STRING; SEVERITY : DINT := 2; END_VAR
VAR SEND_PREV : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_EVAL
VAR_INPUT SUBMIT : BOOL; SCRIPT : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR PHASE : UDINT; EXCHANGE : STRING; PENDING : STRING; SUBMIT_PREV : BOOL; ARMED : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_POLL
VAR_INPUT SUBMIT : BOOL; SCRIPT : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR PHASE : UDINT; EXCHANGE : STRING; PENDING : STRING; SUBMIT_PREV : BOOL; ARMED : BOOL; END_VAR
END_FUNCTION_BLOCK

FUNCTION_BLOCK PYTHON_GEAR
VAR_INPUT PERIOD : UINT; SUBMIT : BOOL; SCRIPT : STRING; END_VAR
VAR_OUTPUT DONE : BOOL; REPLY : STRING; END_VAR
VAR
  EVALUATOR : PYTHON_EVAL;
  COUNT : UINT; NEXT_COUNT : UINT; PERIOD_REACHED : BOOL; NEW_COUNT : UINT; FIRE : BOOL;
END_VAR
END_FUNCTION_BLOCK
)ST";
}

// A fixed list that must be kept in step with library_source() by hand: a block added there gives
// false here until its name is added too.
bool is_exported_library_block(const std::string& name) {
    return name == "LOGGER" || name == "PYTHON_EVAL" || name == "PYTHON_POLL" ||
           name == "PYTHON_GEAR";
}

// Narrower than is_exported_library_block(): PYTHON_GEAR is left out, as it reaches Python through
// its EVALUATOR, a PYTHON_EVAL. The two blocks named here declare the same variables in the same
// order.
bool is_python_block(const std::string& name) {
    return name == "PYTHON_EVAL" || name == "PYTHON_POLL";
}

namespace {

// One spelling of an elementary type. Several entries may share an elem, so a name leads to one
// type but a type does not lead to one name.
struct ElemName {
    std::string name;
    Elem elem;
};

// The elementary types by name: the variable model's names and the language's long forms.
const std::vector<ElemName>& elem_names() {
    static const std::vector<ElemName> names = [] {
        std::vector<ElemName> list;
        // The cast relies on the Elem values running from 0 to kElemCount - 1 without gaps.
        for (int i = 0; i < kElemCount; ++i) {
            Elem e = static_cast<Elem>(i);
            list.push_back({elem_info(e).name, e});
        }
        // The long forms repeat an Elem already in the list, so a loop over the list meets these
        // four types twice, once for each spelling. That is how the conversions in make_builtins()
        // come to exist under both names.
        list.push_back({"TIME_OF_DAY", Elem::kTod});
        list.push_back({"DATE_AND_TIME", Elem::kDt});
        list.push_back({"LTIME_OF_DAY", Elem::kLtod});
        list.push_back({"LDATE_AND_TIME", Elem::kLdt});
        return list;
    }();
    return names;
}

// Builds the whole function table, keyed by name. The helpers below assign to table[name], so a
// later entry of the same name replaces an earlier one without notice. This runs while
// find_builtin() initializes its static table, so it must not call find_builtin() itself.
std::map<std::string, std::unique_ptr<Builtin>> make_builtins() {
    std::map<std::string, std::unique_ptr<Builtin>> table;
    // For functions described by their kind: operands, result and run-time name stay at their
    // defaults, and so do from and to unless set afterwards. The name may come from a temporary
    // string, because Builtin keeps its own copy.
    auto add = [&](const char* name, BuiltinKind kind, std::vector<std::string> params,
                   Op op = Op::kNone, bool extensible = false) {
        auto b = std::make_unique<Builtin>();
        b->name = name;
        b->kind = kind;
        b->params = std::move(params);
        b->op = op;
        b->extensible = extensible;
        table[name] = std::move(b);
    };
    using K = BuiltinKind;
    add("ADD", K::kArithmetic, {"IN1", "IN2"}, Op::kAdd, true);
    add("MUL", K::kArithmetic, {"IN1", "IN2"}, Op::kMul, true);
    // SUB, DIV and MOD leave extensible at false, unlike ADD and MUL, so their two parameters are
    // all they take. NE differs from the other comparisons in the same way.
    add("SUB", K::kArithmetic, {"IN1", "IN2"}, Op::kSub);
    add("DIV", K::kArithmetic, {"IN1", "IN2"}, Op::kDiv);
    add("MOD", K::kArithmetic, {"IN1", "IN2"}, Op::kMod);
    add("EXPT", K::kExpt, {"IN1", "IN2"});
    add("MOVE", K::kMove, {"IN"});
    add("ABS", K::kAbs, {"IN"});
    for (const char* name :
         {"SQRT", "LN", "LOG", "EXP", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN"})
        add(name, K::kRealMath, {"IN"});
    add("ATAN2", K::kAtan2, {"Y", "X"});
    for (const char* name : {"SHL", "SHR", "ROL", "ROR"})
        add(name, K::kShift, {"IN", "N"});
    add("AND", K::kLogic, {"IN1", "IN2"}, Op::kAnd, true);
    add("OR", K::kLogic, {"IN1", "IN2"}, Op::kOr, true);
    add("XOR", K::kLogic, {"IN1", "IN2"}, Op::kXor, true);
    add("NOT", K::kNot, {"IN"});
    add("SEL", K::kSel, {"G", "IN0", "IN1"});
    // Within a kind, op tells the members apart: MAX and MIN share kMaxMin and differ in kGt and
    // kLt, the comparison that picks the winner. LOWER_BOUND and UPPER_BOUND below use kLt and kGt
    // in the same manner.
    add("MAX", K::kMaxMin, {"IN1", "IN2"}, Op::kGt, true);
    add("MIN", K::kMaxMin, {"IN1", "IN2"}, Op::kLt, true);
    add("LIMIT", K::kLimit, {"MN", "IN", "MX"});
    add("MUX", K::kMux, {"K", "IN0", "IN1"}, Op::kNone, true);
    add("GT", K::kCompare, {"IN1", "IN2"}, Op::kGt, true);
    add("GE", K::kCompare, {"IN1", "IN2"}, Op::kGe, true);
    add("EQ", K::kCompare, {"IN1", "IN2"}, Op::kEq, true);
    add("LE", K::kCompare, {"IN1", "IN2"}, Op::kLe, true);
    add("LT", K::kCompare, {"IN1", "IN2"}, Op::kLt, true);
    add("NE", K::kCompare, {"IN1", "IN2"}, Op::kNe);
    add("CONCAT", K::kConcat, {"IN1", "IN2"}, Op::kNone, true);
    add("TRUNC", K::kTrunc, {"IN"});  // from and to kBool: the context's integer type
    // Makes the typed forms, one for each pair of a real type and an integer type: REAL_TRUNC_INT
    // gets from = kReal and to = kInt.
    for (Elem from : {Elem::kReal, Elem::kLreal}) {
        for (const ElemName& to : elem_names()) {
            if (!is_integer(to.elem)) continue;
            std::string name = std::string(elem_info(from).name) + "_TRUNC_" + to.name;
            add(name.c_str(), K::kTrunc, {"IN"});
            // add() has to come first: table[name] for a missing key would insert a null pointer,
            // and this line would dereference it.
            table[name]->from = from;
            table[name]->to = to.elem;
        }
    }
    add("LOWER_BOUND", K::kBound, {"ARR", "DIM"}, Op::kLt);
    add("UPPER_BOUND", K::kBound, {"ARR", "DIM"}, Op::kGt);
    add("ASSERT_TRUE", K::kAssertTrue, {"CONDITION", "MESSAGE"});
    add("ASSERT_EQ", K::kAssertEq, {"EXPECTED", "ACTUAL", "MESSAGE"});
    add("ASSERT_NEAR", K::kAssertNear, {"EXPECTED", "ACTUAL", "TOLERANCE", "MESSAGE"});
    add("TEST_DONE", K::kTestDone, {});
    for (const char* name : {"ASSERT_TRUE", "ASSERT_EQ", "ASSERT_NEAR", "TEST_DONE"})
        table[name]->test_only = true;
    // Fixed signatures: NAME, the run-time function, the result, then each parameter's name and
    // type.
    auto fixed = [&](const char* name, const char* runtime, Elem result,
                     std::vector<std::pair<std::string, Operand>> params) {
        auto b = std::make_unique<Builtin>();
        b->name = name;
        b->kind = K::kFixed;
        // Names and operand types are pushed in pairs, so params[i] and operands[i] describe the
        // same parameter.
        for (auto& [param, operand] : params) {
            b->params.push_back(param);
            b->operands.push_back(operand);
        }
        b->result = result;
        b->runtime = runtime;
        table[name] = std::move(b);
    };
    const Operand text{Operand::kType, Elem::kString};
    const Operand integer{Operand::kAnyInteger};
    fixed("LEN", "len", Elem::kInt, {{"IN", text}});
    fixed("LEFT", "left", Elem::kString, {{"IN", text}, {"L", integer}});
    fixed("RIGHT", "right", Elem::kString, {{"IN", text}, {"L", integer}});
    fixed("MID", "mid", Elem::kString, {{"IN", text}, {"L", integer}, {"P", integer}});
    fixed("INSERT", "insert", Elem::kString, {{"IN1", text}, {"IN2", text}, {"P", integer}});
    fixed("DELETE", "erase", Elem::kString, {{"IN", text}, {"L", integer}, {"P", integer}});
    fixed("REPLACE", "replace", Elem::kString,
          {{"IN1", text}, {"IN2", text}, {"L", integer}, {"P", integer}});
    fixed("FIND", "find", Elem::kInt, {{"IN1", text}, {"IN2", text}});
    // Each row of time_operations() is also callable by name, so an operator and its function
    // share one run-time function: the kSub row for two kTod values becomes SUB_TOD_TOD(IN1, IN2),
    // giving kTime through sub_time. A row added to that table needs no entry here.
    for (const TimeOperation& op : time_operations()) {
        fixed(op.function, op.runtime, op.result,
              {{"IN1", Operand{Operand::kType, op.left}}, {"IN2", op.right}});
    }
    // The second edition's names of MUL_TIME and DIV_TIME.
    const Operand time{Operand::kType, Elem::kTime};
    const Operand number{Operand::kAnyNumber};
    // These go straight into the function table and are no rows of time_operations(), where a
    // second row with the same operands would never be found by find_time_operation().
    fixed("MULTIME", "time_mul", Elem::kTime, {{"IN1", time}, {"IN2", number}});
    fixed("DIVTIME", "time_div", Elem::kTime, {{"IN1", time}, {"IN2", number}});
    // Dates and times of day from their fields and back, and the day of the week.
    fixed("CONCAT_DATE", "concat_date", Elem::kDate,
          {{"YEAR", integer}, {"MONTH", integer}, {"DAY", integer}});
    fixed("CONCAT_TOD", "concat_tod", Elem::kTod,
          {{"HOUR", integer}, {"MINUTE", integer}, {"SECOND", integer}, {"MILLISECOND", integer}});
    fixed("CONCAT_DT", "concat_dt", Elem::kDt,
          {{"YEAR", integer},
           {"MONTH", integer},
           {"DAY", integer},
           {"HOUR", integer},
           {"MINUTE", integer},
           {"SECOND", integer},
           {"MILLISECOND", integer}});
    fixed("DAY_OF_WEEK", "day_of_week", Elem::kInt, {{"IN", Operand{Operand::kType, Elem::kDate}}});
    table["DAY_OF_WEEK"]->generic_result = true;
    // For functions that take one value apart: the parts are named in outputs, and no result type
    // is set.
    auto split = [&](const char* name, const char* runtime, Elem in,
                     std::vector<std::string> outputs) {
        auto b = std::make_unique<Builtin>();
        b->name = name;
        b->kind = K::kSplit;
        b->params = {"IN"};
        b->operands = {Operand{Operand::kType, in}};
        b->outputs = std::move(outputs);
        b->runtime = runtime;
        table[name] = std::move(b);
    };
    split("SPLIT_DATE", "split_date", Elem::kDate, {"YEAR", "MONTH", "DAY"});
    split("SPLIT_TOD", "split_tod", Elem::kTod, {"HOUR", "MINUTE", "SECOND", "MILLISECOND"});
    split("SPLIT_DT", "split_dt", Elem::kDt,
          {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MILLISECOND"});
    // Pairs each spelling with each other one, so with TOD and TIME_OF_DAY both listed,
    // TOD_TO_DATE and TIME_OF_DAY_TO_DATE are separate entries with the same from and to.
    for (const ElemName& from : elem_names()) {
        for (const ElemName& to : elem_names()) {
            // Compares types, not spellings: this drops INT_TO_INT and also a conversion between
            // two names of one type, such as TOD_TO_TIME_OF_DAY.
            if (from.elem == to.elem) continue;
            std::string name = from.name + "_TO_" + to.name;
            auto b = std::make_unique<Builtin>();
            b->name = name;
            b->kind = K::kConvert;
            b->params = {"IN"};
            b->from = from.elem;
            b->to = to.elem;
            table[name] = std::move(b);
        }
        // The third edition's conversions of any elementary value: TO_INT(x).
        std::string name = "TO_" + from.name;
        // Here the outer loop's type is the target, despite the variable's name. It runs once per
        // spelling, outside the inner loop, and leaves from unset because the name does not tell
        // the source type.
        add(name.c_str(), K::kToType, {"IN"});
        table[name]->to = from.elem;
    }
    return table;
}

}  // namespace

// Each row gives the operator, the left type, the right operand, the result type, the function's
// name and the run-time function. Rows with Op::kNone belong to no operator and serve as
// functions. The left type is always a time or date, so a product with the number on the left has
// no row.
const std::vector<TimeOperation>& time_operations() {
    using E = Elem;
    const Operand time{Operand::kType, E::kTime};
    const Operand ltime{Operand::kType, E::kLtime};
    const Operand number{Operand::kAnyNumber};
    static const std::vector<TimeOperation> table = {
        {Op::kAdd, E::kTime, time, E::kTime, "ADD_TIME", "add_time"},
        {Op::kAdd, E::kTod, time, E::kTod, "ADD_TOD_TIME", "add_tod_time"},
        {Op::kAdd, E::kDt, time, E::kDt, "ADD_DT_TIME", "add_time"},
        {Op::kSub, E::kTime, time, E::kTime, "SUB_TIME", "sub_time"},
        {Op::kSub, E::kDate, {Operand::kType, E::kDate}, E::kTime, "SUB_DATE_DATE", "sub_time"},
        {Op::kSub, E::kTod, time, E::kTod, "SUB_TOD_TIME", "sub_tod_time"},
        {Op::kSub, E::kTod, {Operand::kType, E::kTod}, E::kTime, "SUB_TOD_TOD", "sub_time"},
        {Op::kSub, E::kDt, time, E::kDt, "SUB_DT_TIME", "sub_time"},
        {Op::kSub, E::kDt, {Operand::kType, E::kDt}, E::kTime, "SUB_DT_DT", "sub_time"},
        {Op::kMul, E::kTime, number, E::kTime, "MUL_TIME", "time_mul"},
        {Op::kDiv, E::kTime, number, E::kTime, "DIV_TIME", "time_div"},
        {Op::kNone,
         E::kDate,
         {Operand::kType, E::kTod},
         E::kDt,
         "CONCAT_DATE_TOD",
         "concat_date_tod"},
        // The long forms: the same operations on 64-bit nanoseconds.
        {Op::kAdd, E::kLtime, ltime, E::kLtime, "ADD_LTIME", "add_time"},
        {Op::kAdd, E::kLtod, ltime, E::kLtod, "ADD_LTOD_LTIME", "add_tod_time"},
        {Op::kAdd, E::kLdt, ltime, E::kLdt, "ADD_LDT_LTIME", "add_time"},
        {Op::kSub, E::kLtime, ltime, E::kLtime, "SUB_LTIME", "sub_time"},
        {Op::kSub,
         E::kLdate,
         {Operand::kType, E::kLdate},
         E::kLtime,
         "SUB_LDATE_LDATE",
         "sub_time"},
        {Op::kSub, E::kLtod, ltime, E::kLtod, "SUB_LTOD_LTIME", "sub_tod_time"},
        {Op::kSub, E::kLtod, {Operand::kType, E::kLtod}, E::kLtime, "SUB_LTOD_LTOD", "sub_time"},
        {Op::kSub, E::kLdt, ltime, E::kLdt, "SUB_LDT_LTIME", "sub_time"},
        {Op::kSub, E::kLdt, {Operand::kType, E::kLdt}, E::kLtime, "SUB_LDT_LDT", "sub_time"},
        {Op::kMul, E::kLtime, number, E::kLtime, "MUL_LTIME", "time_mul"},
        {Op::kDiv, E::kLtime, number, E::kLtime, "DIV_LTIME", "time_div"},
        {Op::kNone,
         E::kLdate,
         {Operand::kType, E::kLtod},
         E::kLdt,
         "CONCAT_LDATE_LTOD",
         "concat_date_tod"},
    };
    return table;
}

// Returns the first row that fits, or null when there is none. For kSub with kTod on the left, a
// kTime on the right gives SUB_TOD_TIME, while a kTod passes over that row and gives SUB_TOD_TOD.
const TimeOperation* find_time_operation(Op op, Elem left, Elem right) {
    for (const TimeOperation& t : time_operations()) {
        if (t.op != op || t.left != left) continue;
        bool time_right = is_time_like(right);
        // The conditional covers the whole test: a row for a number accepts any right type that
        // is_time_like() rejects, without checking here that it is numeric, and other rows need
        // the exact type. So kMul of two kTime values finds nothing.
        if (t.right.kind == Operand::kAnyNumber ? !time_right : t.right.type == right) return &t;
    }
    return nullptr;
}

// Returns null for an unknown name. The table keeps ownership of the entry, so callers must not
// delete it.
const Builtin* find_builtin(const std::string& name) {
    static const std::map<std::string, std::unique_ptr<Builtin>> table = make_builtins();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second.get();
}

// Accepts the long forms too: TIME_OF_DAY gives kTod. When the name is no elementary type, out
// keeps its old value, so it is meaningful only after a true result.
bool elementary_by_name(const std::string& name, Elem& out) {
    for (const ElemName& e : elem_names()) {
        if (name == e.name) {
            out = e.elem;
            return true;
        }
    }
    return false;
}

}  // namespace stc
