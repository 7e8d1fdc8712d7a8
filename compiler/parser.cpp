#include "compiler/parser.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "compiler/library.h"

namespace stc {

namespace {

// Tokens at which a list of statements ends, whichever construct opened it. parse_statements stops
// before them without consuming, so that its caller can test for its own END: a stray END_IF in a
// FOR body is reported by the FOR. METHOD and PROPERTY are here because they may follow a block's
// body directly, and parse_pou then goes round to read them.
bool is_closer(Tok t) {
    switch (t) {
        case Tok::kEnd:
        case Tok::kEndIf:
        case Tok::kElsif:
        case Tok::kElse:
        case Tok::kEndCase:
        case Tok::kEndFor:
        case Tok::kEndWhile:
        case Tok::kUntil:
        case Tok::kEndRepeat:
        case Tok::kEndProgram:
        case Tok::kEndFunction:
        case Tok::kEndFunctionBlock:
        case Tok::kMethod:
        case Tok::kEndMethod:
        case Tok::kProperty:
        case Tok::kEndProperty:
        case Tok::kEndGet:
        case Tok::kEndSet:
        case Tok::kEndInterface:
            return true;
        default:
            return false;
    }
}

// Recovery such as sync_statement stops at these, so that a broken declaration does not swallow
// the next one. VAR_GLOBAL is not among them, since it also stands inside a CONFIGURATION or
// RESOURCE; a loop that must stop there tests for it as well.
bool is_top_level(Tok t) {
    switch (t) {
        case Tok::kProgram:
        case Tok::kFunction:
        case Tok::kFunctionBlock:
        case Tok::kInterface:
        case Tok::kType:
        case Tok::kConfiguration:
            return true;
        default:
            return false;
    }
}

// Serves both to enter parse_var_section and to stop: a section keyword met in an unclosed section
// or in a list of statements ends it. The sections that are not supported have no token of their
// own and are told by their text in is_unsupported_section.
bool is_section_start(Tok t) {
    switch (t) {
        case Tok::kVar:
        case Tok::kVarInput:
        case Tok::kVarOutput:
        case Tok::kVarInOut:
        case Tok::kVarTemp:
        case Tok::kVarExternal:
        case Tok::kVarGlobal:
            return true;
        default:
            return false;
    }
}

// Keywords that show a statement beginning. In parse_var_section they mean that END_VAR was left
// out, so that VAR x : INT; IF ... is reported at the IF; sync_statement resumes at them.
// Assignments and calls begin with a plain name and cannot be recognised this way.
bool is_statement_start(Tok t) {
    switch (t) {
        case Tok::kIf:
        case Tok::kCase:
        case Tok::kFor:
        case Tok::kWhile:
        case Tok::kRepeat:
        case Tok::kExit:
        case Tok::kContinue:
        case Tok::kReturn:
            return true;
        default:
            return false;
    }
}

// The binary operators but '**', by precedence: a higher one binds tighter. The signs and NOT
// bind tighter than all of them, '**' tighter still (parse_power: its right operand may carry a
// sign of its own).
struct BinaryOperator {
    Tok token;
    Op op;
    int precedence;
};
// parse_expression starts climbing here. It must not exceed the smallest precedence in the table
// below, or the operators of that level would be left standing after every expression.
constexpr int kLowestPrecedence = 1;
// Tokens a case label may take before its ':'.
constexpr size_t kLabelLookahead = 64;
// Operators of the same number group from the left. Equality lies below the orderings, so a < b =
// c < d reads as (a < b) = (c < d). AND and '&' give the same Op, while AND_THEN and OR_ELSE keep
// their own, so later stages can tell them apart.
constexpr BinaryOperator kBinaryOperators[] = {
    {Tok::kOr, Op::kOr, 1},     {Tok::kOrElse, Op::kOrElse, 1},   {Tok::kXor, Op::kXor, 2},
    {Tok::kAnd, Op::kAnd, 3},   {Tok::kAndThen, Op::kAndThen, 3}, {Tok::kAmpersand, Op::kAnd, 3},
    {Tok::kEq, Op::kEq, 4},     {Tok::kNe, Op::kNe, 4},           {Tok::kLt, Op::kLt, 5},
    {Tok::kLe, Op::kLe, 5},     {Tok::kGt, Op::kGt, 5},           {Tok::kGe, Op::kGe, 5},
    {Tok::kPlus, Op::kAdd, 6},  {Tok::kMinus, Op::kSub, 6},       {Tok::kStar, Op::kMul, 7},
    {Tok::kSlash, Op::kDiv, 7}, {Tok::kMod, Op::kMod, 7},
};

// Null for a token that is no binary operator, which is how parse_binary finds the end of an
// expression: THEN, ')' and ';' need no test of their own. '**' is not in the table either, as
// parse_power has taken it before this is asked.
const BinaryOperator* binary_operator(Tok t) {
    for (const BinaryOperator& op : kBinaryOperators) {
        if (op.token == t) return &op;
    }
    return nullptr;
}

// What the language has and this compiler does not: named when met, not left to a generic
// "expected ..." message. They are recognised by their words where they stand, not reserved as
// keywords (STEP, ACTION and TRANSITION are common variable names).

// The operators of instruction lists, which begin a line of an IL body.
bool is_il_operator(const std::string& word) {
    // A match alone does not make an instruction list, since S, R or GT may also name a variable;
    // unsupported_statement looks at the following tokens too before it decides.
    static const char* const kOperators[] = {"LD",  "LDN",  "ST",    "STN", "S",    "R",    "ANDN",
                                             "ORN", "XORN", "ADD",   "SUB", "MUL",  "DIV",  "GT",
                                             "GE",  "EQ",   "NE",    "LE",  "LT",   "JMPC", "JMPCN",
                                             "CAL", "CALC", "CALCN", "RET", "RETC", "RETCN"};
    for (const char* op : kOperators) {
        if (word == op) return true;
    }
    return false;
}

// Sections of declarations that are not supported.
bool is_unsupported_section(const Token& t) {
    // The kind is tested as well as the text, because a string literal may hold the same
    // characters.
    return t.kind == Tok::kIdentifier &&
           (t.text == "VAR_ACCESS" || t.text == "VAR_CONFIG" || t.text == "VAR_STAT");
}

class Parser {
  public:
    // Tokens, unit and diagnostics are held by reference and must outlive the parser; the list
    // name is copied. `library` is stamped on the POUs, methods and interfaces that are built.
    Parser(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool library,
           const std::string& list_name)
        : tokens_(tokens),
          unit_(unit),
          diagnostics_(diagnostics),
          library_(library),
          list_name_(list_name) {}

    void run() {
        // Each round consumes at least one token, in the error branches too, so the loop ends.
        // Once the diagnostics are full it stops early, and the Unit then holds just the
        // declarations read so far.
        while (!at(Tok::kEnd) && !diagnostics_.full()) {
            switch (kind()) {
                case Tok::kProgram:
                    parse_pou(PouKind::kProgram, Tok::kEndProgram);
                    break;
                case Tok::kFunctionBlock:
                    parse_pou(PouKind::kFunctionBlock, Tok::kEndFunctionBlock);
                    break;
                case Tok::kFunction:
                    parse_pou(PouKind::kFunction, Tok::kEndFunction);
                    break;
                case Tok::kInterface:
                    parse_interface();
                    break;
                case Tok::kType:
                    parse_types();
                    break;
                case Tok::kConfiguration:
                    parse_configuration();
                    break;
                case Tok::kVarGlobal:
                    parse_global_list();
                    break;
                default:
                    if (at_word("NAMESPACE")) {
                        skip_unsupported(Diag::kNamespace, "END_NAMESPACE");
                        break;
                    }
                    // These words are ordinary names elsewhere, so they count as chart elements
                    // here only when a name follows. No closing word is passed, so the skip runs
                    // to the next declaration.
                    if ((at_word("ACTION") || at_word("TRANSITION") || at_word("INITIAL_STEP") ||
                         at_word("STEP")) &&
                        ahead(1).kind == Tok::kIdentifier) {
                        skip_unsupported(Diag::kSequentialFunctionChart, "");
                        break;
                    }
                    if (at(Tok::kMethod) || at(Tok::kProperty)) {
                        error_here(Diag::kMemberOutsideBlock, describe(current()));
                        // The whole member is skipped to its own END, so that its sections and
                        // statements do not each raise an error of their own. If that END does not
                        // come, the next top-level keyword stops the skip.
                        Tok end = at(Tok::kMethod) ? Tok::kEndMethod : Tok::kEndProperty;
                        while (!at(Tok::kEnd) && !at(end) && !is_top_level(kind()))
                            advance();
                        accept(end);
                        continue;
                    }
                    if (at_word("CLASS")) {
                        error_here(Diag::kClassNotSupported, current().text);
                    } else {
                        error_found(Diag::kExpectedDeclaration);
                    }
                    advance();
                    while (!at(Tok::kEnd) && !is_top_level(kind()) && !at(Tok::kVarGlobal))
                        advance();
            }
        }
    }

  private:
    // ---- Token access -------------------------------------------------------------------------

    const Token& current() const { return tokens_[pos_]; }
    // Past the end this gives the last token, so that looking ahead near the end of a file sees
    // kEnd instead of reading outside the vector.
    const Token& ahead(size_t n) const {
        size_t i = pos_ + n;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    Tok kind() const { return current().kind; }
    bool at(Tok t) const { return kind() == t; }
    Position here() const { return current().position; }
    // Stays on the last token once it is reached. The skipping loops end by testing for kEnd, so
    // the token list must not be empty and must finish with kEnd; otherwise such a loop would turn
    // on the last token for ever.
    void advance() {
        if (pos_ + 1 < tokens_.size()) ++pos_;
    }
    bool accept(Tok t) {
        if (!at(t)) return false;
        advance();
        return true;
    }
    bool at_word(const char* word) const { return at(Tok::kIdentifier) && current().text == word; }
    // The pragmas before the current token.
    std::vector<Pragma> pragmas() const {
        return current().pragmas ? *current().pragmas : std::vector<Pragma>{};
    }

    // Reports a construct that is not supported, by name, and skips it: to the identifier `end`
    // (past it), or with no `end` to the next declaration.
    void skip_unsupported(Diag what, const char* end) {
        error_here(what);
        advance();
        // With an `end` word, top-level keywords do not stop the skip, since a namespace holds
        // declarations itself; if the word does not come, everything up to kEnd is skipped. With
        // an empty `end`, the next top-level keyword or VAR_GLOBAL stops it and is left for the
        // caller.
        while (!at(Tok::kEnd) && !(end[0] != '\0' && at_word(end)) &&
               !(end[0] == '\0' && (is_top_level(kind()) || at(Tok::kVarGlobal))))
            advance();
        if (end[0] != '\0' && at_word(end)) advance();
    }

    // The token as messages show it: a name or direct address with its own text, the literals
    // listed and the end of the file by their kind alone, the rest in quotes. A token name that
    // already begins with a quote does not get a second pair.
    static std::string describe(const Token& token) {
        switch (token.kind) {
            case Tok::kIdentifier:
                return "'" + token.text + "'";
            case Tok::kDirectAddress:
                return "direct address '" + token.text + "'";
            case Tok::kInteger:
            case Tok::kReal:
            case Tok::kString:
            case Tok::kTime:
            case Tok::kDate:
            case Tok::kTimeOfDay:
            case Tok::kDateTime:
            case Tok::kEnd:
                return token_name(token.kind);
            default:
                break;
        }
        std::string name = token_name(token.kind);
        return name[0] == '\'' ? name : "'" + name + "'";
    }
    // The same for a kind that was expected but is not there, so that no text can be shown: an
    // identifier is given by its kind.
    static std::string describe(Tok t) {
        std::string name = token_name(t);
        return name[0] == '\'' || t == Tok::kIdentifier || t == Tok::kEnd ? name : "'" + name + "'";
    }

    // One error per token at most: a resynchronising parser would otherwise repeat itself.
    template <class... A>
    void error_at(Position at, Diag kind, const A&... args) {
        // Compared is the parser's place, not `at`: two errors raised while pos_ stands on one
        // token count as one, even when they point at different positions. For a file that ends
        // after IF a, both THEN and END_IF are lacking at kEnd, and the THEN alone is reported.
        if (pos_ == last_error_token_ && reported_) return;
        reported_ = true;
        last_error_token_ = pos_;
        diagnostics_.error(at, kind, args...);
    }
    template <class... A>
    void error_here(Diag kind, const A&... args) {
        error_at(here(), kind, args...);
    }
    // An error of `kind` whose last argument is the token found here.
    template <class... A>
    void error_found(Diag kind, const A&... args) {
        error_at(here(), kind, args..., describe(current()));
    }

    // Consumes `t`, or reports what stands in its place and leaves that token alone. A caller that
    // ignores the result goes on as if `t` had been there, which lets one slip cost one message
    // instead of the rest of the construct.
    bool expect(Tok t, const char* context = nullptr) {
        if (accept(t)) return true;
        if (context != nullptr) {
            error_found(Diag::kExpectedTokenWhere, describe(t), context);
        } else {
            error_found(Diag::kExpectedToken, describe(t));
        }
        return false;
    }

    // On failure the result is empty and the token stays. parse_heritage and parse_enum_values
    // drop an entry without a name; declarations keep the empty name, so later stages can meet one
    // after an error.
    std::string expect_identifier(const char* what) {
        if (at(Tok::kIdentifier)) {
            std::string name = current().text;
            advance();
            return name;
        }
        error_found(Diag::kExpectedName, what);
        return "";
    }

    // Makes sure that a loop iteration consumed a token.
    struct ProgressGuard {
        // `before` is the position at the start of the iteration. Doing the check in the
        // destructor covers a `continue` too, which a test at the end of the loop body would miss.
        ProgressGuard(Parser& p, size_t before) : parser(p), start(before) {}
        ~ProgressGuard() {
            if (parser.pos_ == start) parser.advance();
        }
        Parser& parser;
        size_t start;
    };

    // One counter serves types, initializers, statements and expressions, since they call one
    // another and use the same call stack. The destructor gives the level back on every way out. A
    // pair of parentheses costs three levels: parse_expression, parse_unary and parse_primary each
    // hold a guard while the inner expression is read.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : parser(p) { ++parser.depth_; }
        ~DepthGuard() { --parser.depth_; }
        bool too_deep() const { return parser.depth_ > kMaxDepth; }
        Parser& parser;
    };

    // ---- POUs ---------------------------------------------------------------------------------

    void parse_pou(PouKind pou_kind, Tok end) {
        auto pou = std::make_unique<PouDecl>();
        pou->position = here();
        pou->pragmas = pragmas();
        pou->kind = pou_kind;
        pou->library = library_;
        advance();
        parse_modifiers(*pou);
        pou->name = expect_identifier("a name");
        parse_heritage(*pou);
        // A result type is read for functions alone. After the name of a PROGRAM or FUNCTION_BLOCK
        // a ':' is left in place, and the statement parser below reports it.
        if (pou_kind == PouKind::kFunction && accept(Tok::kColon)) pou->result = parse_type_expr();
        // Declarations (VAR_ACCESS, VAR_CONFIG and VAR_STAT reported and skipped), then methods
        // and properties (before or after the body, as tools write them), then the body's
        // statements.
        for (;;) {
            if (is_section_start(kind())) {
                pou->sections.push_back(parse_var_section());
                continue;
            }
            if (is_unsupported_section(current())) {
                skip_unsupported_section();
                continue;
            }
            if (parse_members(*pou)) continue;
            // Stops at the first token that cannot belong to a statement. A METHOD or PROPERTY
            // sends the loop round again, and statements found after it are appended to the same
            // body. Anything else must be the POU's END, so a VAR section right after statements
            // is reported unless a member stands between them.
            parse_statements(pou->body, false);
            if (at(Tok::kMethod) || at(Tok::kProperty)) continue;
            break;
        }
        if (!accept(end)) {
            error_found(Diag::kExpectedEndOrStatement, describe(end));
            // Skip to the POU's end, or to the next declaration when it is missing.
            while (!at(Tok::kEnd) && !at(end) && !is_top_level(kind()))
                advance();
            accept(end);
        }
        unit_.pous.push_back(std::move(pou));
    }

    // VAR_ACCESS, VAR_CONFIG and VAR_STAT: reported, skipped to their END_VAR.
    void skip_unsupported_section() {
        error_here(Diag::kUnsupportedSection, current().text);
        // The section's word is itself a plain identifier, so the loop steps past at least that
        // token and the caller's loop moves on.
        while (!at(Tok::kEnd) && !at(Tok::kEndVar) && !is_top_level(kind()))
            advance();
        accept(Tok::kEndVar);
    }

    // A VAR_GLOBAL section outside a CONFIGURATION: one more section of the file's global list.
    void parse_global_list() {
        // The list is created with the first section, whose position it takes, and the file's
        // later sections are added to it. The unit owns it through a pointer, so list_ stays valid
        // when global_lists grows.
        if (list_ == nullptr) {
            unit_.global_lists.push_back(std::make_unique<GlobalList>());
            list_ = unit_.global_lists.back().get();
            list_->position = here();
            list_->name = list_name_;
        }
        list_->sections.push_back(parse_var_section());
    }

    // ---- Object orientation -------------------------------------------------------------------

    // ABSTRACT, FINAL, OVERRIDE and an access specifier before a name, in any order, each once.
    void parse_modifiers(PouDecl& decl) {
        // Records that a specifier was seen, whichever it was: PUBLIC PRIVATE is an error just as
        // PUBLIC PUBLIC is. After the error the later specifier stands, and reading goes on with
        // the next modifier.
        bool access_given = false;
        for (;;) {
            Tok t = kind();
            bool* flag = t == Tok::kAbstract   ? &decl.abstract
                         : t == Tok::kFinal    ? &decl.final
                         : t == Tok::kOverride ? &decl.override
                                               : nullptr;
            bool access = t == Tok::kPublic || t == Tok::kPrivate || t == Tok::kProtected ||
                          t == Tok::kInternal;
            if (flag == nullptr && !access) return;
            if ((flag != nullptr && *flag) || (access && access_given)) {
                error_here(Diag::kModifierTwice, describe(current()));
            }
            if (flag != nullptr) *flag = true;
            if (access) {
                access_given = true;
                decl.access = t == Tok::kPublic      ? Access::kPublic
                              : t == Tok::kPrivate   ? Access::kPrivate
                              : t == Tok::kProtected ? Access::kProtected
                                                     : Access::kInternal;
            }
            advance();
        }
    }

    // EXTENDS NAME[, NAME...] and IMPLEMENTS NAME[, NAME...] after a POU's name.
    void parse_heritage(PouDecl& decl) {
        // The clauses may come in either order and more than once, their names adding up. Every
        // name keeps its own position, so that a later message can point at that name and not at
        // the POU.
        auto names = [&](std::vector<DeclName>& out, const char* what) {
            do {
                Position p = here();
                std::string name = expect_identifier(what);
                if (!name.empty()) out.push_back(DeclName{p, name});
            } while (accept(Tok::kComma));
        };
        for (;;) {
            if (accept(Tok::kExtends)) {
                names(decl.extends, "the name of what it extends");
            } else if (accept(Tok::kImplements)) {
                names(decl.implements, "an interface name");
            } else {
                return;
            }
        }
    }

    // A METHOD or PROPERTY of `owner`; false when none starts here.
    bool parse_members(PouDecl& owner) {
        // False means that nothing was consumed, so the caller may try something else at the same
        // token.
        if (at(Tok::kMethod)) {
            owner.methods.push_back(parse_method());
            return true;
        }
        if (at(Tok::kProperty)) {
            owner.properties.push_back(parse_property());
            return true;
        }
        return false;
    }

    // Skips to `end` (consumed) or to the end of what encloses the member.
    void sync_member(Tok end) {
        // Stopping before METHOD and PROPERTY saves the next member: when a method lacks its
        // END_METHOD and another METHOD follows, nothing is skipped at all and the second one is
        // parsed as usual. The ENDs of the enclosing block are left for their own parser to
        // consume.
        while (!at(Tok::kEnd) && !at(end) && !is_top_level(kind()) && !at(Tok::kEndFunctionBlock) &&
               !at(Tok::kEndInterface) && !at(Tok::kEndProgram) && !at(Tok::kMethod) &&
               !at(Tok::kProperty))
            advance();
        accept(end);
    }

    // A method is a PouDecl of kind kMethod. Its sections must all come before its statements, as
    // there is no second round here like the one in parse_pou. The methods of an interface are
    // read here as well, so they need their END_METHOD too, with or without statements.
    std::unique_ptr<PouDecl> parse_method() {
        auto method = std::make_unique<PouDecl>();
        method->position = here();
        method->kind = PouKind::kMethod;
        method->library = library_;
        advance();
        parse_modifiers(*method);
        method->name = expect_identifier("a method name");
        if (accept(Tok::kColon)) method->result = parse_type_expr();
        while (is_section_start(kind()))
            method->sections.push_back(parse_var_section());
        parse_statements(method->body, false);
        if (!accept(Tok::kEndMethod)) {
            error_found(Diag::kExpectedEndOrStatement, describe(Tok::kEndMethod));
            sync_member(Tok::kEndMethod);
        }
        return method;
    }

    // PROPERTY NAME : TYPE, then GET ... END_GET and SET ... END_SET (either may be left out),
    // END_PROPERTY. GET and SET are names here, not keywords.
    PropertyDecl parse_property() {
        PropertyDecl property;
        property.position = here();
        advance();
        // A scratch declaration, so that parse_modifiers can serve properties, which are no
        // PouDecl. Its access, ABSTRACT and FINAL are copied to the property.
        PouDecl modifiers;
        parse_modifiers(modifiers);
        property.access = modifiers.access;
        property.abstract = modifiers.abstract;
        property.final = modifiers.final;
        property.name = expect_identifier("a property name");
        if (expect(Tok::kColon, "after the property name")) property.type = parse_type_expr();
        for (;;) {
            bool get = at(Tok::kIdentifier) && current().text == "GET";
            bool set = at(Tok::kIdentifier) && current().text == "SET";
            if (!get && !set) break;
            // An accessor is built as a method that carries the property's name and modifiers,
            // because its own heading is just the word GET or SET. The two may come in either
            // order.
            auto accessor = std::make_unique<PouDecl>();
            accessor->position = here();
            accessor->kind = PouKind::kMethod;
            accessor->name = property.name;
            accessor->access = property.access;
            accessor->abstract = property.abstract;
            accessor->final = property.final;
            advance();
            while (is_section_start(kind()))
                accessor->sections.push_back(parse_var_section());
            parse_statements(accessor->body, false);
            Tok end = get ? Tok::kEndGet : Tok::kEndSet;
            if (!accept(end)) {
                error_found(Diag::kExpectedEndOrStatement, describe(end));
                sync_member(end);
            }
            std::unique_ptr<PouDecl>& slot = get ? property.getter : property.setter;
            // A second GET or SET replaces the first after the error. The message points back at
            // where the accessor began, although the parser already stands behind its end.
            if (slot) error_at(accessor->position, Diag::kAccessorTwice, get ? "GET" : "SET");
            slot = std::move(accessor);
        }
        if (!accept(Tok::kEndProperty)) {
            error_found(Diag::kExpectedToken, describe(Tok::kEndProperty));
            sync_member(Tok::kEndProperty);
        }
        return property;
    }

    void parse_interface() {
        auto decl = std::make_unique<PouDecl>();
        decl->position = here();
        decl->kind = PouKind::kInterface;
        decl->library = library_;
        advance();
        decl->name = expect_identifier("an interface name");
        parse_heritage(*decl);
        // A token that starts no member is reported once, then skipped up to the next member, the
        // END or a new declaration, so that a VAR section in an interface gives one error and not
        // one for each token.
        while (!at(Tok::kEndInterface) && !at(Tok::kEnd) && !is_top_level(kind()) &&
               !diagnostics_.full()) {
            if (parse_members(*decl)) continue;
            error_found(Diag::kExpectedInterfaceMember);
            advance();
            while (!at(Tok::kEnd) && !at(Tok::kMethod) && !at(Tok::kProperty) &&
                   !at(Tok::kEndInterface) && !is_top_level(kind()))
                advance();
        }
        expect(Tok::kEndInterface);
        unit_.interfaces.push_back(std::move(decl));
    }
    VarSection parse_var_section() {
        VarSection section;
        section.position = here();
        section.pragmas = pragmas();
        // Callers come here with a section keyword as the current token, so the default case is
        // plain VAR.
        switch (kind()) {
            case Tok::kVarInput:
                section.kind = SectionKind::kInput;
                break;
            case Tok::kVarOutput:
                section.kind = SectionKind::kOutput;
                break;
            case Tok::kVarInOut:
                section.kind = SectionKind::kInOut;
                break;
            case Tok::kVarTemp:
                section.kind = SectionKind::kTemp;
                break;
            case Tok::kVarExternal:
                section.kind = SectionKind::kExternal;
                break;
            case Tok::kVarGlobal:
                section.kind = SectionKind::kGlobal;
                break;
            default:
                section.kind = SectionKind::kVar;
        }
        advance();
        bool persistent = false;
        for (;;) {
            if (accept(Tok::kConstant)) {
                section.constant = true;
            } else if (at(Tok::kRetain) || at(Tok::kNonRetain)) {
                // RETAIN and PERSISTENT go together in either order, while RETAIN RETAIN or any
                // mix with NON_RETAIN is reported. In PERSISTENT RETAIN the retention is already
                // set when RETAIN comes, and `persistent` is what lets it pass. After an error the
                // last word wins.
                if (section.retention != Retention::kDefault && !(persistent && at(Tok::kRetain))) {
                    error_here(Diag::kRetentionTwice);
                }
                section.retention = at(Tok::kRetain) ? Retention::kRetain : Retention::kNonRetain;
                advance();
            } else if (at_word("PERSISTENT")) {
                // The common tools' persistent variables are retained (RETAIN PERSISTENT as well).
                if (section.retention == Retention::kNonRetain) error_here(Diag::kRetentionTwice);
                section.retention = Retention::kRetain;
                persistent = true;
                advance();
            } else {
                break;
            }
        }
        // Besides END_VAR, whatever cannot be a declaration ends the section, so that a forgotten
        // END_VAR is reported at the first such token and the body after it is still parsed.
        while (!at(Tok::kEndVar) && !at(Tok::kEnd) && !is_section_start(kind()) &&
               !is_top_level(kind()) && !is_closer(kind()) && !is_statement_start(kind())) {
            size_t before = pos_;
            parse_var_decl(section.decls);
            // parse_var_decl may return without consuming: a stray END_STRUCT here is no name, and
            // sync_declaration stops before it. Without this step the loop would meet it for ever.
            if (pos_ == before) advance();
        }
        expect(Tok::kEndVar);
        return section;
    }

    // Reads A, B AT address : TYPE := VALUE; where the names share one VarDecl, and so its type
    // and initial value. The declaration is added only when its ';' is found; the other ways out
    // drop it after skipping. A wrong type alone does not drop it, since parse_type_expr returns a
    // placeholder then. The fields of a STRUCT are read here too.
    void parse_var_decl(std::vector<VarDecl>& out) {
        VarDecl decl;
        decl.position = here();
        decl.pragmas = pragmas();
        do {
            if (!at(Tok::kIdentifier)) {
                error_found(Diag::kExpectedVariableName);
                sync_declaration();
                return;
            }
            decl.names.push_back(DeclName{here(), current().text});
            advance();
        } while (accept(Tok::kComma));
        if (accept(Tok::kAt)) {  // the checker says where a located variable may stand
            if (at(Tok::kDirectAddress)) {
                decl.location = current().text;
                decl.location_position = here();
                advance();
            } else {
                error_found(Diag::kExpectedDirectAddress);
                // Skips just the wrong address, so that the ':' and the type behind it are still
                // read and the variable stays declared.
                while (!at(Tok::kColon) && !at(Tok::kSemicolon) && !at(Tok::kEndVar) &&
                       !at(Tok::kEnd))
                    advance();
            }
        }
        if (!expect(Tok::kColon, "after the variable names")) {
            sync_declaration();
            return;
        }
        decl.type = parse_type_expr();
        if (at_word("R_EDGE") || at_word("F_EDGE")) {
            // Stepped over after the report, so that the initial value and the ';' that may follow
            // are read as usual.
            error_here(Diag::kEdgeInput);
            advance();
        }
        if (accept(Tok::kAssign)) decl.init = parse_initializer();
        if (!expect(Tok::kSemicolon, "after the declaration")) {
            sync_declaration();
            return;
        }
        decl.comment = tokens_[pos_ - 1].text;  // the ';' holds the comment after it
        out.push_back(std::move(decl));
    }

    void sync_declaration() {
        // A ';' is consumed, while END_VAR, END_STRUCT, END_TYPE and top-level keywords are left
        // for the loop around the declaration. The skip may therefore consume nothing, and the
        // callers that loop have to make progress themselves.
        while (!at(Tok::kEnd) && !at(Tok::kSemicolon) && !at(Tok::kEndVar) &&
               !at(Tok::kEndStruct) && !at(Tok::kEndType) && !is_top_level(kind()))
            advance();
        accept(Tok::kSemicolon);
    }

    // Returns a node in every case, so callers need no null test: where no type can be read, the
    // result is a kNamed type with an empty name, and the error has been reported. Array bounds,
    // string lengths and subranges are kept as expressions and are not evaluated here.
    TypeExprPtr parse_type_expr() {
        DepthGuard guard(*this);
        Position at_pos = here();
        if (guard.too_deep()) {
            error_here(Diag::kTypeTooDeep);
            return std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
        }
        if (accept(Tok::kArray)) {
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kArray, at_pos);
            expect(Tok::kLBracket, "after ARRAY");
            // The first dimension decides for all of them: after ARRAY[* each further one must be
            // '*' too. Such a dimension adds a Range whose low and high stay null, so the number
            // of ranges is still the number of dimensions.
            bool open = at(Tok::kStar);  // ARRAY[*, *]: every dimension of any length
            do {
                Range range;
                if (open) {
                    expect(Tok::kStar, "for each dimension of an ARRAY[*]");
                } else {
                    range.low = parse_expression();
                    expect(Tok::kRange, "between the bounds of an array");
                    range.high = parse_expression();
                }
                type_expr->ranges.push_back(std::move(range));
            } while (accept(Tok::kComma));
            expect(Tok::kRBracket, "after the array's bounds");
            expect(Tok::kOf, "after the array's bounds");
            type_expr->element = parse_type_expr();
            return type_expr;
        }
        if (at(Tok::kRefTo) || at(Tok::kReference) || at(Tok::kPointer)) {
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kRef, at_pos);
            type_expr->ref_kind = at(Tok::kRefTo)       ? RefKind::kRefTo
                                  : at(Tok::kReference) ? RefKind::kReference
                                                        : RefKind::kPointer;
            advance();
            // REF_TO is a single token, while REFERENCE and POINTER need the TO after them.
            if (type_expr->ref_kind != RefKind::kRefTo)
                expect(Tok::kTo, "after REFERENCE or POINTER");
            type_expr->element = parse_type_expr();
            return type_expr;
        }
        if (accept(Tok::kStruct)) {
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kStruct, at_pos);
            while (!at(Tok::kEndStruct) && !at(Tok::kEnd) && !at(Tok::kEndType) &&
                   !is_top_level(kind())) {
                size_t before = pos_;
                parse_var_decl(type_expr->fields);
                if (pos_ == before) advance();
            }
            expect(Tok::kEndStruct);
            return type_expr;
        }
        if (at(Tok::kLParen)) {
            TypeExprPtr type_expr = parse_enum_values(at_pos);
            // (A := 1, B := 2) INT: the base type after the values.
            if (at(Tok::kIdentifier)) type_expr->base = parse_type_expr();
            return type_expr;
        }
        if (at_word("UNION")) {
            skip_unsupported(Diag::kUnion, "END_UNION");
            return std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
        }
        if (at(Tok::kIdentifier)) {
            std::string name = current().text;
            advance();
            if (at(Tok::kLParen) && enum_values_ahead()) {
                // INT (A := 1, B := 2): the base type before the values.
                auto base = std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
                base->name = std::move(name);
                TypeExprPtr type_expr = parse_enum_values(at_pos);
                type_expr->base = std::move(base);
                return type_expr;
            }
            // STRING[80] and STRING(80) give the same node, and the closing bracket has to match
            // the opening one. Without a length the name goes on to the plain named type below.
            if ((name == "STRING" || name == "WSTRING") &&
                (at(Tok::kLBracket) || at(Tok::kLParen))) {
                auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kString, at_pos);
                type_expr->name = name;
                Tok close = at(Tok::kLBracket) ? Tok::kRBracket : Tok::kRParen;
                advance();
                type_expr->length = parse_expression();
                expect(close, "after the string's length");
                return type_expr;
            }
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
            type_expr->name = std::move(name);
            if (at(Tok::kLParen)) {  // INT (0..100)
                // Enumeration values have been ruled out above, so this '(' opens a subrange. The
                // named type just built becomes its base.
                auto subrange = std::make_unique<TypeExpr>(TypeExpr::kSubrange, at_pos);
                subrange->base = std::move(type_expr);
                advance();
                Range range;
                range.low = parse_expression();
                expect(Tok::kRange, "between the bounds of a subrange");
                range.high = parse_expression();
                subrange->ranges.push_back(std::move(range));
                expect(Tok::kRParen, "after the subrange");
                return subrange;
            }
            return type_expr;
        }
        error_found(Diag::kExpectedType);
        return std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
    }

    // At '(': a list of enumeration values follows, not a subrange: (NAME := ..., (NAME, or (NAME).
    bool enum_values_ahead() const {
        // INT (A, B) lists values. INT (LOW..HIGH) begins with a name as well, but '..' follows
        // it, and INT (0..100) begins with a number, so both are subranges.
        Tok after = ahead(2).kind;
        return ahead(1).kind == Tok::kIdentifier &&
               (after == Tok::kAssign || after == Tok::kComma || after == Tok::kRParen);
    }

    // The caller stands at '(' and sets the base type, if there is one, on the result. A value
    // without ':=' keeps a null `value`; no number is assigned here. An entry without a name is
    // left out after its error.
    TypeExprPtr parse_enum_values(Position at_pos) {
        auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kEnum, at_pos);
        advance();  // '('
        do {
            EnumItem item;
            item.position = here();
            item.name = expect_identifier("an enumeration value");
            if (accept(Tok::kAssign)) item.value = parse_expression();
            if (!item.name.empty()) type_expr->items.push_back(std::move(item));
        } while (accept(Tok::kComma));
        expect(Tok::kRParen, "after the enumeration values");
        return type_expr;
    }

    // The first tokens decide the form: '[' an array, '(' NAME ':=' a structure, anything else an
    // expression, so that (A + B) * 2 is not taken for a structure. Elements and members are
    // initializers again, which is how nested arrays and structures are read. The result is not
    // null, even after an error.
    InitializerPtr parse_initializer() {
        DepthGuard guard(*this);
        Position at_pos = here();
        if (guard.too_deep()) {
            error_here(Diag::kInitializerTooDeep);
            return std::make_unique<Initializer>(Initializer::kExpr, at_pos);
        }
        if (accept(Tok::kLBracket)) {
            auto init = std::make_unique<Initializer>(Initializer::kArray, at_pos);
            if (!at(Tok::kRBracket)) {
                do {
                    ArrayItem item;
                    item.position = here();
                    // In [3(0), 5] the first item has repeat 3 and value 0, the second has no
                    // repeat and value 5. Only a literal count is taken this way, since a name
                    // before '(' reads as a function call. For 3() the value stays null, and
                    // callers must allow for that.
                    if (at(Tok::kInteger) && ahead(1).kind == Tok::kLParen) {
                        auto count = std::make_unique<Expr>(ExprKind::kInteger, here());
                        count->int_value = current().int_value;
                        count->untyped = true;
                        item.repeat = std::move(count);
                        advance();
                        advance();
                        if (!at(Tok::kRParen)) item.value = parse_initializer();
                        expect(Tok::kRParen, "after the repeated value");
                    } else {
                        item.value = parse_initializer();
                    }
                    init->items.push_back(std::move(item));
                } while (accept(Tok::kComma));
            }
            expect(Tok::kRBracket, "after the array's initial values");
            return init;
        }
        if (at(Tok::kLParen) && ahead(1).kind == Tok::kIdentifier &&
            ahead(2).kind == Tok::kAssign) {
            auto init = std::make_unique<Initializer>(Initializer::kStruct, at_pos);
            advance();
            do {
                FieldInit field;
                field.position = here();
                field.name = expect_identifier("a member name");
                expect(Tok::kAssign, "after the member name");
                field.value = parse_initializer();
                init->fields.push_back(std::move(field));
            } while (accept(Tok::kComma));
            expect(Tok::kRParen, "after the members' initial values");
            return init;
        }
        auto init = std::make_unique<Initializer>(Initializer::kExpr, at_pos);
        init->expr = parse_expression();
        return init;
    }

    void parse_types() {
        std::vector<Pragma> before_type = pragmas();
        advance();  // TYPE
        while (!at(Tok::kEndType) && !at(Tok::kEnd) && !is_top_level(kind())) {
            size_t before = pos_;
            ProgressGuard progress(*this, before);
            auto decl = std::make_unique<TypeDecl>();
            decl->position = here();
            decl->pragmas = std::move(before_type);
            before_type.clear();
            for (const Pragma& p : pragmas())
                decl->pragmas.push_back(p);
            if (!at(Tok::kIdentifier)) {
                error_found(Diag::kExpectedTypeName);
                sync_declaration();
                continue;
            }
            decl->name = current().text;
            advance();
            if (!expect(Tok::kColon, "after the type name")) {
                sync_declaration();
                continue;
            }
            decl->type_expr = parse_type_expr();
            if (accept(Tok::kAssign)) decl->init = parse_initializer();
            // Unlike a variable, a type that lacks its ';' is still added to the unit after the
            // skip.
            if (!expect(Tok::kSemicolon, "after the type declaration")) sync_declaration();
            unit_.types.push_back(std::move(decl));
        }
        expect(Tok::kEndType);
    }

    // ---- Configuration ------------------------------------------------------------------------

    void parse_configuration() {
        auto config = std::make_unique<ConfigDecl>();
        config->position = here();
        config->pragmas = pragmas();
        advance();
        config->name = expect_identifier("a configuration name");
        while (!at(Tok::kEndConfiguration) && !at(Tok::kEnd) && !diagnostics_.full()) {
            if (at(Tok::kVarGlobal)) {
                config->globals.push_back(parse_var_section());
            } else if (is_unsupported_section(current())) {
                skip_unsupported_section();
            } else if (at(Tok::kResource)) {
                config->resources.push_back(parse_resource());
            } else if (is_top_level(kind()) && !at(Tok::kProgram)) {
                // Another declaration begins, so END_CONFIGURATION was left out, and the expect
                // below reports it. PROGRAM does not end the loop: directly in a configuration it
                // is a misplaced instance, which belongs in a RESOURCE, and it is reported as
                // such.
                break;
            } else {
                error_found(Diag::kExpectedConfigurationPart);
                advance();
                while (!at(Tok::kEnd) && !at(Tok::kResource) && !at(Tok::kVarGlobal) &&
                       !at(Tok::kEndConfiguration) && !is_top_level(kind()))
                    advance();
            }
        }
        expect(Tok::kEndConfiguration);
        unit_.configs.push_back(std::move(config));
    }

    ResourceDecl parse_resource() {
        ResourceDecl resource;
        resource.position = here();
        advance();
        resource.name = expect_identifier("a resource name");
        // The processor's name must be there but is not kept.
        if (expect(Tok::kOn, "after the resource name")) expect_identifier("a processor name");
        // PROGRAM begins an instance here, so top-level keywords cannot serve as a stop.
        // END_CONFIGURATION does: it closes a resource that lacks its END_RESOURCE and is left for
        // parse_configuration.
        while (!at(Tok::kEndResource) && !at(Tok::kEnd) && !at(Tok::kEndConfiguration) &&
               !diagnostics_.full()) {
            if (at(Tok::kVarGlobal)) {
                resource.globals.push_back(parse_var_section());
            } else if (is_unsupported_section(current())) {
                skip_unsupported_section();
            } else if (at(Tok::kTask)) {
                resource.tasks.push_back(parse_task());
            } else if (at(Tok::kProgram)) {
                resource.programs.push_back(parse_program_config());
            } else {
                error_found(Diag::kExpectedResourcePart);
                advance();
                while (!at(Tok::kEnd) && !at(Tok::kSemicolon) && !at(Tok::kEndResource) &&
                       !at(Tok::kEndConfiguration))
                    advance();
                accept(Tok::kSemicolon);
            }
        }
        expect(Tok::kEndResource);
        accept(Tok::kSemicolon);
        return resource;
    }

    TaskDecl parse_task() {
        // Any name is accepted as a parameter, any number of times, with its position kept for
        // later messages; the names and their values are not checked here. TASK T(); gives a task
        // without parameters.
        TaskDecl task;
        task.position = here();
        advance();
        task.name = expect_identifier("a task name");
        if (expect(Tok::kLParen, "after the task name")) {
            if (!at(Tok::kRParen)) {
                do {
                    TaskParam param;
                    param.position = here();
                    param.name = expect_identifier("INTERVAL, PRIORITY or SINGLE");
                    expect(Tok::kAssign, "after the task parameter");
                    param.value = parse_expression();
                    task.params.push_back(std::move(param));
                } while (accept(Tok::kComma));
            }
            expect(Tok::kRParen, "after the task parameters");
        }
        if (!expect(Tok::kSemicolon, "after the task")) sync_declaration();
        return task;
    }

    ProgramConfig parse_program_config() {
        ProgramConfig program;
        program.position = here();
        advance();
        // Reads PROGRAM [RETAIN | NON_RETAIN] NAME [WITH TASK] : TYPE;. Without WITH the task's
        // name stays empty. The task and the type are kept as names with their positions and are
        // not looked up here.
        if (at(Tok::kRetain) || at(Tok::kNonRetain)) {
            program.retention = at(Tok::kRetain) ? Retention::kRetain : Retention::kNonRetain;
            advance();
        }
        program.name = expect_identifier("a program instance name");
        if (accept(Tok::kWith)) {
            program.task_position = here();
            program.task = expect_identifier("a task name");
        }
        if (expect(Tok::kColon, "before the program type")) {
            program.type_position = here();
            program.type = expect_identifier("a program type");
        }
        if (at(Tok::kLParen)) {
            error_here(Diag::kProgramConnections);
            while (!at(Tok::kRParen) && !at(Tok::kSemicolon) && !at(Tok::kEnd))
                advance();
            accept(Tok::kRParen);
        }
        if (!expect(Tok::kSemicolon, "after the program instance")) sync_declaration();
        return program;
    }

    // ---- Statements ---------------------------------------------------------------------------

    bool looks_like_case_label() const {
        // No statement begins with a literal or a sign, so those settle it at once, whatever their
        // type. A name may begin either a label or a statement and needs the look ahead. A typed
        // literal such as INT#5 also begins with a name and goes the same way.
        switch (kind()) {
            case Tok::kInteger:
            case Tok::kMinus:
            case Tok::kPlus:
            case Tok::kTrue:
            case Tok::kFalse:
            case Tok::kString:
            case Tok::kTime:
            case Tok::kReal:
                return true;
            case Tok::kIdentifier:
                return label_ahead();
            default:
                return false;
        }
    }

    // Whether the tokens from here are case labels (of constants: MAXN + 1..LAST:, E#A, GVL.N)
    // rather than a statement: a ':' comes, outside parentheses, before any ':=' or ';'. Labels
    // are short: the look ahead is bounded, so that it costs no more than a constant a statement.
    bool label_ahead() const {
        int depth = 0;
        // MAXN + 1..LAST: reaches its ':' and is a label, while x := 1; meets ':=' first and is
        // none. The bound counts a whole list of labels: 32 names and the 31 commas between them
        // are 63 tokens, and the ':' at n = 63 is the last that can be found.
        for (size_t n = 0; n < kLabelLookahead; ++n) {
            switch (ahead(n).kind) {
                case Tok::kColon:
                    if (depth == 0) return true;
                    break;
                case Tok::kLParen:
                case Tok::kLBracket:
                    ++depth;
                    break;
                case Tok::kRParen:
                case Tok::kRBracket:
                    // A bracket closed here but opened before the start belongs to something
                    // outside, so this is no label.
                    if (--depth < 0) return false;
                    break;
                // These end the search inside parentheses too: in FB(IN := X) the ':=' shows a
                // call before its ')' is reached.
                case Tok::kAssign:
                case Tok::kSemicolon:
                case Tok::kArrow:
                case Tok::kEnd:
                    return false;
                default:
                    if (is_closer(ahead(n).kind) || is_statement_start(ahead(n).kind) ||
                        is_top_level(ahead(n).kind)) {
                        return false;
                    }
            }
        }
        return false;
    }

    void parse_statements(Body& body, bool in_case) {
        // The token that stops the list is left for the caller, which knows the END it needs.
        // Statements that could not be read come back null and are left out, so the body holds no
        // null entries.
        while (!is_closer(kind()) && !is_top_level(kind()) && !is_section_start(kind()) &&
               !diagnostics_.full()) {
            // Set for the branches of a CASE alone, where a new label ends the branch. Statements
            // nested inside such a branch are parsed without it, since a label there cannot belong
            // to the outer CASE.
            if (in_case && looks_like_case_label()) return;
            size_t before = pos_;
            StmtPtr statement = parse_statement();
            if (statement) body.push_back(std::move(statement));
            if (pos_ == before) advance();  // always make progress
        }
    }

    // Consumes a ';' but stops before a keyword that begins or ends something. It may therefore
    // stay where it is, which is why parse_statements and parse_case compare positions afterwards.
    void sync_statement() {
        while (!at(Tok::kEnd) && !at(Tok::kSemicolon) && !is_closer(kind()) &&
               !is_statement_start(kind()) && !is_top_level(kind()) && !is_section_start(kind()))
            advance();
        accept(Tok::kSemicolon);
    }

    // A statement that lacks its ';' is still kept by the callers, but the skip runs on to the
    // next ';' when no keyword stops it: in x := 1 y := 2; the error is at y, and the second
    // assignment is skipped with it.
    bool end_statement(const char* after) {
        if (accept(Tok::kSemicolon)) return true;
        error_found(Diag::kExpectedSemicolonAfter, after);
        sync_statement();
        return false;
    }

    StmtPtr parse_statement() {
        DepthGuard guard(*this);
        if (guard.too_deep()) {
            error_here(Diag::kStatementsTooDeep);
            // Skip the rest of the body: the nesting cannot be followed any further.
            while (!at(Tok::kEnd) && !is_top_level(kind()))
                advance();
            return nullptr;
        }
        Position at_pos = here();
        switch (kind()) {
            case Tok::kSemicolon:
                advance();
                return std::make_unique<Stmt>(StmtKind::kEmpty, at_pos);
            case Tok::kIf:
                return parse_if();
            case Tok::kCase:
                return parse_case();
            case Tok::kFor:
                return parse_for();
            case Tok::kWhile: {
                auto s = std::make_unique<WhileStmt>(at_pos);
                advance();
                s->condition = parse_expression();
                expect(Tok::kDo, "after the WHILE condition");
                parse_statements(s->body, false);
                expect(Tok::kEndWhile);
                accept(Tok::kSemicolon);
                return s;
            }
            case Tok::kRepeat: {
                auto s = std::make_unique<RepeatStmt>(at_pos);
                advance();
                parse_statements(s->body, false);
                // Without UNTIL the condition stays null; the error has been reported by then.
                if (expect(Tok::kUntil)) s->condition = parse_expression();
                expect(Tok::kEndRepeat);
                accept(Tok::kSemicolon);
                return s;
            }
            case Tok::kExit:
            case Tok::kContinue:
            case Tok::kReturn: {
                StmtKind k = at(Tok::kExit)       ? StmtKind::kExit
                             : at(Tok::kContinue) ? StmtKind::kContinue
                                                  : StmtKind::kReturn;
                // Taken before advance(), after which kind() would give the token behind the word.
                const char* word = token_name(kind());
                advance();
                end_statement(word);
                return std::make_unique<Stmt>(k, at_pos);
            }
            case Tok::kIdentifier:
                // Has to come before the general parser: these constructs begin with plain names
                // and would otherwise give an error about a wrong assignment or call. Null here
                // means reported and skipped.
                if (unsupported_statement()) return nullptr;
                [[fallthrough]];
            case Tok::kThis:
            case Tok::kSuper:
                return parse_assignment_or_call();
            case Tok::kDirectAddress:
                error_here(Diag::kDirectAddressInStatement, current().text);
                sync_statement();
                return nullptr;
            default:
                error_found(Diag::kExpectedStatement);
                sync_statement();
                return nullptr;
        }
    }

    // Instruction lists, SFC elements, jumps and labels where a statement starts: reported by
    // name. An IL or SFC body is skipped to the end of its POU, a jump to its ';', a label
    // leaves the statement after it.
    bool unsupported_statement() {
        const std::string& word = current().text;
        Tok next = ahead(1).kind;
        auto skip_body = [&](Diag what) {
            error_here(what);
            while (!at(Tok::kEnd) && !is_top_level(kind()) && !at(Tok::kEndProgram) &&
                   !at(Tok::kEndFunction) && !at(Tok::kEndFunctionBlock))
                advance();
        };
        if (word == "JMP" && next == Tok::kIdentifier) {
            error_here(Diag::kJump);
            sync_statement();
            return true;
        }
        // The guard in parse_statement makes depth_ 1 for a statement directly in a body and 2 for
        // one inside an IF there. This works because no parser above parse_statement holds a
        // guard; one added there would keep charts and instruction lists from being recognised.
        bool body_level = depth_ == 1;  // not inside a statement of the body
        bool sfc = (word == "INITIAL_STEP" && next == Tok::kIdentifier) ||
                   ((word == "STEP" || word == "ACTION") && next == Tok::kIdentifier &&
                    ahead(2).kind == Tok::kColon) ||
                   (word == "TRANSITION" && (next == Tok::kIdentifier || next == Tok::kLParen));
        if (body_level && sfc) {
            skip_body(Diag::kSequentialFunctionChart);
            return true;
        }
        // LD X shows its operand, and an operator without one, such as RET, shows by the next
        // token standing on another line. S := 1; has ':=' on the same line, so S stays a
        // variable.
        bool operand_follows = next == Tok::kIdentifier || next == Tok::kInteger ||
                               next == Tok::kReal || next == Tok::kTrue || next == Tok::kFalse ||
                               next == Tok::kTime || next == Tok::kString ||
                               ahead(1).position.line != current().position.line;
        // R REF= X binds a REFERENCE TO named like an operator (R, S, ST, ...).
        bool binds =
            next == Tok::kIdentifier && ahead(1).text == "REF" && ahead(2).kind == Tok::kEq;
        if (body_level && is_il_operator(word) && operand_follows && !binds) {
            skip_body(Diag::kInstructionList);
            return true;
        }
        const Token& after = ahead(2);
        Elem type;
        // DONE : BOOL; and M : MOTOR; are declarations put in a body by mistake; they go on to
        // parse_assignment_or_call, which reports the ':'. RETRY: N := 0; is a label, because ':='
        // and not ';' follows the name after the colon. The label is then dropped, and the
        // assignment is parsed as the next statement.
        bool declaration =  // x : INT; in a body is no label
            after.kind == Tok::kArray ||
            (after.kind == Tok::kIdentifier &&
             (elementary_by_name(after.text, type) || ahead(3).kind == Tok::kSemicolon));
        if (next == Tok::kColon && !declaration) {  // LABEL: statement
            error_here(Diag::kJump);
            advance();
            advance();
            return true;
        }
        return false;
    }

    StmtPtr parse_assignment_or_call() {
        Position at_pos = here();
        // The target is read as a postfix chain and not as an expression, so that the '=' of REF=
        // is not taken for a comparison and a + b := 1 is refused. What was read is a statement of
        // its own only if it ends in a call; otherwise ':=' or REF= has to follow.
        ExprPtr target = parse_postfix();
        bool bind = at(Tok::kIdentifier) && current().text == "REF" && ahead(1).kind == Tok::kEq;
        if (bind) advance();  // REF=: the common tools' binding of a REFERENCE TO
        if (accept(bind ? Tok::kEq : Tok::kAssign)) {
            auto s = std::make_unique<AssignStmt>(at_pos);
            s->target = std::move(target);
            s->bind = bind;
            s->value = parse_expression();
            end_statement("the assignment");
            return s;
        }
        if (target->kind == ExprKind::kCall) {
            auto s = std::make_unique<CallStmt>(at_pos);
            s->call = std::move(target);
            end_statement("the call");
            return s;
        }
        error_found(Diag::kExpectedAssignmentOrCall);
        sync_statement();
        return nullptr;
    }

    StmtPtr parse_if() {
        auto s = std::make_unique<IfStmt>(here());
        advance();
        // IF and each ELSIF add one Branch in source order, so there is at least one. has_else is
        // kept apart from else_body, as an ELSE may be written with nothing in it.
        do {
            Branch branch;
            branch.condition = parse_expression();
            expect(Tok::kThen, "after the condition");
            parse_statements(branch.body, false);
            s->branches.push_back(std::move(branch));
        } while (accept(Tok::kElsif));
        if (accept(Tok::kElse)) {
            s->has_else = true;
            parse_statements(s->else_body, false);
        }
        expect(Tok::kEndIf);
        accept(Tok::kSemicolon);  // optional after END_IF, END_CASE and the loops' ends
        return s;
    }

    StmtPtr parse_case() {
        auto s = std::make_unique<CaseStmt>(here());
        advance();
        s->selector = parse_expression();
        expect(Tok::kOf, "after the CASE selector");
        // Labels are expected at the top of each round, since parse_statements returns at the next
        // label, at ELSE or at an END. The ELSE part comes last and is read without looking for
        // labels.
        while (!at(Tok::kElse) && !at(Tok::kEndCase) && !at(Tok::kEnd) && !is_top_level(kind()) &&
               !diagnostics_.full()) {
            if (!looks_like_case_label()) {
                size_t before = pos_;
                error_found(Diag::kExpectedCaseLabel);
                sync_statement();
                if (pos_ == before) break;  // a closer of an outer block: END_CASE is missing
                continue;
            }
            CaseBranch branch;
            // 1, 3..5: gives two labels, the first with a null `high`, the second with low 3 and
            // high 5. Whether the values are constant, in order or distinct is not checked here.
            do {
                CaseLabel label;
                label.position = here();
                label.low = parse_expression();
                if (accept(Tok::kRange)) label.high = parse_expression();
                branch.labels.push_back(std::move(label));
            } while (accept(Tok::kComma));
            expect(Tok::kColon, "after the case labels");
            parse_statements(branch.body, true);
            s->cases.push_back(std::move(branch));
        }
        if (accept(Tok::kElse)) {
            s->has_else = true;
            parse_statements(s->else_body, false);
        }
        expect(Tok::kEndCase);
        accept(Tok::kSemicolon);
        return s;
    }

    StmtPtr parse_for() {
        auto s = std::make_unique<ForStmt>(here());
        advance();
        // The control variable is a single name, so an element such as a[i] is refused at the '['.
        // Without BY the step stays null, and no default is filled in here.
        auto control = std::make_unique<Expr>(ExprKind::kName, here());
        control->text = expect_identifier("the control variable");
        s->control = std::move(control);
        expect(Tok::kAssign, "after the control variable");
        s->start = parse_expression();
        expect(Tok::kTo, "after the start value");
        s->end = parse_expression();
        if (accept(Tok::kBy)) s->step = parse_expression();
        expect(Tok::kDo, "after the FOR range");
        parse_statements(s->body, false);
        expect(Tok::kEndFor);
        accept(Tok::kSemicolon);
        return s;
    }

    // ---- Expressions --------------------------------------------------------------------------

    ExprPtr error_expr() {
        // Stands for an operand that could not be read, so that expressions hold no null where an
        // operand must be. Nothing is consumed and the error is the caller's to report.
        auto e = std::make_unique<Expr>(ExprKind::kInteger, here());
        e->untyped = true;
        return e;
    }

    // at_pos is the operator's place, so a message about a + b points at the '+'. The node goes
    // through finish, hence the result may be the replacement and not a kBinary node.
    ExprPtr binary(Op op, ExprPtr left, ExprPtr right, Position at_pos) {
        auto e = std::make_unique<Expr>(ExprKind::kBinary, at_pos);
        e->op = op;
        e->left = std::move(left);
        e->right = std::move(right);
        return finish(std::move(e));
    }

    // Sets a new node's height from its children's. A node taller than the limit is reported
    // (once per expression) and replaced by an error: the tree stays within the limit however long
    // the chain that keeps growing it.
    ExprPtr finish(ExprPtr e) {
        // a + b has height 1 and a + b + c height 2, as the first sum is the left child of the
        // second. Null children are passed over: a unary node has no right side, and an output
        // left unconnected has no value.
        uint32_t below = 0;
        auto consider = [&](const ExprPtr& child) {
            if (child) below = std::max(below, child->height);
        };  // a leaf's height is 0
        consider(e->left);
        consider(e->right);
        for (const ExprPtr& index : e->indexes)
            consider(index);
        for (const Argument& arg : e->args)
            consider(arg.value);
        e->height = below + 1;
        if (e->height <= kMaxExpressionHeight) return e;
        report_expression(e->position, Diag::kExpressionTooLong, kMaxExpressionHeight);
        // The replacement is a leaf again, so a long chain starts growing anew from it. If it
        // passes the limit once more, report_expression keeps silent.
        auto replacement = std::make_unique<Expr>(ExprKind::kInteger, e->position);
        replacement->untyped = true;
        return replacement;
    }

    // An expression too deep or too long is reported once, not at every token that goes on with it.
    template <class... A>
    void report_expression(Position at, Diag kind, const A&... args) {
        if (expression_reported_) return;
        expression_reported_ = true;
        error_at(at, kind, args...);
    }

    ExprPtr parse_expression() {
        // A new expression (not one in parentheses of another) may be reported again.
        if (expression_nesting_ == 0) expression_reported_ = false;
        DepthGuard guard(*this);
        if (guard.too_deep()) {
            report_expression(here(), Diag::kExpressionTooDeep);
            return error_expr();
        }
        // Raised after the depth check, so the early return above has nothing to undo. An
        // expression in parentheses or in an index comes back here with the count above zero, and
        // the flag then stays as it is.
        ++expression_nesting_;
        ExprPtr e = parse_binary(kLowestPrecedence);
        --expression_nesting_;
        return e;
    }

    // Operands joined by the binary operators of `min_precedence` and tighter (precedence
    // climbing, as Lua's subexpr): a chain of operators of one level is one loop, left-associative;
    // only a tighter operator on the right recurses, as deep as there are levels.
    ExprPtr parse_binary(int min_precedence) {
        ExprPtr left = parse_unary();
        for (;;) {
            const BinaryOperator* op = binary_operator(kind());
            if (op == nullptr || op->precedence < min_precedence) return left;
            Position p = here();
            advance();
            // Asking for one level more makes the operators group from the left. In a + b * c - d
            // the '+' asks for level 7, which reads b * c and stops at the '-' of level 6; the
            // loop then joins a + b * c and goes on to subtract d from it.
            ExprPtr right = parse_binary(op->precedence + 1);
            left = binary(op->op, std::move(left), std::move(right), p);
        }
    }

    ExprPtr parse_unary() {
        DepthGuard guard(*this);
        if (guard.too_deep()) {
            report_expression(here(), Diag::kExpressionTooDeep);
            return error_expr();
        }
        // The operand is again a unary, so NOT NOT a and - -a work. Since parse_power lies below,
        // -2 ** 2 is -(2 ** 2), while NOT a = b is (NOT a) = b, because '=' is taken only by
        // parse_binary above.
        if (at(Tok::kMinus) || at(Tok::kPlus) || at(Tok::kNot)) {
            Op op = at(Tok::kMinus) ? Op::kNeg : at(Tok::kPlus) ? Op::kPlus : Op::kNot;
            auto e = std::make_unique<Expr>(ExprKind::kUnary, here());
            advance();
            e->op = op;
            e->left = parse_unary();
            return finish(std::move(e));
        }
        return parse_power();
    }
    ExprPtr parse_power() {
        ExprPtr left = parse_primary();
        // Groups from the left as well: 2 ** 3 ** 2 is (2 ** 3) ** 2, which is 64. The loop adds
        // no call depth for a long chain; its height is limited by finish.
        while (at(Tok::kPower)) {
            Position p = here();
            advance();
            left = binary(Op::kPower, std::move(left), parse_power_operand(), p);
        }
        return left;
    }
    ExprPtr parse_power_operand() {
        DepthGuard guard(*this);
        if (guard.too_deep()) {
            report_expression(here(), Diag::kExpressionTooDeep);
            return error_expr();
        }
        // A sign here covers the single operand after it and not a following '**': 2 ** -3 ** 2 is
        // (2 ** -3) ** 2. The guard above is needed because each further sign recurses.
        if (at(Tok::kMinus) || at(Tok::kPlus)) {
            auto e = std::make_unique<Expr>(ExprKind::kUnary, here());
            e->op = at(Tok::kMinus) ? Op::kNeg : Op::kPlus;
            advance();
            e->left = parse_power_operand();
            return finish(std::move(e));
        }
        return parse_primary();
    }

    ExprPtr parse_primary() {
        DepthGuard guard(*this);
        if (guard.too_deep()) {
            report_expression(here(), Diag::kExpressionTooDeep);
            return error_expr();
        }
        const Token& t = current();
        Position at_pos = t.position;
        switch (t.kind) {
            case Tok::kInteger: {
                auto e = std::make_unique<Expr>(ExprKind::kInteger, at_pos);
                e->int_value = t.int_value;
                // Marks a literal written without a type, unlike INT#5 from parse_typed_literal,
                // which carries a type name instead.
                e->untyped = true;
                advance();
                return e;
            }
            case Tok::kReal: {
                auto e = std::make_unique<Expr>(ExprKind::kReal, at_pos);
                e->real_value = t.real_value;
                e->untyped = true;
                advance();
                return e;
            }
            case Tok::kTrue:
            case Tok::kFalse: {
                auto e = std::make_unique<Expr>(ExprKind::kBool, at_pos);
                e->int_value = t.kind == Tok::kTrue ? 1 : 0;
                advance();
                return e;
            }
            case Tok::kNull:
                advance();
                return std::make_unique<Expr>(ExprKind::kNull, at_pos);
            case Tok::kThis:
            case Tok::kSuper:
                return parse_postfix();
            case Tok::kString:
            case Tok::kWString: {
                auto e = std::make_unique<Expr>(ExprKind::kString, at_pos);
                e->text = t.text;
                e->wide = t.kind == Tok::kWString;
                advance();
                return e;
            }
            case Tok::kTime:
            case Tok::kDate:
            case Tok::kTimeOfDay:
            case Tok::kDateTime:
            case Tok::kLTime:
            case Tok::kLDate:
            case Tok::kLTimeOfDay:
            case Tok::kLDateTime: {
                auto e = std::make_unique<Expr>(ExprKind::kTime, at_pos);
                e->time_kind = t.kind;
                e->time_value = t.time_value;
                advance();
                return e;
            }
            case Tok::kLParen: {
                advance();
                // No node is made for the parentheses; the shape of the tree alone keeps the
                // grouping.
                ExprPtr inner = parse_expression();
                expect(Tok::kRParen, "to close the parenthesis");
                return inner;
            }
            case Tok::kIdentifier:
                // TYPE#VALUE and a plain name both begin with an identifier, and the '#' behind it
                // tells them apart.
                if (ahead(1).kind == Tok::kHash) return parse_typed_literal();
                return parse_postfix();
            case Tok::kAnd:
            case Tok::kOr:
            case Tok::kXor:
            case Tok::kMod:
                // The operators' function forms: AND(a, b, c), MOD(a, b).
                if (ahead(1).kind == Tok::kLParen) {
                    // Builds the same kind of node as parse_postfix does for a plain name with
                    // arguments, so that AND(a, b) looks like any other call. NOT(a) needs no case
                    // here, as parse_unary takes the NOT.
                    auto call = std::make_unique<Expr>(ExprKind::kCall, at_pos);
                    call->text = token_name(t.kind);
                    call->left = std::make_unique<Expr>(ExprKind::kName, at_pos);
                    call->left->text = call->text;
                    advance();
                    advance();
                    parse_arguments(call->args);
                    expect(Tok::kRParen, "after the arguments");
                    return finish(std::move(call));
                }
                error_found(Diag::kExpectedExpression);
                return error_expr();
            case Tok::kDirectAddress:
                error_here(Diag::kDirectAddressInStatement, t.text);
                advance();
                return error_expr();
            default:
                // The token is left where it is, since it often closes what is around it: in x :=
                // ; the ';' still ends the assignment and no second error follows.
                error_found(Diag::kExpectedExpression);
                return error_expr();
        }
    }

    ExprPtr parse_typed_literal() {
        Position at_pos = here();
        std::string type = current().text;
        advance();
        advance();  // '#'
        bool negative = false;
        // The sign stands after the '#', as in INT#-5, and is no operator of the expression. It is
        // remembered until the kind of value is known.
        if (at(Tok::kMinus) || at(Tok::kPlus)) {
            negative = at(Tok::kMinus);
            advance();
        }
        const Token& t = current();
        ExprPtr e;
        switch (t.kind) {
            case Tok::kInteger:
                e = std::make_unique<Expr>(ExprKind::kInteger, at_pos);
                e->int_value = t.int_value;
                break;
            case Tok::kReal:
                e = std::make_unique<Expr>(ExprKind::kReal, at_pos);
                e->real_value = t.real_value;
                break;
            case Tok::kTrue:
            case Tok::kFalse:
                e = std::make_unique<Expr>(ExprKind::kBool, at_pos);
                e->int_value = t.kind == Tok::kTrue ? 1 : 0;
                break;
            case Tok::kString:
            case Tok::kWString:
                e = std::make_unique<Expr>(ExprKind::kString, at_pos);
                e->text = t.text;
                e->wide = t.kind == Tok::kWString;
                break;
            case Tok::kIdentifier:
                // COLOR#RED: the type goes into type_name and the value's name into text. Neither
                // is looked up here.
                e = std::make_unique<Expr>(ExprKind::kEnumValue, at_pos);
                e->text = t.text;
                break;
            default:
                error_found(Diag::kExpectedLiteral, type);
                return error_expr();
        }
        if (negative && e->kind != ExprKind::kInteger && e->kind != ExprKind::kReal) {
            error_at(at_pos, Diag::kSignOfNonNumber);
        }
        e->type_name = std::move(type);
        // The value itself keeps its magnitude: INT#-5 is a kInteger node with int_value 5 and op
        // kNeg, so whoever reads the value must look at op as well.
        if (negative) e->op = Op::kNeg;
        advance();
        return e;
    }

    // A name (or THIS, SUPER) with its member accesses, indexes, dereferences and call:
    // a.b[i]^.c(args).
    ExprPtr parse_postfix() {
        ExprPtr result;
        if (at(Tok::kThis) || at(Tok::kSuper)) {
            result =
                std::make_unique<Expr>(at(Tok::kThis) ? ExprKind::kThis : ExprKind::kSuper, here());
            advance();
        } else {
            result = std::make_unique<Expr>(ExprKind::kName, here());
            result->text = expect_identifier("a name");
        }
        // Each step wraps what has been read so far, so the last access is the outermost node:
        // a.b[i]^.c is member c of the dereference of the index of member b of a. Every step
        // passes through finish, which limits the height of a long chain.
        for (;;) {
            if (at(Tok::kCaret)) {
                auto deref = std::make_unique<Expr>(ExprKind::kDeref, here());
                advance();
                deref->left = std::move(result);
                result = finish(std::move(deref));
            } else if (at(Tok::kDot)) {
                Position p = here();
                advance();
                if (at(Tok::kInteger) || at(Tok::kPartialAccess)) {  // w.3, w.%B1
                    auto part = std::make_unique<Expr>(ExprKind::kPartial, p);
                    // A number after the dot selects a bit and is treated as size X: w.3 gets text
                    // X and int_value 3. type_name keeps the part as it was written, "3" here and
                    // "%B1" for w.%B1.
                    part->text = at(Tok::kInteger) ? "X" : current().text;
                    part->int_value = current().int_value;
                    part->type_name = at(Tok::kInteger)
                                          ? std::to_string(part->int_value)
                                          : "%" + part->text + std::to_string(part->int_value);
                    part->left = std::move(result);
                    advance();
                    result = finish(std::move(part));
                    continue;
                }
                auto member = std::make_unique<Expr>(ExprKind::kMember, p);
                member->text = expect_identifier("a member name");
                member->left = std::move(result);
                result = finish(std::move(member));
            } else if (at(Tok::kLBracket)) {
                Position p = here();
                advance();
                auto index = std::make_unique<Expr>(ExprKind::kIndex, p);
                index->left = std::move(result);
                // a[i, j] is one node with two indexes, while a[i][j] makes two nodes, one inside
                // the other.
                do {
                    index->indexes.push_back(parse_expression());
                } while (accept(Tok::kComma));
                expect(Tok::kRBracket, "after the index");
                result = finish(std::move(index));
            } else if (at(Tok::kLParen)) {
                auto call = std::make_unique<Expr>(ExprKind::kCall, result->position);
                // The name is copied only when a plain name is called; for a.b(x) text stays as it
                // was, and the callee is found through `left`. The call's position is that of its
                // callee, not of the '('.
                if (result->kind == ExprKind::kName) call->text = result->text;
                call->left = std::move(result);
                advance();
                parse_arguments(call->args);
                expect(Tok::kRParen, "after the arguments");
                return finish(std::move(call));  // nothing follows a call
            } else {
                return result;
            }
        }
    }

    void parse_arguments(std::vector<Argument>& args) {
        // The caller consumes both parentheses. An argument is named when NAME ':=' or NAME '=>'
        // begins it and positional otherwise; the two kinds may be mixed as far as this parser
        // goes.
        if (at(Tok::kRParen)) return;
        do {
            Argument arg;
            arg.position = here();
            if (at(Tok::kIdentifier) &&
                (ahead(1).kind == Tok::kAssign || ahead(1).kind == Tok::kArrow)) {
                arg.name = current().text;
                arg.output = ahead(1).kind == Tok::kArrow;
                advance();
                advance();
                // In T1(IN := a, Q =>, ET => t) the Q is kept with its name and a null value, so
                // code that walks the arguments has to test the value. The `continue` goes to the
                // loop's condition, which takes the comma.
                if (arg.output && (at(Tok::kComma) || at(Tok::kRParen))) {
                    args.push_back(std::move(arg));  // an output left unconnected
                    continue;
                }
            } else if (at(Tok::kNot) && ahead(1).kind == Tok::kIdentifier &&
                       ahead(2).kind == Tok::kArrow) {
                error_here(Diag::kNegatedOutput);
                advance();
                continue;
            }
            arg.value = parse_expression();
            args.push_back(std::move(arg));
        } while (accept(Tok::kComma));
    }

    // Kept by reference and not changed here; the names returned by the parser are copies, so the
    // Unit does not depend on the tokens' texts after parsing.
    const std::vector<Token>& tokens_;
    Unit& unit_;
    Diagnostics& diagnostics_;
    bool library_;
    std::string list_name_;
    GlobalList* list_ = nullptr;  // the file's global list, once it has a section
    size_t pos_ = 0;
    // Levels held by the living DepthGuards, back to zero between top-level declarations.
    int depth_ = 0;
    int expression_nesting_ = 0;        // parse_expression calls under way
    bool expression_reported_ = false;  // too deep or too long, for the expression being parsed
    size_t last_error_token_ = 0;
    // Needed beside last_error_token_, which starts at 0: without it an error on the very first
    // token would pass for a repetition and be lost.
    bool reported_ = false;
};

}  // namespace

// Each call uses a fresh Parser and adds to what the unit already holds, so several token lists
// can be parsed into one Unit. Failure shows in the diagnostics alone.
void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool library,
           const std::string& list_name) {
    Parser(tokens, unit, diagnostics, library, list_name).run();
}

namespace {

// Whether `pragma` begins as `attribute 'NAME'`: `out` has what it holds, well formed or not.
bool read_attribute(const Pragma& pragma, Attribute& out) {
    // attribute 'NAME' [:= 'VALUE']
    const std::string& t = pragma.text;
    size_t i = 0;
    auto space = [&] {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n'))
            ++i;
    };
    // Moves `i` past the closing quote on success and leaves it in place on failure. There is no
    // escape: the next quote ends the text.
    auto quoted = [&](std::string& out) {
        if (i >= t.size() || t[i] != '\'') return false;
        size_t close = t.find('\'', i + 1);
        if (close == std::string::npos) return false;
        out = t.substr(i + 1, close - i - 1);
        i = close + 1;
        return true;
    };
    static const std::string kWord = "attribute";
    if (t.size() < kWord.size()) return false;
    for (size_t k = 0; k < kWord.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(t[k])) != kWord[k]) return false;
    }
    i = kWord.size();
    space();
    // From here on `out` is overwritten even if false follows, so callers may use it only after
    // true. attribute 'a' and attribute 'a' := 'b' are well formed; attribute 'a' := 5 and
    // attribute 'a' := 'b' c still return true with the name set, but with well_formed false, so
    // that a caller can report them.
    out = Attribute{pragma.position, "", "", false, false};
    if (!quoted(out.name)) return false;
    space();
    if (i == t.size()) {
        out.well_formed = true;
        return true;
    }
    if (t.compare(i, 2, ":=") != 0) return true;
    i += 2;
    space();
    if (!quoted(out.value)) return true;
    out.has_value = true;
    space();
    out.well_formed = i == t.size();
    return true;
}

// Compares without regard to case. The cast matters because std::tolower is undefined for negative
// values other than EOF, which a plain char above 127 may be.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(a[k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    }
    return true;
}

}  // namespace

// Strict form: a malformed attribute counts as none, and name and value are then left unchanged.
// An empty value may mean that none was given or that '' was written; the Attribute's has_value
// tells these apart.
bool pragma_attribute(const Pragma& pragma, std::string& name, std::string& value) {
    Attribute a;
    if (!read_attribute(pragma, a) || !a.well_formed) return false;
    name = a.name;
    value = a.value;
    return true;
}

// Returns the first attribute of that name, well formed or not, so the caller must check
// well_formed before relying on the value. When the result is false, `out` may hold an attribute
// of another name.
bool find_attribute(const std::vector<Pragma>& pragmas, const std::string& name, Attribute& out) {
    for (const Pragma& p : pragmas) {
        if (read_attribute(p, out) && same_name(out.name, name)) return true;
    }
    return false;
}

// The first attribute of the name decides: if that one is malformed the answer is false, even when
// a well-formed one of the same name follows.
bool has_attribute(const std::vector<Pragma>& pragmas, const std::string& name) {
    Attribute a;
    return find_attribute(pragmas, name, a) && a.well_formed;
}

}  // namespace stc
