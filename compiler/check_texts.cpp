// The checker's texts, characters and long times: STRING and WSTRING literals and the typed
// CHAR#'A', WCHAR#"A"; an untyped literal taking the character or wide type its context asks
// for; the string functions on either kind of text; the conversions of the types that a base of
// the variable table carries (variables/type_codes.h).
#include "compiler/checker_internal.h"
#include "variables/utf8.h"

namespace stc {

namespace {

// The text of a '...' literal as a WSTRING's: its bytes read as UTF-8 (the other bytes, $E9, as
// the characters of their values), all of them (the checker reports a text that is too long).
std::string wide_text(const std::string& bytes) {
    std::string out(bytes.size() * 2, '\0');
    out.resize(plc::utf8::from_bytes(bytes.data(), bytes.size(), out.data(), out.size()));
    return out;
}

// The code of the one character of `text`, false when it holds no or several characters.
bool one_character(const std::string& text, uint32_t& code) {
    if (text.empty() || plc::utf8::count(text.data(), text.size()) != 1) return false;
    code = plc::utf8::decode(text.data(), text.size(), 0);
    return true;
}

}  // namespace

Elem Checker::time_literal_type(Tok kind) {
    switch (kind) {
        case Tok::kDate:
            return Elem::kDate;
        case Tok::kTimeOfDay:
            return Elem::kTod;
        case Tok::kDateTime:
            return Elem::kDt;
        case Tok::kLTime:
            return Elem::kLtime;
        case Tok::kLDate:
            return Elem::kLdate;
        case Tok::kLTimeOfDay:
            return Elem::kLtod;
        case Tok::kLDateTime:
            return Elem::kLdt;
        default:
            return Elem::kTime;
    }
}

const Type* Checker::check_text_literal(Expr& x) {
    Elem el = x.wide ? Elem::kWstring : Elem::kString;
    if (!x.type_name.empty() && !elementary_by_name(x.type_name, el)) {
        const Type* named = resolve_named_type(x.type_name, x.position);
        if (named == nullptr || !named->is_elementary()) {
            error(x.position, Diag::kNotElementary, x.type_name);
            return set_type(x, error_);
        }
        el = named->canonical()->elem;
    }
    uint32_t code = 0;
    switch (el) {
        case Elem::kString:  // a "..." literal typed STRING# is its UTF-8 bytes
            if (x.text.size() > kIecStringCapacity) {
                error(x.position, Diag::kStringLiteralTooLong, x.text.size());
            }
            return set_type(x, elem(el));
        case Elem::kWstring:
            if (!x.wide) x.text = wide_text(x.text);
            if (x.text.size() > kIecStringCapacity) {
                error(x.position, Diag::kWideLiteralTooLong, x.text.size());
            }
            return set_type(x, elem(el));
        case Elem::kChar:
            if (x.wide || x.text.size() != 1) {
                error(x.position, Diag::kCharLiteral);
                return set_type(x, error_);
            }
            x.int_value = static_cast<uint8_t>(x.text[0]);
            return set_type(x, elem(el));
        case Elem::kWchar:
            if (!one_character(x.wide ? x.text : wide_text(x.text), code) || code > 0xFFFF) {
                error(x.position, Diag::kWcharLiteral);
                return set_type(x, error_);
            }
            x.int_value = code;
            return set_type(x, elem(el));
        default:
            error(x.position, Diag::kStringLiteralType);
            return set_type(x, error_);
    }
}

bool Checker::coerce_text_literal(Expr& e, const Type* to) {
    if (e.kind != ExprKind::kString || !e.type_name.empty() || e.type == nullptr) return false;
    const Type* target = to->canonical();
    if (target->kind != Type::kElementary) return false;
    Elem el = target->elem;
    uint32_t code = 0;
    switch (el) {
        case Elem::kChar:
            if (e.wide) return false;  // "A" is a WCHAR or a WSTRING
            if (e.text.size() != 1) {
                error(e.position, Diag::kCharLiteral);
            } else {
                e.int_value = static_cast<uint8_t>(e.text[0]);
            }
            break;
        case Elem::kWchar:
            if (!one_character(e.wide ? e.text : wide_text(e.text), code) || code > 0xFFFF) {
                error(e.position, Diag::kWcharLiteral);
            } else {
                e.int_value = code;
            }
            break;
        case Elem::kWstring:
            if (e.wide) return false;  // already one
            e.text = wide_text(e.text);
            if (e.text.size() > kIecStringCapacity) {
                error(e.position, Diag::kWideLiteralTooLong, e.text.size());
            }
            break;
        default:
            return false;
    }
    e.wide = el != Elem::kChar;
    set_type(e, to);
    return true;
}

bool Checker::text_builtin(const Builtin& b) {
    if (b.kind == BuiltinKind::kConcat) return true;
    if (b.kind != BuiltinKind::kFixed) return false;
    for (const Operand& operand : b.operands) {
        if (operand.kind == Operand::kType && operand.type == Elem::kString) return true;
    }
    return false;
}

// The texts of one call are all STRINGs or all WSTRINGs (an untyped '...' takes the other's
// type); the result is of their type, as are texts.
const Type* Checker::type_text_builtin(Expr& x, const Builtin& b) {
    auto is_text_operand = [&](size_t i) {
        return b.kind == BuiltinKind::kConcat ||
               (b.operands[i].kind == Operand::kType && b.operands[i].type == Elem::kString);
    };
    const Type* text = elem(Elem::kString);
    bool failed = false;
    for (size_t i = 0; i < x.args.size(); ++i) {
        if (!is_text_operand(i)) continue;
        const Type* t = check_expr(x.args[i].value, nullptr);
        if (is_error(t)) {
            failed = true;
        } else if (t->is_elem(Elem::kWstring)) {
            text = elem(Elem::kWstring);
        }
    }
    if (failed) return error_;
    for (size_t i = 0; i < x.args.size(); ++i) {
        if (is_text_operand(i)) {
            Expr& operand = *x.args[i].value;
            const Type* t = operand.type;
            if (t->is_elementary() && is_text(t->canonical()->elem) && !same_type(t, text) &&
                !coerce_text_literal(operand, text)) {
                error(operand.position, Diag::kTextsDiffer, b.name, text->name, t->name);
                return error_;
            }
            if (!coerce(x.args[i].value, text, ("for " + b.name).c_str())) return error_;
        } else if (fixed_operand(x, i, b.operands[i]) == nullptr) {
            return error_;
        }
    }
    if (b.kind == BuiltinKind::kConcat || b.result == Elem::kString) return text;
    return elem(b.result);
}

bool Checker::long_conversion_supported(Elem from, Elem to) {
    auto number = [](Elem e) { return is_integer(e) || is_real(e); };
    auto code = [](Elem e) { return is_integer(e) || is_bit_string(e); };
    using E = Elem;
    auto pair = [&](Elem a, Elem b) { return (from == a && to == b) || (from == b && to == a); };
    // Characters: their codes, one another, the texts of their kind.
    if ((is_character(from) && code(to)) || (code(from) && is_character(to))) return true;
    if (pair(E::kChar, E::kWchar) || pair(E::kChar, E::kString) || pair(E::kWchar, E::kWstring))
        return true;
    if (is_character(from) && is_text(to)) return true;
    if (pair(E::kString, E::kWstring)) return true;
    // The long times: an LTIME in nanoseconds; each of the others as its short form.
    if ((from == E::kLtime && number(to)) || (number(from) && to == E::kLtime)) return true;
    if (pair(E::kTime, E::kLtime) || pair(E::kDate, E::kLdate) || pair(E::kTod, E::kLtod) ||
        pair(E::kDt, E::kLdt))
        return true;
    if (from == E::kLdt && (to == E::kLdate || to == E::kLtod)) return true;
    return from == E::kLdate && to == E::kLdt;
}

}  // namespace stc
