// The checker's constants: the values of named constants (VAR CONSTANT, VAR_GLOBAL CONSTANT) where
// the language needs a value when it compiles (array bounds, STRING lengths, CASE labels) and in
// initial values. A constant is used after its own declaration: in its POU's declarations that
// follow it, and everywhere when it is global.
#include "compiler/checker_internal.h"

namespace stc {

namespace {

// Constants defined by one another nest at most this deep.
constexpr int kMaxConstantNesting = 100;

// `v` wrapped to the width of the integer or bit-string type `e`, as the run time wraps.
Int wrap_to(Int v, Elem e) {
    const ElemInfo& info = elem_info(e);
    if (info.bits <= 0 || info.bits >= 64) {
        if (info.bits == 64) {
            auto u = static_cast<uint64_t>(static_cast<unsigned __int128>(v));
            return info.is_signed ? static_cast<Int>(static_cast<int64_t>(u)) : static_cast<Int>(u);
        }
        return v;
    }
    unsigned __int128 mask = (static_cast<unsigned __int128>(1) << info.bits) - 1;
    auto u = static_cast<unsigned __int128>(v) & mask;
    if (info.is_signed && (u >> (info.bits - 1)) != 0) {
        return static_cast<Int>(u) - (static_cast<Int>(1) << info.bits);
    }
    return static_cast<Int>(u);
}

// A constant that is no integer is substituted as its expression, of at most this many nodes
// (constants defined by one another would otherwise grow without bound).
constexpr size_t kMaxSubstitutedNodes = 1000;

// The nodes of `e`, counted up to a little more than `limit`.
size_t nodes(const Expr& e, size_t limit) {
    size_t n = 1;
    auto add = [&](const Expr& child) {
        if (n <= limit) n += nodes(child, limit - n);
    };
    if (e.left) add(*e.left);
    if (e.right) add(*e.right);
    for (const ExprPtr& index : e.indexes)
        add(*index);
    for (const Argument& a : e.args) {
        if (a.value) add(*a.value);
    }
    return n;
}

ExprPtr clone(const Expr& e) {
    auto c = std::make_unique<Expr>(e.kind, e.position);
    c->op = e.op;
    c->text = e.text;
    c->type_name = e.type_name;
    c->int_value = e.int_value;
    c->real_value = e.real_value;
    c->time_kind = e.time_kind;
    c->time_value = e.time_value;
    if (e.left) c->left = clone(*e.left);
    if (e.right) c->right = clone(*e.right);
    for (const ExprPtr& index : e.indexes)
        c->indexes.push_back(clone(*index));
    for (const Argument& a : e.args) {
        Argument copy;
        copy.position = a.position;
        copy.name = a.name;
        copy.output = a.output;
        copy.param = a.param;
        if (a.value) copy.value = clone(*a.value);
        c->args.push_back(std::move(copy));
    }
    c->height = e.height;
    c->type = e.type;
    c->variable = e.variable;
    c->builtin = e.builtin;
    c->function = e.function;
    c->enum_value = e.enum_value;
    c->untyped = e.untyped;
    return c;
}

}  // namespace

const Expr* Checker::constant_value(const Variable* v) {
    if (v == nullptr || !v->constant) return nullptr;
    if (v->init != nullptr) {
        return v->init->kind == Initializer::kExpr ? v->init->expr.get() : nullptr;
    }
    if (v->section == SectionKind::kExternal && v->storage == Storage::kExternal) {
        const Variable* global = unique_global(v->name);
        if (global != nullptr && global != v) return constant_value(global);
    }
    return nullptr;
}

const Expr* Checker::named_constant(const Expr& e) {
    if (e.kind == ExprKind::kName) {
        if (e.variable != nullptr) return constant_value(e.variable);
        if (Variable* local = find_variable(e.text)) return constant_value(local);
        return constant_value(unique_global(e.text));
    }
    if (e.kind == ExprKind::kMember && e.left && e.left->kind == ExprKind::kName &&
        e.left->variable == nullptr && find_variable(e.left->text) == nullptr) {
        for (const ListModel& list : lists_) {
            if (list.decl->name.empty() || list.decl->name != e.left->text) continue;
            auto it = list.members.find(e.text);
            return it == list.members.end() ? nullptr : constant_value(it->second);
        }
    }
    return nullptr;
}

bool Checker::const_int(const Expr& e, Int& out) {
    switch (e.kind) {
        case ExprKind::kInteger:
            if (!e.type_name.empty()) {
                Elem el;
                if (!elementary_by_name(e.type_name, el) || !is_integer(el)) return false;
            }
            out = int_of(e);
            return true;
        case ExprKind::kEnumValue:
            if (e.type == nullptr) return false;  // a value not yet resolved
            out = e.enum_value;
            return true;
        case ExprKind::kName:
        case ExprKind::kMember: {
            const Expr* value = named_constant(e);
            if (value == nullptr || constant_depth_ >= kMaxConstantNesting) return false;
            ++constant_depth_;
            bool ok = const_int(*value, out);
            --constant_depth_;
            return ok;
        }
        case ExprKind::kConvert:
            if (e.type == nullptr || !is_int_type(e.type)) return false;
            return const_int(*e.left, out);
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
                    break;
                case Op::kSub:
                    out = a - b;
                    break;
                case Op::kMul:
                    out = a * b;
                    break;
                case Op::kDiv:
                case Op::kMod:
                    if (b == 0) return false;
                    out = e.op == Op::kDiv ? a / b : a % b;
                    break;
                default:
                    return false;
            }
            // A typed operation wraps to its type, as it does when it runs.
            if (e.type != nullptr && e.type->is_elementary() && is_int_type(e.type)) {
                out = wrap_to(out, e.type->canonical()->elem);
            }
            return true;
        }
        default:
            return false;
    }
}

void Checker::substitute_constants(ExprPtr& e) {
    if (!e) return;
    if (e->kind == ExprKind::kName && e->variable != nullptr && e->type != nullptr &&
        e->type->is_scalar()) {
        const Expr* value = constant_value(e->variable);
        if (value == nullptr || !is_constant(*value)) return;
        const Type* type = e->type;
        Int v = 0;
        if (fold_to_literal(e, type, v)) {
            // an integer: its value
        } else if (nodes(*value, kMaxSubstitutedNodes) <= kMaxSubstitutedNodes) {
            e = clone(*value);  // computed where it is used, as where it was declared
            e->type = type;
        }
        return;
    }
    substitute_constants(e->left);
    substitute_constants(e->right);
    for (ExprPtr& index : e->indexes)
        substitute_constants(index);
    for (Argument& a : e->args)
        substitute_constants(a.value);
}

bool Checker::fold_to_literal(ExprPtr& e, const Type* type, Int& out) {
    Int v = 0;
    if (!const_int(*e, v)) return false;
    const Type* c = type->canonical();
    auto literal = std::make_unique<Expr>(ExprKind::kInteger, e->position);
    if (c->kind == Type::kEnum) {
        literal->kind = ExprKind::kEnumValue;
        literal->type_name = type->name;
        literal->enum_value = static_cast<int64_t>(v);
    } else if (c->kind == Type::kElementary && (is_integer(c->elem) || is_bit_string(c->elem))) {
        v = wrap_to(v, c->elem);
        set_int(*literal, v);
    } else {
        return false;
    }
    literal->type = type;
    e = std::move(literal);
    out = v;
    return true;
}

}  // namespace stc
