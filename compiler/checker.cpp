#include "compiler/checker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>

#include "compiler/library.h"
#include "compiler/parser.h"

namespace stc {

namespace {

using Int = __int128;
constexpr Int kUntypedMax = static_cast<Int>(UINT64_MAX);
// Arrays of more elements than this are refused before anything is sized by them.
constexpr uint64_t kMaxArrayElements = uint64_t{1} << 24;
constexpr uint64_t kSizeCap = uint64_t{1} << 40;  // saturation of the leaf counts
// Chains of types and blocks deeper than this are refused (the checks recurse along them).
constexpr size_t kMaxTypeNesting = 500;
// The temporaries of one POU (VAR_TEMP, a function's variables) live on the PLC thread's stack.
constexpr uint64_t kMaxTemporaryCells = 16384;

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > kSizeCap / a) return kSizeCap;
    return std::min(a * b, kSizeCap);
}
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return std::min(a + b, kSizeCap);
}

Int int_of(const Expr& e) {
    Int v = static_cast<Int>(e.int_value);
    return e.op == Op::kNeg ? -v : v;
}
void set_int(Expr& e, Int v) {
    e.kind = ExprKind::kInteger;
    e.op = v < 0 ? Op::kNeg : Op::kNone;
    e.int_value = static_cast<uint64_t>(v < 0 ? -v : v);
}
double real_of(const Expr& e) {
    if (e.kind == ExprKind::kInteger) return static_cast<double>(int_of(e));
    return e.op == Op::kNeg ? -e.real_value : e.real_value;
}
void set_real(Expr& e, double v) {
    e.kind = ExprKind::kReal;
    e.op = Op::kNone;
    e.real_value = v;
}

std::string int_text(Int v) {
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

bool fits(Int v, Elem e) {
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

const char* op_text(Op op) {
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

bool is_comparison(Op op) {
    return op == Op::kLt || op == Op::kLe || op == Op::kGt || op == Op::kGe || op == Op::kEq ||
           op == Op::kNe;
}

// The declared length limit of a STRING type (STRING[n]), 126 without one.
uint32_t string_limit(const Type* t) {
    return t == nullptr ? 126 : t->string_capacity();
}

class Checker {
  public:
    Checker(Program& program, Diagnostics& diagnostics) : prog_(program), diag_(diagnostics) {}

    bool run() {
        make_builtin_types();
        collect_types();
        collect_pous();
        if (diag_.full()) return false;
        for (auto& decl : prog_.unit.types)
            resolve_named_type(decl->name, decl->position);
        for (auto& pou : prog_.pous)
            declare_pou(*pou);
        pou_ = nullptr;
        if (diag_.full()) return false;
        size_blocks();
        if (diag_.has_errors()) return false;
        order_blocks();
        for (auto& pou : prog_.pous) {
            if (!pou->library && !diag_.full()) check_body(*pou);
        }
        check_recursion();
        if (!diag_.full()) check_configuration();
        return !diag_.has_errors();
    }

  private:
    // ---- Types --------------------------------------------------------------------------------

    Type* new_type(Type::Kind kind, std::string name) {
        prog_.types.push_back(std::make_unique<Type>());
        Type* t = prog_.types.back().get();
        t->kind = kind;
        t->name = std::move(name);
        return t;
    }

    void make_builtin_types() {
        for (int i = 0; i < kElemCount; ++i) {
            Type* t = new_type(Type::kElementary, elem_info(static_cast<Elem>(i)).name);
            t->elem = static_cast<Elem>(i);
            t->leaves = 1;
            t->sized = true;
            prog_.elementary[i] = t;
        }
        any_int_ = new_type(Type::kAnyInt, "an integer literal");
        any_real_ = new_type(Type::kAnyReal, "a real literal");
        void_ = new_type(Type::kVoid, "no value");
        error_ = new_type(Type::kError, "?");
    }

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
    static bool same_type(const Type* a, const Type* b) {
        a = a->canonical();
        b = b->canonical();
        if (a == b) return true;
        if (a->kind == Type::kArray && b->kind == Type::kArray) {
            if (a->dims.size() != b->dims.size()) return false;
            for (size_t i = 0; i < a->dims.size(); ++i) {
                if (a->dims[i].low != b->dims[i].low || a->dims[i].high != b->dims[i].high)
                    return false;
            }
            return same_type(a->element, b->element);
        }
        return false;
    }

    void collect_types() {
        for (auto& decl : prog_.unit.types) {
            Elem e;
            if (elementary_by_name(decl->name, e)) {
                error(decl->position, "'" + decl->name + "' is an elementary type");
            } else if (!type_decls_.emplace(decl->name, decl.get()).second) {
                error(decl->position, "type '" + decl->name + "' is declared twice");
                note(type_decls_[decl->name]->position, "first declared here");
            }
        }
    }

    const Type* resolve_named_type(const std::string& name, Position where) {
        auto done = prog_.named_types.find(name);
        if (done != prog_.named_types.end()) return done->second;
        auto found = type_decls_.find(name);
        if (found == type_decls_.end()) return nullptr;
        TypeDecl& decl = *found->second;
        if (resolving_.count(name) != 0) {
            error(where, "type '" + name + "' is defined in terms of itself");
            return error_;
        }
        if (resolving_.size() >= kMaxTypeNesting) {
            error(where, "types are defined in terms of one another more than " +
                             std::to_string(kMaxTypeNesting) + " deep");
            return error_;
        }
        resolving_.insert(name);
        const Type* result = error_;
        const TypeExpr& type_expr = *decl.type_expr;
        if (type_expr.kind == TypeExpr::kStruct) {
            Type* t = new_type(Type::kStruct, name);
            std::set<std::string> names;
            for (const VarDecl& field : type_expr.fields) {
                const Type* ft = resolve_type_expr(*field.type, false);
                if (field.init) check_initializer(*field.init, ft);
                for (const DeclName& n : field.names) {
                    if (!names.insert(n.name).second) {
                        error(n.position, "member '" + n.name + "' is declared twice");
                        continue;
                    }
                    t->fields.push_back(Field{n.position, n.name, ft, field.init.get()});
                }
            }
            prog_.structs.push_back(t);
            result = t;
        } else if (type_expr.kind == TypeExpr::kEnum) {
            Type* t = new_type(Type::kEnum, name);
            int64_t next = 0;
            std::set<std::string> names;
            for (const EnumItem& item : type_expr.items) {
                if (item.value) {
                    Int v = 0;
                    if (const_int(*item.value, v) && fits(v, Elem::kInt)) {
                        next = static_cast<int64_t>(v);
                    } else {
                        error(item.value->position,
                              "an enumeration value is a constant integer within INT");
                    }
                }
                if (!names.insert(item.name).second) {
                    error(item.position, "enumeration value '" + item.name + "' is declared twice");
                    continue;
                }
                if (!fits(next, Elem::kInt)) {
                    error(item.position, "enumeration value outside INT");
                    next = 0;
                }
                t->values.emplace_back(item.name, next);
                enum_values_[item.name].push_back(t);
                ++next;
            }
            t->leaves = 1;
            t->sized = true;
            result = t;
        } else {
            const Type* target = resolve_type_expr(type_expr, true);
            Type* t = new_type(target->canonical()->kind, name);
            t->alias_of = target;
            t->elem = target->canonical()->elem;
            t->string_length = string_limit(target);
            result = t;
        }
        if (decl.init) {
            check_initializer(*decl.init, result);
            const_cast<Type*>(result)->default_init = decl.init.get();
        }
        resolving_.erase(name);
        prog_.named_types[name] = result;
        return result;
    }

    // A constant integer: literals, signs, + - * / of constants.
    bool const_int(const Expr& e, Int& out) {
        switch (e.kind) {
            case ExprKind::kInteger:
                if (!e.type_name.empty()) {
                    Elem el;
                    if (!elementary_by_name(e.type_name, el) || !is_integer(el)) return false;
                }
                out = int_of(e);
                return true;
            case ExprKind::kUnary: {
                Int v;
                if (!const_int(*e.left, v)) return false;
                if (e.op == Op::kNeg) {
                    out = -v;
                    return true;
                }
                if (e.op == Op::kPlus) {
                    out = v;
                    return true;
                }
                return false;
            }
            case ExprKind::kBinary: {
                Int a, b;
                if (!const_int(*e.left, a) || !const_int(*e.right, b)) return false;
                if (a > kUntypedMax || a < -kUntypedMax || b > kUntypedMax || b < -kUntypedMax)
                    return false;
                switch (e.op) {
                    case Op::kAdd:
                        out = a + b;
                        return true;
                    case Op::kSub:
                        out = a - b;
                        return true;
                    case Op::kMul:
                        out = a * b;
                        return true;
                    case Op::kDiv:
                        if (b == 0) return false;
                        out = a / b;
                        return true;
                    default:
                        return false;
                }
            }
            default:
                return false;
        }
    }

    const Type* resolve_type_expr(const TypeExpr& type_expr, bool allow_blocks) {
        switch (type_expr.kind) {
            case TypeExpr::kNamed: {
                if (type_expr.name.empty()) return error_;
                Elem e;
                if (elementary_by_name(type_expr.name, e)) return elem(e);
                if (const Type* t = resolve_named_type(type_expr.name, type_expr.position))
                    return t;
                auto pou = prog_.pou_by_name.find(type_expr.name);
                if (pou != prog_.pou_by_name.end()) {
                    if (pou->second->kind == PouKind::kFunction) {
                        error(type_expr.position,
                              "'" + type_expr.name + "' is a FUNCTION, not a type");
                        return error_;
                    }
                    if (pou->second->kind == PouKind::kProgram) {
                        error(type_expr.position,
                              "'" + type_expr.name +
                                  "' is a PROGRAM: programs are instantiated in a "
                                  "configuration");
                        return error_;
                    }
                    if (!allow_blocks) {
                        error(type_expr.position, "a function block instance cannot be here");
                        return error_;
                    }
                    return pou->second->instance_type;
                }
                if (type_expr.name == "WSTRING" || type_expr.name == "LTIME" ||
                    type_expr.name == "CHAR" || type_expr.name == "WCHAR" ||
                    type_expr.name == "LDATE" || type_expr.name == "LTOD" ||
                    type_expr.name == "LDT") {
                    error(type_expr.position, "type " + type_expr.name + " is not supported");
                } else {
                    error(type_expr.position, "unknown type '" + type_expr.name + "'");
                }
                return error_;
            }
            case TypeExpr::kString: {
                Int n = 0;
                if (!type_expr.length || !const_int(*type_expr.length, n) || n < 1 || n > 126) {
                    error(type_expr.position, "a STRING's length is a constant from 1 to 126");
                    return elem(Elem::kString);
                }
                Type* t = new_type(Type::kElementary, "STRING[" + int_text(n) + "]");
                t->elem = Elem::kString;
                t->string_length = static_cast<uint32_t>(n);
                t->alias_of = elem(Elem::kString);
                return t;
            }
            case TypeExpr::kArray: {
                Type* t = new_type(Type::kArray, "ARRAY[");
                uint64_t count = 1;
                bool ok = true;
                for (size_t i = 0; i < type_expr.ranges.size(); ++i) {
                    Int low = 0, high = 0;
                    const Range& r = type_expr.ranges[i];
                    if (!const_int(*r.low, low) || !const_int(*r.high, high) ||
                        !fits(low, Elem::kDint) || !fits(high, Elem::kDint)) {
                        error(r.low->position, "array bounds are constant integers within DINT");
                        ok = false;
                        continue;
                    }
                    if (high < low) {
                        error(r.low->position, "array bounds " + int_text(low) + ".." +
                                                   int_text(high) + " are empty");
                        ok = false;
                        continue;
                    }
                    t->dims.push_back({static_cast<int64_t>(low), static_cast<int64_t>(high)});
                    count = saturating_mul(count, static_cast<uint64_t>(high - low + 1));
                    t->name += (i == 0 ? "" : ",") + int_text(low) + ".." + int_text(high);
                }
                if (ok && count > kMaxArrayElements) {
                    error(type_expr.position,
                          "array of " + std::to_string(count) + " elements: at most " +
                              std::to_string(kMaxArrayElements) + " are supported");
                    ok = false;
                }
                t->element = type_expr.element ? resolve_type_expr(*type_expr.element, allow_blocks)
                                               : error_;
                t->name += "] OF " + name_of(t->element);
                if (!ok || is_error(t->element)) return error_;
                return t;
            }
            case TypeExpr::kStruct:
            case TypeExpr::kEnum:
                error(type_expr.position,
                      "structures and enumerations are declared as named types in TYPE");
                return error_;
        }
        return error_;
    }

    // ---- POUs and their variables -------------------------------------------------------------

    void collect_pous() {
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
            if (prog_.pou_by_name.count(decl->name) != 0) {
                error(decl->position, "'" + decl->name + "' is declared twice");
                note(prog_.pou_by_name[decl->name]->position, "first declared here");
                continue;
            }
            if (elementary_by_name(decl->name, e) || type_decls_.count(decl->name) != 0) {
                error(decl->position, "'" + decl->name + "' is already the name of a type");
                continue;
            }
            if (!decl->library && find_builtin(decl->name) != nullptr) {
                error(decl->position, "'" + decl->name + "' is a standard function");
                continue;
            }
            if (reserved(decl->name)) {
                error(decl->position, "'" + decl->name + "' is reserved by the generated code");
                continue;
            }
            if (pou->kind != PouKind::kFunction) {
                Type* t = new_type(Type::kBlock, pou->name);
                t->pou = pou.get();
                pou->instance_type = t;
            }
            prog_.pou_by_name[pou->name] = pou.get();
            prog_.pous.push_back(std::move(pou));
        }
    }

    static bool reserved(const std::string& name) {
        return name == "PLC_EXPORT" || name == "PLC_DEFINE_DEBUG_BUFFER" ||
               name == "PLC_DEFINE_PYTHON_EVAL_SLOTS" || name == "PLC_DEFINE_VARIABLE_LIST" ||
               name == "PLC_DEFINE_STRING_CAPACITIES";
    }

    Variable* add_variable(PouModel& pou, const std::string& name, Position where) {
        if (pou.scope.count(name) != 0) {
            error(where, "'" + name + "' is declared twice");
            note(pou.scope[name]->position, "first declared here");
            return nullptr;
        }
        if (reserved(name)) {
            error(where, "'" + name + "' is reserved by the generated code");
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

    void declare_pou(PouModel& pou) {
        const PouDecl& decl = *pou.decl;
        pou_ = &pou;  // initial values name the POU's variables (to be told they are none)
        bool is_fb = pou.kind == PouKind::kFunctionBlock;
        bool is_fn = pou.kind == PouKind::kFunction;
        if (is_fb) {
            for (const char* name : {"EN", "ENO"}) {
                Variable* v = add_variable(pou, name, decl.position);
                v->implicit = true;
                v->type = elem(Elem::kBool);
                v->section = name[2] == 'O' ? SectionKind::kOutput : SectionKind::kInput;
                (name[2] == 'O' ? pou.outputs : pou.inputs).push_back(v);
            }
        }
        if (is_fn) {
            pou.result = decl.result ? resolve_type_expr(*decl.result, false) : void_;
            if (pou.result != void_ && !is_error(pou.result) && !pou.result->is_scalar()) {
                error(decl.result->position, "a FUNCTION returns an elementary value");
                pou.result = error_;
            }
            if (pou.result != void_) {
                Variable* v = add_variable(pou, pou.name, decl.position);
                v->type = pou.result;
                v->storage = Storage::kLocal;
                pou.result_variable = v;
            }
        }
        for (const VarSection& section : decl.sections) {
            const char* where = is_fn ? "a FUNCTION" : is_fb ? "a FUNCTION_BLOCK" : "a PROGRAM";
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
                error(section.position,
                      std::string(section_name(section.kind)) + " is not allowed in " + where);
                continue;
            }
            if (section.retention != Retention::kDefault &&
                (is_fn || section.kind == SectionKind::kTemp ||
                 section.kind == SectionKind::kInOut || section.kind == SectionKind::kExternal)) {
                error(section.position,
                      "RETAIN and NON_RETAIN belong to VAR, VAR_INPUT and "
                      "VAR_OUTPUT of programs and function blocks");
            }
            if (section.constant && section.kind != SectionKind::kVar &&
                section.kind != SectionKind::kExternal) {
                error(section.position, "CONSTANT belongs to VAR and VAR_EXTERNAL");
            }
            for (const VarDecl& vd : section.decls) {
                const Type* type =
                    resolve_type_expr(*vd.type, !is_fn && section.kind != SectionKind::kTemp &&
                                                    section.kind != SectionKind::kInput &&
                                                    section.kind != SectionKind::kOutput &&
                                                    section.kind != SectionKind::kInOut);
                if (vd.init) {
                    if (section.kind == SectionKind::kInOut ||
                        section.kind == SectionKind::kExternal) {
                        error(vd.init->position,
                              std::string(section_name(section.kind)) + " has no initial value");
                    } else {
                        check_initializer(*vd.init, type);
                    }
                }
                for (const DeclName& n : vd.names) {
                    if (is_fb && (n.name == "EN" || n.name == "ENO")) {
                        error(n.position, "EN and ENO are declared by every function block");
                        continue;
                    }
                    Variable* v = add_variable(pou, n.name, n.position);
                    if (v == nullptr) continue;
                    v->section = section.kind;
                    v->retention = section.retention;
                    v->constant = section.constant;
                    v->type = type;
                    v->init = vd.init.get();
                    switch (section.kind) {
                        case SectionKind::kTemp:
                            v->storage = Storage::kLocal;
                            break;
                        case SectionKind::kExternal:
                            v->storage = Storage::kExternal;
                            pou.externals.push_back(v);
                            break;
                        case SectionKind::kInOut:
                            v->storage = Storage::kInOut;
                            pou.in_outs.push_back(v);
                            break;
                        case SectionKind::kInput:
                            v->storage = is_fn ? Storage::kLocal : Storage::kMember;
                            pou.inputs.push_back(v);
                            break;
                        case SectionKind::kOutput:
                            v->storage = is_fn ? Storage::kOutputParam : Storage::kMember;
                            pou.outputs.push_back(v);
                            break;
                        default:
                            v->storage = is_fn ? Storage::kLocal : Storage::kMember;
                    }
                    if (section.kind == SectionKind::kInput ||
                        section.kind == SectionKind::kOutput ||
                        section.kind == SectionKind::kInOut) {
                        params_in_order_[&pou].push_back(v);
                    }
                    if (is_fn && section.kind == SectionKind::kOutput && !is_error(type) &&
                        !type->is_scalar()) {
                        error(n.position,
                              "a FUNCTION's VAR_OUTPUT is elementary; pass arrays "
                              "and structures as VAR_IN_OUT");
                    }
                }
            }
        }
    }

    static const char* section_name(SectionKind k) {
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

    // Leaves (variable-table entries) of every type, and function blocks that contain themselves.
    uint64_t leaves_of(const Type* type, Position where) {
        const Type* t = type->canonical();
        if (t->sized) return t->leaves;
        if (sizing_depth_ >= kMaxTypeNesting) {
            error(where, "structures and function blocks nested more than " +
                             std::to_string(kMaxTypeNesting) + " deep");
            t->sized = true;
            return 0;
        }
        ++sizing_depth_;
        uint64_t n = leaves_below(t, where);
        --sizing_depth_;
        t->leaves = n;
        t->sized = true;
        return n;
    }

    uint64_t leaves_below(const Type* t, Position where) {
        uint64_t n = 0;
        switch (t->kind) {
            case Type::kElementary:
            case Type::kEnum:
                n = 1;
                break;
            case Type::kArray:
                n = saturating_mul(t->count(), leaves_of(t->element, where));
                break;
            case Type::kStruct:
                for (const Field& f : t->fields)
                    n = saturating_add(n, leaves_of(f.type, f.position));
                break;
            case Type::kBlock: {
                PouModel& pou = *t->pou;
                if (pou.visiting != 0) {
                    error(where,
                          "function block '" + pou.name + "' contains an instance of itself");
                    return 0;
                }
                pou.visiting = 1;
                uint32_t python = is_python_block(pou.name) ? 1 : 0;
                for (auto& v : pou.variables) {
                    if (v->storage != Storage::kMember || is_error(v->type)) continue;
                    n = saturating_add(n, leaves_of(v->type, v->position));
                    python += python_count(v->type);
                }
                pou.python_instances = python;
                pou.visiting = 0;
                break;
            }
            default:
                break;
        }
        return n;
    }

    uint32_t python_count(const Type* type) {
        const Type* t = type->canonical();
        if (t->kind == Type::kBlock) return t->pou->python_instances;
        if (t->kind == Type::kArray) {
            uint64_t n = saturating_mul(t->count(), python_count(t->element));
            return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
        }
        return 0;
    }

    void size_blocks() {
        for (auto& pou : prog_.pous) {
            if (pou->instance_type != nullptr) leaves_of(pou->instance_type, pou->position);
            uint64_t temporaries = 0;
            for (auto& v : pou->variables) {
                bool on_stack =
                    v->storage == Storage::kLocal || v->storage == Storage::kOutputParam;
                if (on_stack && !is_error(v->type)) {
                    temporaries = saturating_add(temporaries, leaves_of(v->type, v->position));
                }
            }
            if (temporaries > kMaxTemporaryCells) {
                error(pou->position, "the temporary variables of '" + pou->name + "' hold " +
                                         std::to_string(temporaries) + " values: at most " +
                                         std::to_string(kMaxTemporaryCells) +
                                         " (declare large arrays in VAR)");
            }
        }
    }

    // Blocks and structures each after those it holds, for the order of their C++ records.
    void order_blocks() {
        std::set<const Type*> seen;
        std::vector<const Type*> structs;
        std::function<void(const Type*)> visit = [&](const Type* type) {
            const Type* t = type->canonical();
            if (t->kind == Type::kArray) {
                visit(t->element);
                return;
            }
            if ((t->kind != Type::kStruct && t->kind != Type::kBlock) || !seen.insert(t).second)
                return;
            if (t->kind == Type::kStruct) {
                for (const Field& f : t->fields)
                    visit(f.type);
                structs.push_back(t);
                return;
            }
            for (auto& v : t->pou->variables) {
                if (!is_error(v->type)) visit(v->type);
            }
            if (!t->pou->library) prog_.blocks.push_back(t->pou);
        };
        for (const Type* s : prog_.structs)
            visit(s);
        for (auto& pou : prog_.pous) {
            if (pou->instance_type != nullptr) visit(pou->instance_type);
        }
        prog_.structs = structs;
    }

    // ---- Initial values -----------------------------------------------------------------------

    void check_initializer(Initializer& init, const Type* type) {
        if (is_error(type)) return;
        const Type* t = type->canonical();
        switch (init.kind) {
            case Initializer::kExpr:
                if (!type->is_scalar()) {
                    error(init.position,
                          t->kind == Type::kArray
                              ? "an array's initial value is a list [...]"
                              : "a structure's initial value is a list (NAME := ...)");
                    return;
                }
                check_expr(init.expr, type);
                coerce(init.expr, type, "as an initial value");
                if (!is_constant(*init.expr)) {
                    error(init.expr->position, "an initial value is a constant");
                }
                return;
            case Initializer::kArray: {
                if (t->kind != Type::kArray) {
                    error(init.position, "a list [...] initialises an array, not " + type->name);
                    return;
                }
                uint64_t total = 0;
                for (ArrayItem& item : init.items) {
                    uint64_t n = 1;
                    if (item.repeat) {
                        Int r = int_of(*item.repeat);
                        if (r < 1 || r > static_cast<Int>(kMaxArrayElements)) {
                            error(item.position, "a repetition count is a positive integer");
                            continue;
                        }
                        n = static_cast<uint64_t>(r);
                    }
                    if (item.value) check_initializer(*item.value, t->element);
                    total += n;
                    if (total > t->count()) break;
                }
                if (total > t->count()) {
                    error(init.position, "more initial values than the " +
                                             std::to_string(t->count()) + " elements of " +
                                             type->name);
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
                            error(f.position, type->name + " has no member '" + f.name + "'");
                            continue;
                        }
                        if (!given.insert(f.name).second) {
                            error(f.position, "member '" + f.name + "' is given twice");
                        }
                        check_initializer(*f.value, field->type);
                    }
                    return;
                }
                if (t->kind == Type::kBlock) {
                    std::set<std::string> given;
                    for (FieldInit& f : init.fields) {
                        auto it = t->pou->scope.find(f.name);
                        if (it == t->pou->scope.end() ||
                            it->second->section != SectionKind::kInput || it->second->implicit) {
                            error(f.position, "'" + f.name + "' is not an input of " + type->name);
                            continue;
                        }
                        if (!given.insert(f.name).second) {
                            error(f.position, "input '" + f.name + "' is given twice");
                        }
                        check_initializer(*f.value, it->second->type);
                    }
                    return;
                }
                error(init.position,
                      "a list (NAME := ...) initialises a structure or a function "
                      "block's inputs, not " +
                          type->name);
                return;
            }
        }
    }

    static bool is_constant(const Expr& e) {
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
                if (e.builtin == nullptr || e.builtin->kind != BuiltinKind::kConvert) return false;
                for (const Argument& a : e.args) {
                    if (!a.value || !is_constant(*a.value)) return false;
                }
                return true;
            default:
                return false;
        }
    }

    // ---- Bodies -------------------------------------------------------------------------------

    void check_body(PouModel& pou) {
        pou_ = &pou;
        loop_depth_ = 0;
        for_controls_.clear();
        check_statements(const_cast<Body&>(pou.decl->body));
        pou_ = nullptr;
        pou.checked = true;
    }

    void check_statements(Body& body) {
        for (StmtPtr& s : body) {
            if (diag_.full()) return;
            if (s) check_statement(*s);
        }
    }

    void check_condition(ExprPtr& e, const char* what) {
        const Type* t = check_expr(e, elem(Elem::kBool));
        if (is_error(t)) return;
        if (!t->is_elem(Elem::kBool)) {
            error(e->position,
                  std::string("the condition of ") + what + " is BOOL, not " + name_of(t));
        }
    }

    void check_statement(Stmt& s) {
        switch (s.kind) {
            case StmtKind::kAssign: {
                const Type* target = check_expr(s.target, nullptr);
                if (is_error(target)) {
                    check_expr(s.value, nullptr);
                    return;
                }
                check_lvalue(*s.target, "assign to");
                if (target->canonical()->kind == Type::kBlock) {
                    error(s.target->position, "function block instances cannot be assigned");
                    return;
                }
                check_expr(s.value, target);
                coerce(s.value, target, "to assign");
                return;
            }
            case StmtKind::kCall:
                check_call(s.value, nullptr, true);
                finalize(s.value);
                return;
            case StmtKind::kIf:
                for (Branch& b : s.branches) {
                    check_condition(b.condition, "IF");
                    check_statements(b.body);
                }
                check_statements(s.else_body);
                return;
            case StmtKind::kCase:
                check_case(s);
                return;
            case StmtKind::kFor:
                check_for(s);
                return;
            case StmtKind::kWhile:
                check_condition(s.value, "WHILE");
                ++loop_depth_;
                check_statements(s.body);
                --loop_depth_;
                return;
            case StmtKind::kRepeat:
                ++loop_depth_;
                check_statements(s.body);
                --loop_depth_;
                if (s.value) check_condition(s.value, "UNTIL");
                return;
            case StmtKind::kExit:
            case StmtKind::kContinue:
                if (loop_depth_ == 0) {
                    error(s.position, std::string(s.kind == StmtKind::kExit ? "EXIT" : "CONTINUE") +
                                          " outside a loop");
                }
                return;
            case StmtKind::kReturn:
            case StmtKind::kEmpty:
                return;
        }
    }

    void check_case(Stmt& s) {
        const Type* sel = check_expr(s.value, nullptr);
        finalize(s.value);
        sel = s.value->type;
        bool ok = !is_error(sel);
        if (ok && !is_int_type(sel) && sel->canonical()->kind != Type::kEnum) {
            error(s.value->position,
                  "a CASE selector is an integer or an enumeration, not " + name_of(sel));
            ok = false;
        }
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
                    good = case_value(label.high, sel, high) && good;
                    if (good && high < low) {
                        error(label.position, "empty range in a case label");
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
            if (seen[i].low <= seen[i - 1].high) {
                error(seen[i].at, "case label " + int_text(seen[i].low) + " is already taken");
                note(seen[i - 1].at, "by this label");
            }
        }
        check_statements(s.else_body);
    }

    bool case_value(ExprPtr& e, const Type* selector, Int& out) {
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
        error(e->position, "a case label is a constant");
        return false;
    }

    void check_for(Stmt& s) {
        const Type* control = check_expr(s.target, nullptr);
        const Variable* v = s.target->variable;
        bool ok = !is_error(control);
        if (ok && (v == nullptr || !is_int_type(control))) {
            error(s.target->position, "the control variable of FOR is an integer variable");
            ok = false;
        }
        if (ok) check_lvalue(*s.target, "count with");
        const Type* t = ok ? control : nullptr;
        check_expr(s.value, t);
        check_expr(s.to, t);
        if (s.by) check_expr(s.by, t);
        if (ok) {
            coerce(s.value, t, "as the start value");
            coerce(s.to, t, "as the end value");
            if (s.by) {
                coerce(s.by, t, "as the step");
                if (s.by->kind == ExprKind::kInteger && int_of(*s.by) == 0) {
                    error(s.by->position, "a FOR loop's step is not 0");
                }
            }
        }
        ++loop_depth_;
        if (v != nullptr) for_controls_.push_back(v);
        check_statements(s.body);
        if (v != nullptr) for_controls_.pop_back();
        --loop_depth_;
    }

    // ---- Expressions --------------------------------------------------------------------------

    const Type* set_type(Expr& e, const Type* t) {
        e.type = t;
        return t;
    }

    // Gives an untyped literal its default type (DINT or LINT, LREAL).
    void finalize(ExprPtr& e) {
        if (!e || e->type == nullptr) return;
        if (e->type->kind == Type::kAnyInt) {
            Int v = int_of(*e);
            Elem target = fits(v, Elem::kDint)   ? Elem::kDint
                          : fits(v, Elem::kLint) ? Elem::kLint
                                                 : Elem::kUlint;
            coerce(e, elem(target), "");
        } else if (e->type->kind == Type::kAnyReal) {
            coerce(e, elem(Elem::kLreal), "");
        }
    }

    ExprPtr wrap_convert(ExprPtr e, const Type* to) {
        auto c = std::make_unique<Expr>(ExprKind::kConvert, e->position);
        c->type = to;
        c->left = std::move(e);
        return c;
    }

    // Makes `e` a value of `to`: an untyped literal takes the type when it fits, a type that
    // widens to it is converted, anything else is an error.
    bool coerce(ExprPtr& e, const Type* to, const char* what) {
        if (!e) return false;
        const Type* from = e->type;
        if (is_error(from) || is_error(to)) return true;
        const Type* target = to->canonical();
        if (from->kind == Type::kAnyInt) {
            Int v = int_of(*e);
            if (target->kind == Type::kElementary &&
                (is_integer(target->elem) || is_bit_string(target->elem))) {
                if (!fits(v, target->elem)) {
                    error(e->position,
                          "constant " + int_text(v) + " does not fit in " + target->name);
                    return false;
                }
                e->untyped = false;
                set_type(*e, to);
                return true;
            }
            if (target->kind == Type::kElementary && is_real(target->elem)) {
                double d = static_cast<double>(v);
                set_real(*e, d);
                e->untyped = false;
                set_type(*e, to);
                return true;
            }
        } else if (from->kind == Type::kAnyReal) {
            if (target->kind == Type::kElementary && is_real(target->elem)) {
                double d = real_of(*e);
                if (target->elem == Elem::kReal && std::fabs(d) > FLT_MAX) {
                    error(e->position, "constant out of range for REAL");
                    return false;
                }
                e->untyped = false;
                set_type(*e, to);
                return true;
            }
        } else {
            const Type* source = from->canonical();
            if (same_type(source, target)) return true;
            if (source->kind == Type::kElementary && target->kind == Type::kElementary &&
                widens(source->elem, target->elem)) {
                e = wrap_convert(std::move(e), to);
                return true;
            }
        }
        std::string message = "cannot use " + name_of(from) + " as " + name_of(to);
        if (*what != '\0') message += std::string(" ") + what;
        const Type* source = from->canonical();
        if (source->kind == Type::kElementary && target->kind == Type::kElementary) {
            message += " (convert it with " + std::string(elem_info(source->elem).name) + "_TO_" +
                       elem_info(target->elem).name + ")";
        }
        error(e->position, message);
        return false;
    }

    const Type* check_expr(ExprPtr& e, const Type* expected) {
        if (!e) return error_;
        DepthCount depth(*this);
        if (depth_ > 4 * kMaxDepth) {
            error(e->position, "expression nested too deeply");
            return set_type(*e, error_);
        }
        Expr& x = *e;
        switch (x.kind) {
            case ExprKind::kInteger:
            case ExprKind::kReal:
            case ExprKind::kBool:
            case ExprKind::kString:
                return check_literal(e);
            case ExprKind::kTime: {
                Elem el = x.time_kind == Tok::kTime        ? Elem::kTime
                          : x.time_kind == Tok::kDate      ? Elem::kDate
                          : x.time_kind == Tok::kTimeOfDay ? Elem::kTod
                                                           : Elem::kDt;
                return set_type(x, elem(el));
            }
            case ExprKind::kEnumValue:
                return check_enum_value(x);
            case ExprKind::kName:
                return check_name(x, expected);
            case ExprKind::kMember:
                return check_member(x);
            case ExprKind::kIndex:
                return check_index(x);
            case ExprKind::kUnary:
                return check_unary(e, expected);
            case ExprKind::kBinary:
                return check_binary(e, expected);
            case ExprKind::kCall:
                return check_call(e, expected, false);
            case ExprKind::kConvert:
                return x.type;
        }
        return set_type(x, error_);
    }

    struct DepthCount {
        explicit DepthCount(Checker& c) : checker(c) { ++checker.depth_; }
        ~DepthCount() { --checker.depth_; }
        Checker& checker;
    };

    const Type* check_literal(ExprPtr& e) {
        Expr& x = *e;
        if (x.type_name.empty()) {
            switch (x.kind) {
                case ExprKind::kInteger:
                    x.untyped = true;
                    return set_type(x, any_int_);
                case ExprKind::kReal:
                    x.untyped = true;
                    return set_type(x, any_real_);
                case ExprKind::kBool:
                    return set_type(x, elem(Elem::kBool));
                default:
                    if (x.text.size() > 126) {
                        error(x.position, "string literal of " + std::to_string(x.text.size()) +
                                              " characters: a STRING holds at most 126");
                    }
                    return set_type(x, elem(Elem::kString));
            }
        }
        Elem el;
        if (!elementary_by_name(x.type_name, el)) {
            const Type* named = resolve_named_type(x.type_name, x.position);
            if (named != nullptr && named->is_elementary()) {
                el = named->canonical()->elem;
            } else {
                error(x.position, "'" + x.type_name + "' is not an elementary type");
                return set_type(x, error_);
            }
        }
        const Type* t = elem(el);
        x.untyped = false;
        switch (x.kind) {
            case ExprKind::kInteger: {
                Int v = int_of(x);
                if (el == Elem::kBool) {
                    if (v != 0 && v != 1) {
                        error(x.position, "a BOOL literal is 0 or 1");
                        return set_type(x, error_);
                    }
                    x.kind = ExprKind::kBool;
                    x.op = Op::kNone;
                    return set_type(x, t);
                }
                if (is_real(el)) {
                    set_real(x, static_cast<double>(v));
                    return set_type(x, t);
                }
                if (!is_integer(el) && !is_bit_string(el)) {
                    error(x.position, "an integer literal cannot be of type " + x.type_name);
                    return set_type(x, error_);
                }
                if (!fits(v, el)) {
                    error(x.position,
                          "constant " + int_text(v) + " does not fit in " + x.type_name);
                    return set_type(x, error_);
                }
                return set_type(x, t);
            }
            case ExprKind::kReal: {
                if (!is_real(el)) {
                    error(x.position, "a real literal cannot be of type " + x.type_name);
                    return set_type(x, error_);
                }
                double d = real_of(x);
                set_real(x, d);
                if (el == Elem::kReal && std::fabs(d) > FLT_MAX) {
                    error(x.position, "constant out of range for REAL");
                    return set_type(x, error_);
                }
                return set_type(x, t);
            }
            case ExprKind::kBool:
                if (el != Elem::kBool) {
                    error(x.position, "TRUE and FALSE are BOOL");
                    return set_type(x, error_);
                }
                return set_type(x, t);
            default:
                if (el != Elem::kString) {
                    error(x.position, "a string literal is a STRING");
                    return set_type(x, error_);
                }
                x.type_name.clear();
                return check_literal(e);
        }
    }

    const Type* check_enum_value(Expr& x) {
        const Type* t = resolve_named_type(x.type_name, x.position);
        if (t == nullptr || t->canonical()->kind != Type::kEnum) {
            error(x.position, "'" + x.type_name + "' is not an enumeration");
            return set_type(x, error_);
        }
        for (const auto& [name, value] : t->canonical()->values) {
            if (name == x.text) {
                x.enum_value = value;
                return set_type(x, t);
            }
        }
        error(x.position, "enumeration " + x.type_name + " has no value '" + x.text + "'");
        return set_type(x, error_);
    }

    Variable* find_variable(const std::string& name) {
        if (pou_ == nullptr) return nullptr;
        auto it = pou_->scope.find(name);
        return it == pou_->scope.end() ? nullptr : it->second;
    }

    const Type* check_name(Expr& x, const Type* expected) {
        if (Variable* v = find_variable(x.text)) {
            x.variable = v;
            return set_type(x, v->type != nullptr ? v->type : error_);
        }
        auto values = enum_values_.find(x.text);
        if (values != enum_values_.end()) {
            const Type* chosen = nullptr;
            if (values->second.size() == 1) {
                chosen = values->second[0];
            } else if (expected != nullptr) {
                for (const Type* t : values->second) {
                    if (same_type(t, expected)) chosen = t;
                }
            }
            if (chosen == nullptr) {
                error(x.position,
                      "'" + x.text + "' is a value of several enumerations: write TYPE#" + x.text);
                return set_type(x, error_);
            }
            x.kind = ExprKind::kEnumValue;
            x.type_name = chosen->name;
            for (const auto& [name, value] : chosen->values) {
                if (name == x.text) x.enum_value = value;
            }
            return set_type(x, chosen);
        }
        if (prog_.pou_by_name.count(x.text) != 0 || find_builtin(x.text) != nullptr) {
            error(x.position, "'" + x.text + "' is called with (...)");
        } else {
            error(x.position, "unknown name '" + x.text + "'");
        }
        return set_type(x, error_);
    }

    const Type* check_member(Expr& x) {
        const Type* object = check_expr(x.left, nullptr);
        if (is_error(object)) return set_type(x, error_);
        const Type* t = object->canonical();
        if (t->kind == Type::kStruct) {
            for (const Field& f : t->fields) {
                if (f.name == x.text) return set_type(x, f.type);
            }
            error(x.position, object->name + " has no member '" + x.text + "'");
            return set_type(x, error_);
        }
        if (t->kind == Type::kBlock) {
            auto it = t->pou->scope.find(x.text);
            if (it == t->pou->scope.end()) {
                error(x.position, object->name + " has no member '" + x.text + "'");
                return set_type(x, error_);
            }
            const Variable* v = it->second;
            if (v->section != SectionKind::kInput && v->section != SectionKind::kOutput) {
                error(x.position, "'" + x.text + "' is internal to " + object->name +
                                      ": only its inputs and outputs are reached from outside");
                return set_type(x, error_);
            }
            x.variable = v;
            return set_type(x, v->type);
        }
        error(x.position, "'." + x.text + "' needs a structure or a function block instance, not " +
                              object->name);
        return set_type(x, error_);
    }

    const Type* check_index(Expr& x) {
        const Type* array = check_expr(x.left, nullptr);
        for (ExprPtr& index : x.indexes) {
            const Type* it = check_expr(index, nullptr);
            if (is_error(it)) continue;
            if (!is_int_type(it)) {
                error(index->position, "an array index is an integer, not " + name_of(it));
                continue;
            }
            finalize(index);
        }
        if (is_error(array)) return set_type(x, error_);
        const Type* t = array->canonical();
        if (t->kind != Type::kArray) {
            error(x.position, "'[...]' needs an array, not " + array->name);
            return set_type(x, error_);
        }
        if (x.indexes.size() != t->dims.size()) {
            error(x.position, array->name + " takes " + std::to_string(t->dims.size()) + " index" +
                                  (t->dims.size() == 1 ? "" : "es") + ", not " +
                                  std::to_string(x.indexes.size()));
            return set_type(x, error_);
        }
        for (size_t i = 0; i < x.indexes.size(); ++i) {
            const Expr& index = *x.indexes[i];
            if (index.kind == ExprKind::kInteger) {
                Int v = int_of(index);
                if (v < t->dims[i].low || v > t->dims[i].high) {
                    error(index.position, "index " + int_text(v) + " is outside " +
                                              std::to_string(t->dims[i].low) + ".." +
                                              std::to_string(t->dims[i].high));
                }
            }
        }
        return set_type(x, t->element);
    }

    // Folds an operation on untyped literals into one literal.
    const Type* fold(ExprPtr& e) {
        Expr& x = *e;
        auto literal = std::make_unique<Expr>(ExprKind::kInteger, x.position);
        literal->untyped = true;
        bool real = false;
        if (x.kind == ExprKind::kUnary) {
            const Expr& a = *x.left;
            real = a.type->kind == Type::kAnyReal;
            if (x.op == Op::kNot) {
                error(x.position, "NOT needs a BOOL or a bit string, not an untyped literal");
                return set_type(x, error_);
            }
            if (real) {
                set_real(*literal, x.op == Op::kNeg ? -real_of(a) : real_of(a));
            } else {
                set_int(*literal, x.op == Op::kNeg ? -int_of(a) : int_of(a));
            }
        } else {
            const Expr& a = *x.left;
            const Expr& b = *x.right;
            real = a.type->kind == Type::kAnyReal || b.type->kind == Type::kAnyReal ||
                   x.op == Op::kPower;
            if (is_comparison(x.op)) {
                bool r;
                if (real) {
                    double p = real_of(a), q = real_of(b);
                    r = x.op == Op::kLt   ? p < q
                        : x.op == Op::kLe ? p <= q
                        : x.op == Op::kGt ? p > q
                        : x.op == Op::kGe ? p >= q
                        : x.op == Op::kEq ? p == q
                                          : p != q;
                } else {
                    Int p = int_of(a), q = int_of(b);
                    r = x.op == Op::kLt   ? p < q
                        : x.op == Op::kLe ? p <= q
                        : x.op == Op::kGt ? p > q
                        : x.op == Op::kGe ? p >= q
                        : x.op == Op::kEq ? p == q
                                          : p != q;
                }
                literal->kind = ExprKind::kBool;
                literal->untyped = false;
                literal->int_value = r ? 1 : 0;
                e = std::move(literal);
                return set_type(*e, elem(Elem::kBool));
            }
            if (real) {
                if (x.op == Op::kMod || x.op == Op::kAnd || x.op == Op::kOr || x.op == Op::kXor) {
                    error(x.position, std::string(op_text(x.op)) + " needs integers");
                    return set_type(x, error_);
                }
                double p = real_of(a), q = real_of(b), r = 0;
                switch (x.op) {
                    case Op::kAdd:
                        r = p + q;
                        break;
                    case Op::kSub:
                        r = p - q;
                        break;
                    case Op::kMul:
                        r = p * q;
                        break;
                    case Op::kDiv:
                        if (q == 0) {
                            error(x.position, "division by zero in a constant");
                            return set_type(x, error_);
                        }
                        r = p / q;
                        break;
                    default:
                        r = std::pow(p, q);
                        break;
                }
                if (!std::isfinite(r)) {
                    error(x.position, "constant out of range");
                    return set_type(x, error_);
                }
                set_real(*literal, r);
            } else {
                Int p = int_of(a), q = int_of(b), r = 0;
                switch (x.op) {
                    case Op::kAdd:
                        r = p + q;
                        break;
                    case Op::kSub:
                        r = p - q;
                        break;
                    case Op::kMul:
                        r = p * q;
                        break;
                    case Op::kDiv:
                    case Op::kMod:
                        if (q == 0) {
                            error(x.position, "division by zero in a constant");
                            return set_type(x, error_);
                        }
                        r = x.op == Op::kDiv ? p / q : p % q;
                        break;
                    case Op::kAnd:
                        r = p & q;
                        break;
                    case Op::kOr:
                        r = p | q;
                        break;
                    default:
                        r = p ^ q;
                        break;
                }
                if (r > kUntypedMax || r < -kUntypedMax) {
                    error(x.position, "constant out of range");
                    return set_type(x, error_);
                }
                set_int(*literal, r);
            }
        }
        e = std::move(literal);
        return set_type(*e, real ? any_real_ : any_int_);
    }

    const Type* check_unary(ExprPtr& e, const Type* expected) {
        Expr& x = *e;
        const Type* t = check_expr(x.left, expected);
        if (is_error(t)) return set_type(x, error_);
        if (is_untyped(t)) return fold(e);
        const Type* c = t->canonical();
        if (x.op == Op::kNot) {
            if (!is_bits(t)) {
                error(x.position, "NOT needs a BOOL or a bit string, not " + t->name);
                return set_type(x, error_);
            }
            return set_type(x, t);
        }
        bool ok = is_numeric(t) || (c->kind == Type::kElementary && c->elem == Elem::kTime);
        if (!ok) {
            error(x.position,
                  std::string("'") + op_text(x.op) + "' needs a number, not " + t->name);
            return set_type(x, error_);
        }
        return set_type(x, t);
    }

    // The common type of two operands (widening one of them), or an error.
    const Type* unify(ExprPtr& a, ExprPtr& b, Op op, Position where) {
        const Type* ta = a->type;
        const Type* tb = b->type;
        if (is_error(ta) || is_error(tb)) return error_;
        if (is_untyped(ta) && !is_untyped(tb)) {
            return coerce(a, tb, "here") ? tb : error_;
        }
        if (is_untyped(tb) && !is_untyped(ta)) {
            return coerce(b, ta, "here") ? ta : error_;
        }
        const Type* ca = ta->canonical();
        const Type* cb = tb->canonical();
        if (same_type(ca, cb)) return ta;
        if (ca->kind == Type::kElementary && cb->kind == Type::kElementary) {
            if (widens(ca->elem, cb->elem)) {
                a = wrap_convert(std::move(a), tb);
                return tb;
            }
            if (widens(cb->elem, ca->elem)) {
                b = wrap_convert(std::move(b), ta);
                return ta;
            }
        }
        error(where, std::string("the operands of ") + op_text(op) + " are " + ta->name + " and " +
                         tb->name + ", which do not convert to one another");
        return error_;
    }

    const Type* check_binary(ExprPtr& e, const Type* expected) {
        Expr& x = *e;
        Op op = x.op;
        const Type* hint = nullptr;
        if (!is_comparison(op) && expected != nullptr && !is_error(expected)) {
            if ((op == Op::kAnd || op == Op::kOr || op == Op::kXor) ? is_bits(expected)
                                                                    : is_numeric(expected)) {
                hint = expected;
            }
        }
        const Type* ta = check_expr(x.left, hint);
        const Type* tb = check_expr(x.right, op == Op::kPower ? nullptr : hint);
        if (is_error(ta) || is_error(tb)) return set_type(x, error_);
        if (is_untyped(ta) && is_untyped(tb)) return fold(e);

        // Time arithmetic.
        const Type* ca = ta->canonical();
        const Type* cb = tb->canonical();
        auto time_of = [](const Type* t) {
            return t->kind == Type::kElementary && is_time_like(t->elem) ? t->elem : Elem::kBool;
        };
        Elem ea = time_of(ca), eb = time_of(cb);
        if (ea != Elem::kBool || eb != Elem::kBool) return check_time_binary(e, ea, eb);

        if (op == Op::kPower) {
            const Type* base = ta;
            if (is_untyped(ta)) {
                base =
                    expected != nullptr && is_real_type(expected) ? expected : elem(Elem::kLreal);
                if (!coerce(x.left, base, "as the base of **")) return set_type(x, error_);
            }
            if (!is_real_type(base)) {
                error(x.position, "the base of ** is REAL or LREAL, not " + base->name);
                return set_type(x, error_);
            }
            if (!is_numeric(tb)) {
                error(x.position, "the exponent of ** is a number, not " + tb->name);
                return set_type(x, error_);
            }
            finalize(x.right);
            return set_type(x, base);
        }
        const Type* t = unify(x.left, x.right, op, x.position);
        if (is_error(t)) return set_type(x, error_);
        const Type* c = t->canonical();
        if (is_comparison(op)) {
            bool comparable = c->kind == Type::kElementary || c->kind == Type::kEnum;
            if (!comparable) {
                error(x.position, "values of " + t->name + " cannot be compared");
                return set_type(x, error_);
            }
            return set_type(x, elem(Elem::kBool));
        }
        if (op == Op::kAnd || op == Op::kOr || op == Op::kXor) {
            if (!is_bits(t)) {
                error(x.position,
                      std::string(op_text(op)) + " needs BOOL or bit strings, not " + t->name);
                return set_type(x, error_);
            }
            return set_type(x, t);
        }
        if (!is_numeric(t)) {
            error(x.position, std::string("'") + op_text(op) + "' needs numbers, not " + t->name +
                                  (is_bits(t) ? " (a bit string)" : ""));
            return set_type(x, error_);
        }
        if (op == Op::kMod && !is_int_type(t)) {
            error(x.position, "MOD needs integers, not " + t->name);
            return set_type(x, error_);
        }
        return set_type(x, t);
    }

    const Type* check_time_binary(ExprPtr& e, Elem ea, Elem eb) {
        Expr& x = *e;
        Op op = x.op;
        const Type* ta = x.left->type;
        const Type* tb = x.right->type;
        if (is_comparison(op)) {
            if (ea != eb) {
                error(x.position,
                      "values of " + ta->name + " and " + tb->name + " cannot be compared");
                return set_type(x, error_);
            }
            return set_type(x, elem(Elem::kBool));
        }
        using E = Elem;
        auto result = [&](Elem r) { return set_type(x, elem(r)); };
        if (op == Op::kAdd) {
            if (ea == E::kTime && eb == E::kTime) return result(E::kTime);
            if ((ea == E::kDt || ea == E::kTod) && eb == E::kTime) return result(ea);
        } else if (op == Op::kSub) {
            if (ea == E::kTime && eb == E::kTime) return result(E::kTime);
            if ((ea == E::kDt || ea == E::kTod) && eb == E::kTime) return result(ea);
            if (ea == eb && (ea == E::kDt || ea == E::kTod || ea == E::kDate)) {
                return result(E::kTime);
            }
        } else if ((op == Op::kMul || op == Op::kDiv) && ea == E::kTime && eb == E::kBool) {
            if (!is_numeric(tb)) {
                error(x.position, "TIME is multiplied and divided by numbers, not " + tb->name);
                return set_type(x, error_);
            }
            finalize(x.right);
            return result(E::kTime);
        } else if (op == Op::kMul && eb == E::kTime && ea == E::kBool && is_numeric(ta)) {
            finalize(x.left);
            std::swap(x.left, x.right);  // TIME first
            return result(E::kTime);
        }
        error(x.position,
              std::string("no operation ") + name_of(ta) + " " + op_text(op) + " " + name_of(tb));
        return set_type(x, error_);
    }

    // ---- Calls --------------------------------------------------------------------------------

    const Type* check_call(ExprPtr& e, const Type* expected, bool statement) {
        Expr& x = *e;
        bool callee_is_name = x.left && x.left->kind == ExprKind::kName;
        if (callee_is_name && pou_ != nullptr && pou_->result_variable != nullptr &&
            x.left->text == pou_->name) {
            error(x.position,
                  "FUNCTION '" + pou_->name + "' calls itself: functions are not recursive");
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (!callee_is_name || find_variable(x.left->text) != nullptr) {
            const Type* t = check_expr(x.left, nullptr);
            if (is_error(t)) {
                check_arguments_loosely(x);
                return set_type(x, error_);
            }
            if (t->canonical()->kind != Type::kBlock) {
                error(x.position, "'" + describe_callee(x) + "' is " + t->name +
                                      ", not a function block instance");
                check_arguments_loosely(x);
                return set_type(x, error_);
            }
            if (!statement) {
                error(x.position, "a function block call is a statement; read its outputs as " +
                                      describe_callee(x) + ".OUTPUT");
                return set_type(x, error_);
            }
            check_block_call(x, *t->canonical()->pou);
            return set_type(x, void_);
        }
        const std::string& name = x.text;
        auto pou = prog_.pou_by_name.find(name);
        if (pou != prog_.pou_by_name.end()) {
            if (pou->second->kind == PouKind::kFunction) {
                return check_function_call(x, *pou->second, statement);
            }
            error(x.position,
                  "'" + name + "' is a " +
                      (pou->second->kind == PouKind::kProgram ? "PROGRAM" : "function block type") +
                      ": declare an instance of it and call that");
            check_arguments_loosely(x);
            return set_type(x, error_);
        }
        if (const Builtin* b = find_builtin(name)) {
            x.builtin = b;
            return check_builtin(e, *b, expected);
        }
        error(x.position, "unknown function '" + name + "'");
        check_arguments_loosely(x);
        return set_type(x, error_);
    }

    static std::string describe_callee(const Expr& x) {
        if (x.left && x.left->kind == ExprKind::kName) return x.left->text;
        if (x.left && x.left->kind == ExprKind::kMember) return x.left->text;
        return "instance";
    }

    void check_arguments_loosely(Expr& x) {
        for (Argument& a : x.args) {
            if (a.value) {
                check_expr(a.value, nullptr);
                finalize(a.value);
            }
        }
    }

    void check_block_call(Expr& x, PouModel& pou) {
        std::set<std::string> given;
        for (Argument& a : x.args) {
            if (a.name.empty()) {
                error(a.position, "a function block's parameters are named: " + pou.name +
                                      "(NAME := value, OUTPUT => variable)");
                if (a.value) check_expr(a.value, nullptr);
                continue;
            }
            auto it = pou.scope.find(a.name);
            const Variable* param = it == pou.scope.end() ? nullptr : it->second;
            bool is_input = param != nullptr && (param->section == SectionKind::kInput ||
                                                 param->section == SectionKind::kInOut);
            bool is_output = param != nullptr && param->section == SectionKind::kOutput;
            if (!is_input && !is_output) {
                error(a.position, pou.name + " has no parameter '" + a.name + "'");
                if (a.value) check_expr(a.value, nullptr);
                continue;
            }
            if (!given.insert(a.name).second) {
                error(a.position, "parameter '" + a.name + "' is given twice");
            }
            a.param = param;
            if (is_output != a.output) {
                error(a.position,
                      std::string("'") + a.name + "' is an " +
                          (is_output ? "output: connect it with =>" : "input: give it with :="));
                continue;
            }
            check_argument(a, *param);
        }
        for (const Variable* v : pou.in_outs) {
            if (given.count(v->name) == 0) {
                error(x.position, "VAR_IN_OUT '" + v->name + "' of " + pou.name +
                                      " is connected in every call");
            }
        }
    }

    void check_argument(Argument& a, const Variable& param) {
        if (!a.value) return;
        if (param.section == SectionKind::kInOut) {
            const Type* t = check_expr(a.value, param.type);
            if (is_error(t)) return;
            check_lvalue(*a.value, "pass as VAR_IN_OUT");
            if (!same_type(t, param.type)) {
                error(a.value->position, "VAR_IN_OUT '" + param.name + "' is " + param.type->name +
                                             "; " + t->name + " is passed");
            }
            return;
        }
        if (a.output) {
            const Type* t = check_expr(a.value, nullptr);
            if (is_error(t)) return;
            check_lvalue(*a.value, "connect an output to");
            const Type* from = param.type->canonical();
            const Type* to = t->canonical();
            if (!same_type(from, to) &&
                !(from->kind == Type::kElementary && to->kind == Type::kElementary &&
                  widens(from->elem, to->elem))) {
                error(a.value->position, "output '" + param.name + "' is " + param.type->name +
                                             " and cannot be stored in " + t->name);
            }
            return;
        }
        check_expr(a.value, param.type);
        coerce(a.value, param.type, ("for '" + param.name + "'").c_str());
    }

    // EN and ENO of a function call; false when the argument was something else.
    bool check_enable(Argument& a) {
        if (a.name == "EN" && !a.output) {
            check_expr(a.value, elem(Elem::kBool));
            coerce(a.value, elem(Elem::kBool), "as EN");
            return true;
        }
        if (a.name == "ENO" && a.output) {
            if (!a.value) return true;
            const Type* t = check_expr(a.value, nullptr);
            if (!is_error(t)) {
                check_lvalue(*a.value, "connect ENO to");
                if (!t->is_elem(Elem::kBool)) error(a.value->position, "ENO is BOOL");
            }
            return true;
        }
        return false;
    }

    const Type* check_function_call(Expr& x, PouModel& fn, bool statement) {
        x.function = &fn;
        if (pou_ != nullptr) pou_->calls.push_back(&fn);
        const std::vector<Variable*>& params = params_in_order_[&fn];
        bool positional = false, formal = false;
        std::set<std::string> given;
        size_t next = 0;
        for (Argument& a : x.args) {
            if (check_enable(a)) continue;
            if (a.name.empty()) {
                positional = true;
                if (next >= params.size()) {
                    error(a.position, fn.name + " takes " + std::to_string(params.size()) +
                                          " parameter" + (params.size() == 1 ? "" : "s"));
                    check_expr(a.value, nullptr);
                    continue;
                }
                a.param = params[next++];
                a.name = a.param->name;
                a.output = a.param->section == SectionKind::kOutput;
            } else {
                formal = true;
                auto it = fn.scope.find(a.name);
                Variable* param = it == fn.scope.end() ? nullptr : it->second;
                if (param == nullptr || param == fn.result_variable ||
                    (param->section != SectionKind::kInput &&
                     param->section != SectionKind::kOutput &&
                     param->section != SectionKind::kInOut)) {
                    error(a.position, fn.name + " has no parameter '" + a.name + "'");
                    if (a.value) check_expr(a.value, nullptr);
                    continue;
                }
                a.param = param;
                bool is_output = param->section == SectionKind::kOutput;
                if (is_output != a.output) {
                    error(a.position, std::string("'") + a.name + "' is an " +
                                          (is_output ? "output: connect it with =>"
                                                     : "input: give it with :="));
                    continue;
                }
            }
            if (!given.insert(a.param->name).second) {
                error(a.position, "parameter '" + a.param->name + "' is given twice");
            }
            check_argument(a, *a.param);
        }
        if (positional && formal) {
            error(x.position, "a call names all its parameters or none");
        }
        for (const Variable* v : params) {
            if (given.count(v->name) != 0) continue;
            if (v->section == SectionKind::kInOut) {
                error(x.position,
                      "VAR_IN_OUT '" + v->name + "' of " + fn.name + " is connected in every call");
            } else if (positional && v->section == SectionKind::kInput) {
                error(x.position, "input '" + v->name + "' of " + fn.name + " is missing");
            }
        }
        if (fn.result == void_ && !statement) {
            error(x.position, fn.name + " returns no value");
            return set_type(x, error_);
        }
        return set_type(x, fn.result != nullptr ? fn.result : error_);
    }

    // Standard functions: the operands in parameter order (EN and ENO after them).
    const Type* check_builtin(ExprPtr& e, const Builtin& b, const Type* expected) {
        Expr& x = *e;
        std::vector<Argument> operands, enables;
        bool positional = false, formal = false;
        for (Argument& a : x.args) {
            if (a.name == "EN" || a.name == "ENO") {
                check_enable(a);
                enables.push_back(std::move(a));
                continue;
            }
            if (a.output) {
                error(a.position, b.name + " has no output '" + a.name + "'");
                continue;
            }
            if (a.name.empty()) {
                positional = true;
                operands.push_back(std::move(a));
                continue;
            }
            formal = true;
            size_t index = SIZE_MAX;
            for (size_t i = 0; i < b.params.size(); ++i) {
                if (b.params[i] == a.name) index = i;
            }
            if (index == SIZE_MAX && b.extensible && a.name.size() > 2 &&
                a.name.compare(0, 2, "IN") == 0) {
                int n = std::atoi(a.name.c_str() + 2);
                bool digits = a.name.find_first_not_of("0123456789", 2) == std::string::npos;
                if (digits && n >= 1 && n <= 1000) {
                    // MUX numbers its inputs from IN0 after K; the others from IN1.
                    index = b.kind == BuiltinKind::kMux ? static_cast<size_t>(n) + 1
                                                        : static_cast<size_t>(n) - 1;
                }
            }
            if (index == SIZE_MAX) {
                error(a.position, b.name + " has no parameter '" + a.name + "'");
                continue;
            }
            if (operands.size() <= index) operands.resize(index + 1);
            if (operands[index].value) {
                error(a.position, "parameter '" + a.name + "' is given twice");
                continue;
            }
            operands[index] = std::move(a);
        }
        if (positional && formal) {
            error(x.position, "a call names all its parameters or none");
            return set_type(x, error_);
        }
        for (size_t i = 0; i < operands.size(); ++i) {
            if (!operands[i].value) {
                std::string name = i < b.params.size() ? b.params[i] : "IN" + std::to_string(i);
                error(x.position, b.name + " is missing its parameter " + name);
                return set_type(x, error_);
            }
        }
        size_t min = b.params.size();
        if (operands.size() < min || (!b.extensible && operands.size() > min)) {
            error(x.position, b.name + " takes " + (b.extensible ? "at least " : "") +
                                  std::to_string(min) + " operand" + (min == 1 ? "" : "s") +
                                  ", not " + std::to_string(operands.size()));
            x.args.clear();
            return set_type(x, error_);
        }
        x.args = std::move(operands);
        const Type* result = type_builtin(x, b, expected);
        for (Argument& a : enables)
            x.args.push_back(std::move(a));
        return set_type(x, result);
    }

    // The common type of operands [first, end) of a call, with `expected` for untyped literals;
    // null when they do not share one.
    const Type* common_type(Expr& x, size_t first, size_t end, const Type* expected,
                            const std::function<bool(const Type*)>& allowed,
                            const char* takes = "these operands") {
        const Type* hint =
            expected != nullptr && !is_error(expected) && allowed(expected) ? expected : nullptr;
        const Type* common = nullptr;
        bool failed = false;
        for (size_t i = first; i < end; ++i) {
            const Type* t = check_expr(x.args[i].value, hint);
            if (is_error(t)) {
                failed = true;
                continue;
            }
            if (is_untyped(t)) continue;
            if (common == nullptr) {
                common = t;
            } else if (!same_type(common, t)) {
                const Type* ca = common->canonical();
                const Type* cb = t->canonical();
                if (ca->kind == Type::kElementary && cb->kind == Type::kElementary &&
                    widens(ca->elem, cb->elem)) {
                    common = t;
                } else if (!(ca->kind == Type::kElementary && cb->kind == Type::kElementary &&
                             widens(cb->elem, ca->elem))) {
                    error(x.args[i].value->position, "operand of " + x.builtin->name + " is " +
                                                         t->name + ", the others " + common->name);
                    failed = true;
                }
            }
        }
        if (failed) return nullptr;
        if (common == nullptr) {
            bool any_real = false;
            for (size_t i = first; i < end; ++i)
                any_real = any_real || x.args[i].value->type->kind == Type::kAnyReal;
            common = hint != nullptr ? hint : elem(any_real ? Elem::kLreal : Elem::kDint);
        }
        if (!allowed(common)) {
            error(x.position, x.builtin->name + " takes " + takes + ", not " + common->name);
            return nullptr;
        }
        for (size_t i = first; i < end; ++i) {
            if (!coerce(x.args[i].value, common, ("for " + x.builtin->name).c_str()))
                return nullptr;
        }
        return common;
    }

    const Type* int_operand(Expr& x, size_t i, const char* what) {
        const Type* t = check_expr(x.args[i].value, nullptr);
        if (is_error(t)) return nullptr;
        if (!is_int_type(t)) {
            error(x.args[i].value->position,
                  std::string(what) + " of " + x.builtin->name + " is an integer, not " + t->name);
            return nullptr;
        }
        finalize(x.args[i].value);
        return x.args[i].value->type;
    }

    const Type* string_operand(Expr& x, size_t i) {
        const Type* t = check_expr(x.args[i].value, elem(Elem::kString));
        if (is_error(t)) return nullptr;
        if (!coerce(x.args[i].value, elem(Elem::kString), ("for " + x.builtin->name).c_str()))
            return nullptr;
        return t;
    }

    const Type* type_builtin(Expr& x, const Builtin& b, const Type* expected) {
        using K = BuiltinKind;
        size_t n = x.args.size();
        auto numeric = [](const Type* t) { return is_numeric(t); };
        auto real = [](const Type* t) { return is_real_type(t); };
        auto elementary = [](const Type* t) { return t->is_scalar(); };
        auto ordered = [](const Type* t) {
            const Type* c = t->canonical();
            return is_numeric(t) || (c->kind == Type::kElementary &&
                                     (is_bit_string(c->elem) || is_time_like(c->elem)));
        };
        auto bits = [](const Type* t) { return is_bits(t); };
        auto bit_string = [](const Type* t) {
            const Type* c = t->canonical();
            return c->kind == Type::kElementary && is_bit_string(c->elem);
        };
        const Type* t = nullptr;
        switch (b.kind) {
            case K::kArithmetic:
                t = common_type(x, 0, n, expected, numeric, "numbers");
                if (t != nullptr && b.op == Op::kMod && !is_int_type(t)) {
                    error(x.position, "MOD needs integers, not " + t->name);
                    return error_;
                }
                return t != nullptr ? t : error_;
            case K::kExpt: {
                const Type* base = check_expr(x.args[0].value, expected);
                if (is_error(base)) return error_;
                if (is_untyped(base)) {
                    base = expected != nullptr && is_real_type(expected) ? expected
                                                                         : elem(Elem::kLreal);
                    coerce(x.args[0].value, base, "");
                }
                if (!is_real_type(base)) {
                    error(x.args[0].value->position, "EXPT's base is REAL or LREAL");
                    return error_;
                }
                const Type* exponent = check_expr(x.args[1].value, nullptr);
                if (is_error(exponent)) return error_;
                if (!is_numeric(exponent)) {
                    error(x.args[1].value->position, "EXPT's exponent is a number");
                    return error_;
                }
                finalize(x.args[1].value);
                return base;
            }
            case K::kMove:
                t = common_type(x, 0, 1, expected, elementary, "an elementary value");
                return t != nullptr ? t : error_;
            case K::kAbs:
                t = common_type(x, 0, 1, expected, numeric, "a number");
                return t != nullptr ? t : error_;
            case K::kRealMath:
                t = common_type(x, 0, 1, expected, real, "REAL or LREAL");
                return t != nullptr ? t : error_;
            case K::kAtan2:
                t = common_type(x, 0, 2, expected, real, "REAL or LREAL");
                return t != nullptr ? t : error_;
            case K::kShift:
                t = common_type(x, 0, 1, expected, bit_string, "a bit string (BYTE to LWORD)");
                if (int_operand(x, 1, "N") == nullptr) return error_;
                return t != nullptr ? t : error_;
            case K::kLogic:
                t = common_type(x, 0, n, expected, bits, "BOOL or bit strings");
                return t != nullptr ? t : error_;
            case K::kNot:
                t = common_type(x, 0, 1, expected, bits, "BOOL or a bit string");
                return t != nullptr ? t : error_;
            case K::kSel: {
                check_expr(x.args[0].value, elem(Elem::kBool));
                if (!coerce(x.args[0].value, elem(Elem::kBool), "as SEL's G")) return error_;
                t = common_type(x, 1, 3, expected, elementary, "elementary values");
                return t != nullptr ? t : error_;
            }
            case K::kMaxMin:
                t = common_type(x, 0, n, expected, ordered, "numbers, bit strings or times");
                return t != nullptr ? t : error_;
            case K::kLimit:
                t = common_type(x, 0, 3, expected, ordered, "numbers, bit strings or times");
                return t != nullptr ? t : error_;
            case K::kMux:
                if (int_operand(x, 0, "K") == nullptr) return error_;
                t = common_type(x, 1, n, expected, elementary, "elementary values");
                return t != nullptr ? t : error_;
            case K::kCompare:
                t = common_type(x, 0, n, nullptr, elementary, "elementary values");
                return t != nullptr ? elem(Elem::kBool) : error_;
            case K::kLen:
                return string_operand(x, 0) != nullptr ? elem(Elem::kInt) : error_;
            case K::kLeftRight:
                if (string_operand(x, 0) == nullptr || int_operand(x, 1, "L") == nullptr)
                    return error_;
                return elem(Elem::kString);
            case K::kMid:
                if (string_operand(x, 0) == nullptr || int_operand(x, 1, "L") == nullptr ||
                    int_operand(x, 2, "P") == nullptr)
                    return error_;
                return elem(Elem::kString);
            case K::kConcat:
                for (size_t i = 0; i < n; ++i) {
                    if (string_operand(x, i) == nullptr) return error_;
                }
                return elem(Elem::kString);
            case K::kInsert:
                if (string_operand(x, 0) == nullptr || string_operand(x, 1) == nullptr ||
                    int_operand(x, 2, "P") == nullptr)
                    return error_;
                return elem(Elem::kString);
            case K::kDelete:
                if (string_operand(x, 0) == nullptr || int_operand(x, 1, "L") == nullptr ||
                    int_operand(x, 2, "P") == nullptr)
                    return error_;
                return elem(Elem::kString);
            case K::kReplace:
                if (string_operand(x, 0) == nullptr || string_operand(x, 1) == nullptr ||
                    int_operand(x, 2, "L") == nullptr || int_operand(x, 3, "P") == nullptr)
                    return error_;
                return elem(Elem::kString);
            case K::kFind:
                if (string_operand(x, 0) == nullptr || string_operand(x, 1) == nullptr)
                    return error_;
                return elem(Elem::kInt);
            case K::kTrunc:
                t = common_type(x, 0, 1, nullptr, real, "REAL or LREAL");
                return t != nullptr ? elem(Elem::kDint) : error_;
            case K::kConvert: {
                if (!conversion_supported(b.from, b.to)) {
                    error(x.position, "there is no conversion " + b.name);
                    return error_;
                }
                const Type* from = elem(b.from);
                check_expr(x.args[0].value, from);
                if (!coerce(x.args[0].value, from, ("for " + b.name).c_str())) return error_;
                return elem(b.to);
            }
        }
        return error_;
    }

    static bool conversion_supported(Elem from, Elem to) {
        auto plain = [](Elem e) {
            return e == Elem::kBool || is_integer(e) || is_bit_string(e) || is_real(e);
        };
        if (plain(from) && plain(to)) return true;
        if (from == Elem::kTime && (is_integer(to) || is_real(to))) return true;
        if (to == Elem::kTime && (is_integer(from) || is_real(from))) return true;
        if (from == Elem::kDt && (to == Elem::kDate || to == Elem::kTod)) return true;
        if (from == Elem::kDate && to == Elem::kDt) return true;
        if (to == Elem::kString) return true;
        if (from == Elem::kString && plain(to)) return true;
        return false;
    }

    // ---- Assignability ------------------------------------------------------------------------

    void check_lvalue(const Expr& e, const char* what) {
        const Expr* root = &e;
        bool through_member_of_block = false;
        const Variable* member = nullptr;
        while (root->kind == ExprKind::kMember || root->kind == ExprKind::kIndex) {
            if (root->kind == ExprKind::kMember && root->left->type != nullptr &&
                root->left->type->canonical()->kind == Type::kBlock && member == nullptr) {
                through_member_of_block = true;
                member = root->variable;
            }
            root = root->left.get();
        }
        if (root->kind != ExprKind::kName || root->variable == nullptr) {
            error(e.position, std::string("cannot ") + what + " this expression");
            return;
        }
        const Variable* v = root->variable;
        if (v->owner != nullptr && v->owner->kind == PouKind::kFunction &&
            v->section == SectionKind::kInput && !v->type->is_scalar()) {
            error(e.position, std::string("cannot ") + what + " '" + v->name +
                                  "': a FUNCTION's array and structure inputs are read-only");
            return;
        }
        if (v->constant) {
            error(e.position,
                  std::string("cannot ") + what + " '" + v->name + "': it is a constant");
            return;
        }
        for (const Variable* control : for_controls_) {
            if (control == v && &e == root) {
                error(e.position,
                      "the control variable '" + v->name + "' is not assigned inside its FOR loop");
                return;
            }
        }
        if (through_member_of_block && member != nullptr &&
            member->section == SectionKind::kOutput) {
            error(e.position, std::string("cannot ") + what + " output '" + member->name +
                                  "' of a function block from outside");
        }
    }

    // ---- Recursion ----------------------------------------------------------------------------

    // Functions on a cycle of calls, found by one depth-first walk (iterative: the chains of
    // calls may be long).
    void check_recursion() {
        std::map<const PouModel*, int> state;  // 1 on the walk's path, 2 done
        std::set<const PouModel*> reported;
        for (auto& root : prog_.pous) {
            if (root->kind != PouKind::kFunction || state[root.get()] != 0) continue;
            std::vector<std::pair<const PouModel*, size_t>> path{{root.get(), 0}};
            state[root.get()] = 1;
            while (!path.empty()) {
                auto& [f, next] = path.back();
                if (next == f->calls.size()) {
                    state[f] = 2;
                    path.pop_back();
                    continue;
                }
                const PouModel* g = f->calls[next++];
                if (state[g] == 1) {
                    size_t first = path.size() - 1;
                    while (path[first].first != g)
                        --first;
                    for (size_t i = first; i < path.size(); ++i) {
                        const PouModel* on_cycle = path[i].first;
                        if (reported.insert(on_cycle).second) {
                            error(on_cycle->position,
                                  "FUNCTION '" + on_cycle->name +
                                      "' calls itself: functions are not recursive");
                        }
                    }
                } else if (state[g] == 0) {
                    state[g] = 1;
                    path.emplace_back(g, 0);
                }
            }
        }
    }

    // ---- Configuration ------------------------------------------------------------------------

    Variable* declare_global(std::vector<std::unique_ptr<Variable>>& list,
                             std::map<std::string, Position>& names, const VarSection& section,
                             const VarDecl& decl, const DeclName& n, const Type* type,
                             const std::string& owner) {
        if (names.count(n.name) != 0) {
            error(n.position, "'" + n.name + "' is declared twice");
            note(names[n.name], "first declared here");
            return nullptr;
        }
        if (reserved(n.name)) {
            error(n.position, "'" + n.name + "' is reserved by the generated code");
            return nullptr;
        }
        names[n.name] = n.position;
        list.push_back(std::make_unique<Variable>());
        Variable* v = list.back().get();
        v->name = n.name;
        v->position = n.position;
        v->section = SectionKind::kGlobal;
        v->storage = Storage::kGlobal;
        v->retention = section.retention;
        v->constant = section.constant;
        v->type = type;
        v->init = decl.init.get();
        v->cpp_name = owner + "__" + n.name;
        return v;
    }

    void declare_globals(const std::vector<VarSection>& sections,
                         std::vector<std::unique_ptr<Variable>>& list,
                         std::map<std::string, Position>& names, const std::string& owner) {
        for (const VarSection& section : sections) {
            if (section.kind != SectionKind::kGlobal) {
                error(section.position, "a configuration or resource declares VAR_GLOBAL");
                continue;
            }
            for (const VarDecl& decl : section.decls) {
                const Type* type = resolve_type_expr(*decl.type, true);
                if (decl.init) check_initializer(*decl.init, type);
                for (const DeclName& n : decl.names)
                    declare_global(list, names, section, decl, n, type, owner);
            }
        }
    }

    bool constant_time(ExprPtr& e, int64_t& ns) {
        const Type* t = check_expr(e, elem(Elem::kTime));
        if (is_error(t)) return false;
        if (e->kind != ExprKind::kTime || !t->is_elem(Elem::kTime)) {
            error(e->position, "INTERVAL is a TIME literal");
            return false;
        }
        ns = e->time_value;
        return true;
    }

    void check_task(const TaskDecl& decl, TaskModel& task) {
        task.position = decl.position;
        task.name = decl.name;
        std::set<std::string> given;
        for (const TaskParam& p : decl.params) {
            ExprPtr& value = const_cast<ExprPtr&>(p.value);
            if (!given.insert(p.name).second) {
                error(p.position, "task parameter '" + p.name + "' is given twice");
                continue;
            }
            if (p.name == "INTERVAL") {
                int64_t ns = 0;
                if (!constant_time(value, ns)) continue;
                if (ns < 1000000 || ns % 1000000 != 0) {
                    error(p.position,
                          "a task's INTERVAL is a whole number of milliseconds, "
                          "at least T#1ms");
                    continue;
                }
                task.interval_ns = ns;
            } else if (p.name == "PRIORITY") {
                Int v = 0;
                if (!const_int(*value, v) || v < 0 || v > 1000000) {
                    error(p.position, "a task's PRIORITY is a constant integer, 0 or more");
                    continue;
                }
                task.priority = static_cast<int64_t>(v);
            } else if (p.name == "SINGLE") {
                error(p.position, "event tasks (SINGLE) are not supported");
            } else {
                error(p.position, "unknown task parameter '" + p.name + "': INTERVAL or PRIORITY");
            }
        }
        if (task.interval_ns == 0 && given.count("SINGLE") == 0) {
            error(decl.position, "task '" + decl.name + "' has no INTERVAL");
        }
    }

    // The globals that a program instance's VAR_EXTERNALs name.
    void bind_externals(ProgramInstance& inst, const ResourceModel& resource) {
        for (const Variable* ext : inst.pou->externals) {
            const Variable* global = nullptr;
            for (auto& g : resource.globals) {
                if (g->name == ext->name) global = g.get();
            }
            if (global == nullptr) {
                for (auto& g : prog_.config.globals) {
                    if (g->name == ext->name) global = g.get();
                }
            }
            if (global == nullptr) {
                error(inst.position, "program '" + inst.name + "' names the global '" + ext->name +
                                         "', which " + resource.name +
                                         " and the configuration do not declare");
                note(ext->position, "VAR_EXTERNAL declared here");
            } else if (!is_error(global->type) && !is_error(ext->type) &&
                       !same_type(global->type, ext->type)) {
                error(ext->position, "VAR_EXTERNAL '" + ext->name + "' is " + ext->type->name +
                                         ", the global is " + global->type->name);
            } else if (global->constant && !ext->constant) {
                error(ext->position,
                      "global '" + ext->name + "' is a constant: declare it VAR_EXTERNAL CONSTANT");
            }
            inst.bindings.push_back(global);
        }
    }

    // A function block's VAR_EXTERNALs are those its owner declares: checked for every owner.
    void check_block_externals() {
        for (auto& pou : prog_.pous) {
            if (pou->library || pou->kind == PouKind::kFunction) continue;
            for (auto& v : pou->variables) {
                if (v->storage != Storage::kMember || is_error(v->type)) continue;
                const Type* t = v->type->canonical();
                while (t->kind == Type::kArray)
                    t = t->element->canonical();
                if (t->kind != Type::kBlock) continue;
                for (const Variable* ext : t->pou->externals) {
                    auto it = pou->scope.find(ext->name);
                    if (it == pou->scope.end() || it->second->storage != Storage::kExternal) {
                        error(v->position, "instance '" + v->name + "' of " + t->pou->name +
                                               " needs the global '" + ext->name +
                                               "': declare it VAR_EXTERNAL in " + pou->name);
                    } else if (!is_error(ext->type) && !is_error(it->second->type) &&
                               !same_type(ext->type, it->second->type)) {
                        error(it->second->position, "VAR_EXTERNAL '" + ext->name + "' is " +
                                                        it->second->type->name + " here and " +
                                                        ext->type->name + " in " + t->pou->name);
                    }
                }
            }
        }
    }

    void check_configuration() {
        check_block_externals();
        ConfigModel& config = prog_.config;
        auto& configs = prog_.unit.configs;
        std::vector<PouModel*> programs;
        for (auto& pou : prog_.pous) {
            if (pou->kind == PouKind::kProgram && !pou->library) programs.push_back(pou.get());
        }
        if (configs.size() > 1) {
            error(configs[1]->position, "the sources declare more than one CONFIGURATION");
            note(configs[0]->position, "the first one is here");
            return;
        }
        std::set<std::string> exported;  // names of tasks, resources: global C symbols
        auto claim = [&](const std::string& name, Position at, const char* what) {
            if (prog_.pou_by_name.count(name) != 0 || prog_.named_types.count(name) != 0) {
                error(at, std::string(what) + " '" + name + "' has the name of a POU or type");
                return false;
            }
            if (!exported.insert(name).second) {
                error(at, std::string(what) + " '" + name +
                              "': the name is already taken in the configuration");
                return false;
            }
            return true;
        };
        if (configs.empty()) {
            if (programs.empty()) {
                error(Position{}, "nothing to run: the sources declare no PROGRAM");
                return;
            }
            config.implicit = true;
            config.name = "CONFIG0";
            config.resources.emplace_back();
            ResourceModel& res = config.resources.back();
            res.name = "RES0";
            auto task = std::make_unique<TaskModel>();
            task->name = "TASK0";
            task->interval_ns = 20000000;
            res.tasks.push_back(std::move(task));
            claim("RES0", Position{}, "resource");
            claim("TASK0", Position{}, "task");
            for (size_t i = 0; i < programs.size(); ++i) {
                ProgramInstance inst;
                inst.position = programs[i]->position;
                inst.name = "INSTANCE" + std::to_string(i);
                inst.pou = programs[i];
                inst.task = res.tasks[0].get();
                bind_externals(inst, res);
                res.programs.push_back(std::move(inst));
            }
        } else {
            const ConfigDecl& decl = *configs[0];
            config.position = decl.position;
            config.name = decl.name;
            std::map<std::string, Position> config_names;
            declare_globals(decl.globals, config.globals, config_names, config.name);
            if (decl.resources.empty()) {
                error(decl.position, "configuration '" + decl.name + "' has no RESOURCE");
            }
            std::set<std::string> resource_names;
            for (const ResourceDecl& rd : decl.resources) {
                config.resources.emplace_back();
                ResourceModel& res = config.resources.back();
                res.position = rd.position;
                res.name = rd.name;
                if (rd.name == config.name) {
                    error(rd.position, "resource '" + rd.name + "' has the configuration's name");
                }
                if (!resource_names.insert(rd.name).second) {
                    error(rd.position, "resource '" + rd.name + "' is declared twice");
                }
                claim(rd.name, rd.position, "resource");
                std::map<std::string, Position> names;
                declare_globals(rd.globals, res.globals, names, res.name);
                for (const TaskDecl& td : rd.tasks) {
                    auto task = std::make_unique<TaskModel>();
                    check_task(td, *task);
                    claim(td.name, td.position, "task");
                    res.tasks.push_back(std::move(task));
                }
                for (const ProgramConfig& pc : rd.programs) {
                    ProgramInstance inst;
                    inst.position = pc.position;
                    inst.name = pc.name;
                    inst.retain = pc.retention == Retention::kRetain;
                    if (names.count(pc.name) != 0) {
                        error(pc.position, "'" + pc.name + "' is already declared in " + res.name);
                        continue;
                    }
                    names[pc.name] = pc.position;
                    auto pou = prog_.pou_by_name.find(pc.type);
                    if (pou == prog_.pou_by_name.end() || pou->second->kind != PouKind::kProgram) {
                        error(pc.type_position, "'" + pc.type + "' is not a PROGRAM");
                        continue;
                    }
                    inst.pou = pou->second;
                    if (!pc.task.empty()) {
                        for (auto& t : res.tasks) {
                            if (t->name == pc.task) inst.task = t.get();
                        }
                        if (inst.task == nullptr) {
                            error(pc.task_position,
                                  "resource '" + res.name + "' has no task '" + pc.task + "'");
                            continue;
                        }
                    }
                    bind_externals(inst, res);
                    res.programs.push_back(std::move(inst));
                }
            }
        }
        for (ResourceModel& res : config.resources) {
            for (ProgramInstance& inst : res.programs) {
                inst.cpp_name = res.name + "__" + inst.name;
                inst.path = res.name + "." + inst.name;
            }
            for (auto& g : res.globals) {
                (void)g;
            }
        }
        timing(config);
        count_entries(config);
    }

    void timing(ConfigModel& config) {
        uint64_t base_ms = 0;
        for (ResourceModel& res : config.resources) {
            for (auto& t : res.tasks) {
                if (t->interval_ns == 0) continue;
                base_ms = std::gcd(base_ms, static_cast<uint64_t>(t->interval_ns / 1000000));
            }
        }
        if (base_ms == 0) base_ms = 20;
        config.base_tick_ns = base_ms * 1000000;
        uint64_t lcm = 1;
        for (ResourceModel& res : config.resources) {
            for (auto& t : res.tasks) {
                if (t->interval_ns == 0) continue;
                t->multiple = static_cast<uint64_t>(t->interval_ns) / config.base_tick_ns;
                lcm = std::lcm(lcm, t->multiple);
                if (lcm > UINT32_MAX) {
                    error(t->position,
                          "the task intervals have no common period within 2^32 "
                          "base ticks of " +
                              std::to_string(base_ms) + " ms");
                    return;
                }
            }
        }
        // The tick counter wraps at a multiple of every task's period, so that each task keeps
        // its rhythm when it wraps; one task of the base tick needs no wrap.
        config.greatest_tick_count =
            lcm <= 1 ? 0 : static_cast<uint32_t>((uint64_t{UINT32_MAX} / lcm) * lcm);
    }

    void count_entries(ConfigModel& config) {
        uint64_t entries = 0;
        uint64_t python = 0;
        auto add = [&](const Type* t) {
            if (is_error(t)) return;
            entries = saturating_add(entries, leaves_of(t, Position{}));
            python += python_count(t);
        };
        for (auto& g : config.globals)
            add(g->type);
        for (ResourceModel& res : config.resources) {
            for (auto& g : res.globals)
                add(g->type);
            for (ProgramInstance& inst : res.programs)
                add(inst.pou->instance_type);
        }
        prog_.table_entries = entries;
        prog_.python_instances = static_cast<uint32_t>(std::min<uint64_t>(python, 1000000));
        if (entries > kMaxTableEntries) {
            error(Position{}, "the application has " + std::to_string(entries) +
                                  " variables a debugger can reach: at most " +
                                  std::to_string(kMaxTableEntries) + " are supported");
        }
        if (python > 1000000) {
            error(Position{}, "too many Python evaluation instances");
        }
    }

    // ---- Reporting ----------------------------------------------------------------------------

    void error(Position at, const std::string& message) { diag_.error(at, message); }
    void note(Position at, const std::string& message) { diag_.note(at, message); }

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
    PouModel* pou_ = nullptr;
    int loop_depth_ = 0;
    int depth_ = 0;
    size_t sizing_depth_ = 0;
    std::vector<const Variable*> for_controls_;
};

}  // namespace

bool check(Program& program, Diagnostics& diagnostics) {
    return Checker(program, diagnostics).run();
}

}  // namespace stc
