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

bool is_exported_library_block(const std::string& name) {
    return name == "LOGGER" || name == "PYTHON_EVAL" || name == "PYTHON_POLL" ||
           name == "PYTHON_GEAR";
}

bool is_python_block(const std::string& name) {
    return name == "PYTHON_EVAL" || name == "PYTHON_POLL";
}

namespace {

struct ElemName {
    std::string name;
    Elem elem;
};

// The elementary types by name: the variable model's names and the language's long forms.
const std::vector<ElemName>& elem_names() {
    static const std::vector<ElemName> names = [] {
        std::vector<ElemName> list;
        for (int i = 0; i < kElemCount; ++i) {
            Elem e = static_cast<Elem>(i);
            list.push_back({elem_info(e).name, e});
        }
        list.push_back({"TIME_OF_DAY", Elem::kTod});
        list.push_back({"DATE_AND_TIME", Elem::kDt});
        return list;
    }();
    return names;
}

std::map<std::string, std::unique_ptr<Builtin>> make_builtins() {
    std::map<std::string, std::unique_ptr<Builtin>> table;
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
    add("LEN", K::kLen, {"IN"});
    add("LEFT", K::kLeftRight, {"IN", "L"});
    add("RIGHT", K::kLeftRight, {"IN", "L"});
    add("MID", K::kMid, {"IN", "L", "P"});
    add("CONCAT", K::kConcat, {"IN1", "IN2"}, Op::kNone, true);
    add("INSERT", K::kInsert, {"IN1", "IN2", "P"});
    add("DELETE", K::kDelete, {"IN", "L", "P"});
    add("REPLACE", K::kReplace, {"IN1", "IN2", "L", "P"});
    add("FIND", K::kFind, {"IN1", "IN2"});
    add("TRUNC", K::kTrunc, {"IN"});
    for (const ElemName& from : elem_names()) {
        for (const ElemName& to : elem_names()) {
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
    }
    return table;
}

}  // namespace

const Builtin* find_builtin(const std::string& name) {
    static const std::map<std::string, std::unique_ptr<Builtin>> table = make_builtins();
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second.get();
}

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
