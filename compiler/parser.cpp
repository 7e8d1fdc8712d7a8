#include "compiler/parser.h"

#include <algorithm>
#include <utility>

namespace stc {

namespace {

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
            return true;
        default:
            return false;
    }
}

bool is_top_level(Tok t) {
    switch (t) {
        case Tok::kProgram:
        case Tok::kFunction:
        case Tok::kFunctionBlock:
        case Tok::kType:
        case Tok::kConfiguration:
            return true;
        default:
            return false;
    }
}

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
constexpr int kLowestPrecedence = 1;
constexpr BinaryOperator kBinaryOperators[] = {
    {Tok::kOr, Op::kOr, 1},         {Tok::kXor, Op::kXor, 2},   {Tok::kAnd, Op::kAnd, 3},
    {Tok::kAmpersand, Op::kAnd, 3}, {Tok::kEq, Op::kEq, 4},     {Tok::kNe, Op::kNe, 4},
    {Tok::kLt, Op::kLt, 5},         {Tok::kLe, Op::kLe, 5},     {Tok::kGt, Op::kGt, 5},
    {Tok::kGe, Op::kGe, 5},         {Tok::kPlus, Op::kAdd, 6},  {Tok::kMinus, Op::kSub, 6},
    {Tok::kStar, Op::kMul, 7},      {Tok::kSlash, Op::kDiv, 7}, {Tok::kMod, Op::kMod, 7},
};

const BinaryOperator* binary_operator(Tok t) {
    for (const BinaryOperator& op : kBinaryOperators) {
        if (op.token == t) return &op;
    }
    return nullptr;
}

class Parser {
  public:
    Parser(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool library)
        : tokens_(tokens), unit_(unit), diagnostics_(diagnostics), library_(library) {}

    void run() {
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
                case Tok::kType:
                    parse_types();
                    break;
                case Tok::kConfiguration:
                    parse_configuration();
                    break;
                default:
                    error_found(Diag::kExpectedDeclaration);
                    advance();
                    while (!at(Tok::kEnd) && !is_top_level(kind()))
                        advance();
            }
        }
    }

  private:
    // ---- Token access -------------------------------------------------------------------------

    const Token& current() const { return tokens_[pos_]; }
    const Token& ahead(size_t n) const {
        size_t i = pos_ + n;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    Tok kind() const { return current().kind; }
    bool at(Tok t) const { return kind() == t; }
    Position here() const { return current().position; }
    void advance() {
        if (pos_ + 1 < tokens_.size()) ++pos_;
    }
    bool accept(Tok t) {
        if (!at(t)) return false;
        advance();
        return true;
    }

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
    static std::string describe(Tok t) {
        std::string name = token_name(t);
        return name[0] == '\'' || t == Tok::kIdentifier || t == Tok::kEnd ? name : "'" + name + "'";
    }

    // One error per token at most: a resynchronising parser would otherwise repeat itself.
    template <class... A>
    void error_at(Position at, Diag kind, const A&... args) {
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

    bool expect(Tok t, const char* context = nullptr) {
        if (accept(t)) return true;
        if (context != nullptr) {
            error_found(Diag::kExpectedTokenWhere, describe(t), context);
        } else {
            error_found(Diag::kExpectedToken, describe(t));
        }
        return false;
    }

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
        ProgressGuard(Parser& p, size_t before) : parser(p), start(before) {}
        ~ProgressGuard() {
            if (parser.pos_ == start) parser.advance();
        }
        Parser& parser;
        size_t start;
    };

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
        pou->kind = pou_kind;
        pou->library = library_;
        advance();
        pou->name = expect_identifier("a name");
        if (pou_kind == PouKind::kFunction && accept(Tok::kColon)) pou->result = parse_type_expr();
        while (is_section_start(kind()))
            pou->sections.push_back(parse_var_section());
        parse_statements(pou->body, false);
        if (!accept(end)) {
            error_found(Diag::kExpectedEndOrStatement, describe(end));
            // Skip to the POU's end, or to the next declaration when it is missing.
            while (!at(Tok::kEnd) && !at(end) && !is_top_level(kind()))
                advance();
            accept(end);
        }
        unit_.pous.push_back(std::move(pou));
    }

    VarSection parse_var_section() {
        VarSection section;
        section.position = here();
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
        for (;;) {
            if (accept(Tok::kConstant)) {
                section.constant = true;
            } else if (at(Tok::kRetain) || at(Tok::kNonRetain)) {
                if (section.retention != Retention::kDefault) {
                    error_here(Diag::kRetentionTwice);
                }
                section.retention = at(Tok::kRetain) ? Retention::kRetain : Retention::kNonRetain;
                advance();
            } else {
                break;
            }
        }
        while (!at(Tok::kEndVar) && !at(Tok::kEnd) && !is_section_start(kind()) &&
               !is_top_level(kind()) && !is_closer(kind()) && !is_statement_start(kind())) {
            size_t before = pos_;
            parse_var_decl(section.decls);
            if (pos_ == before) advance();
        }
        expect(Tok::kEndVar);
        return section;
    }

    void parse_var_decl(std::vector<VarDecl>& out) {
        VarDecl decl;
        decl.position = here();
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
        if (accept(Tok::kAssign)) decl.init = parse_initializer();
        if (!expect(Tok::kSemicolon, "after the declaration")) {
            sync_declaration();
            return;
        }
        decl.comment = tokens_[pos_ - 1].text;  // the ';' holds the comment after it
        out.push_back(std::move(decl));
    }

    void sync_declaration() {
        while (!at(Tok::kEnd) && !at(Tok::kSemicolon) && !at(Tok::kEndVar) &&
               !at(Tok::kEndStruct) && !at(Tok::kEndType) && !is_top_level(kind()))
            advance();
        accept(Tok::kSemicolon);
    }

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
            do {
                Range range;
                range.low = parse_expression();
                expect(Tok::kRange, "between the bounds of an array");
                range.high = parse_expression();
                type_expr->ranges.push_back(std::move(range));
            } while (accept(Tok::kComma));
            expect(Tok::kRBracket, "after the array's bounds");
            expect(Tok::kOf, "after the array's bounds");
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
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kEnum, at_pos);
            advance();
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
        if (at(Tok::kIdentifier)) {
            std::string name = current().text;
            advance();
            if (name == "STRING" && (at(Tok::kLBracket) || at(Tok::kLParen))) {
                auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kString, at_pos);
                Tok close = at(Tok::kLBracket) ? Tok::kRBracket : Tok::kRParen;
                advance();
                type_expr->length = parse_expression();
                expect(close, "after the string's length");
                return type_expr;
            }
            if (at(Tok::kLParen)) {
                error_here(Diag::kSubrangeType);
                while (!at(Tok::kRParen) && !at(Tok::kSemicolon) && !at(Tok::kEnd))
                    advance();
                accept(Tok::kRParen);
            }
            auto type_expr = std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
            type_expr->name = std::move(name);
            return type_expr;
        }
        error_found(Diag::kExpectedType);
        return std::make_unique<TypeExpr>(TypeExpr::kNamed, at_pos);
    }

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
        advance();  // TYPE
        while (!at(Tok::kEndType) && !at(Tok::kEnd) && !is_top_level(kind())) {
            size_t before = pos_;
            ProgressGuard progress(*this, before);
            auto decl = std::make_unique<TypeDecl>();
            decl->position = here();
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
            if (!expect(Tok::kSemicolon, "after the type declaration")) sync_declaration();
            unit_.types.push_back(std::move(decl));
        }
        expect(Tok::kEndType);
    }

    // ---- Configuration ------------------------------------------------------------------------

    void parse_configuration() {
        auto config = std::make_unique<ConfigDecl>();
        config->position = here();
        advance();
        config->name = expect_identifier("a configuration name");
        while (!at(Tok::kEndConfiguration) && !at(Tok::kEnd) && !diagnostics_.full()) {
            if (at(Tok::kVarGlobal)) {
                config->globals.push_back(parse_var_section());
            } else if (at(Tok::kResource)) {
                config->resources.push_back(parse_resource());
            } else if (is_top_level(kind()) && !at(Tok::kProgram)) {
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
        if (expect(Tok::kOn, "after the resource name")) expect_identifier("a processor name");
        while (!at(Tok::kEndResource) && !at(Tok::kEnd) && !at(Tok::kEndConfiguration) &&
               !diagnostics_.full()) {
            if (at(Tok::kVarGlobal)) {
                resource.globals.push_back(parse_var_section());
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
            case Tok::kIdentifier: {
                Tok next = ahead(1).kind;
                return next == Tok::kColon || next == Tok::kComma || next == Tok::kRange ||
                       next == Tok::kHash;
            }
            default:
                return false;
        }
    }

    void parse_statements(Body& body, bool in_case) {
        while (!is_closer(kind()) && !is_top_level(kind()) && !is_section_start(kind()) &&
               !diagnostics_.full()) {
            if (in_case && looks_like_case_label()) return;
            size_t before = pos_;
            StmtPtr statement = parse_statement();
            if (statement) body.push_back(std::move(statement));
            if (pos_ == before) advance();  // always make progress
        }
    }

    void sync_statement() {
        while (!at(Tok::kEnd) && !at(Tok::kSemicolon) && !is_closer(kind()) &&
               !is_statement_start(kind()) && !is_top_level(kind()) && !is_section_start(kind()))
            advance();
        accept(Tok::kSemicolon);
    }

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
                end_statement("END_WHILE");
                return s;
            }
            case Tok::kRepeat: {
                auto s = std::make_unique<RepeatStmt>(at_pos);
                advance();
                parse_statements(s->body, false);
                if (expect(Tok::kUntil)) s->condition = parse_expression();
                expect(Tok::kEndRepeat);
                end_statement("END_REPEAT");
                return s;
            }
            case Tok::kExit:
            case Tok::kContinue:
            case Tok::kReturn: {
                StmtKind k = at(Tok::kExit)       ? StmtKind::kExit
                             : at(Tok::kContinue) ? StmtKind::kContinue
                                                  : StmtKind::kReturn;
                const char* word = token_name(kind());
                advance();
                end_statement(word);
                return std::make_unique<Stmt>(k, at_pos);
            }
            case Tok::kIdentifier:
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

    StmtPtr parse_assignment_or_call() {
        Position at_pos = here();
        ExprPtr target = parse_postfix();
        if (accept(Tok::kAssign)) {
            auto s = std::make_unique<AssignStmt>(at_pos);
            s->target = std::move(target);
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
        end_statement("END_IF");
        return s;
    }

    StmtPtr parse_case() {
        auto s = std::make_unique<CaseStmt>(here());
        advance();
        s->selector = parse_expression();
        expect(Tok::kOf, "after the CASE selector");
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
        end_statement("END_CASE");
        return s;
    }

    StmtPtr parse_for() {
        auto s = std::make_unique<ForStmt>(here());
        advance();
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
        end_statement("END_FOR");
        return s;
    }

    // ---- Expressions --------------------------------------------------------------------------

    ExprPtr error_expr() {
        auto e = std::make_unique<Expr>(ExprKind::kInteger, here());
        e->untyped = true;
        return e;
    }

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
            case Tok::kString: {
                auto e = std::make_unique<Expr>(ExprKind::kString, at_pos);
                e->text = t.text;
                advance();
                return e;
            }
            case Tok::kTime:
            case Tok::kDate:
            case Tok::kTimeOfDay:
            case Tok::kDateTime: {
                auto e = std::make_unique<Expr>(ExprKind::kTime, at_pos);
                e->time_kind = t.kind;
                e->time_value = t.time_value;
                advance();
                return e;
            }
            case Tok::kLParen: {
                advance();
                ExprPtr inner = parse_expression();
                expect(Tok::kRParen, "to close the parenthesis");
                return inner;
            }
            case Tok::kIdentifier:
                if (ahead(1).kind == Tok::kHash) return parse_typed_literal();
                return parse_postfix();
            case Tok::kAnd:
            case Tok::kOr:
            case Tok::kXor:
            case Tok::kMod:
                // The operators' function forms: AND(a, b, c), MOD(a, b).
                if (ahead(1).kind == Tok::kLParen) {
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
                e = std::make_unique<Expr>(ExprKind::kString, at_pos);
                e->text = t.text;
                break;
            case Tok::kIdentifier:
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
        if (negative) e->op = Op::kNeg;
        advance();
        return e;
    }

    // A name with its member accesses, indexes and call: a.b[i].c(args).
    ExprPtr parse_postfix() {
        auto e = std::make_unique<Expr>(ExprKind::kName, here());
        e->text = expect_identifier("a name");
        ExprPtr result = std::move(e);
        for (;;) {
            if (at(Tok::kDot)) {
                Position p = here();
                advance();
                auto member = std::make_unique<Expr>(ExprKind::kMember, p);
                member->text = expect_identifier("a member name");
                member->left = std::move(result);
                result = finish(std::move(member));
            } else if (at(Tok::kLBracket)) {
                Position p = here();
                advance();
                auto index = std::make_unique<Expr>(ExprKind::kIndex, p);
                index->left = std::move(result);
                do {
                    index->indexes.push_back(parse_expression());
                } while (accept(Tok::kComma));
                expect(Tok::kRBracket, "after the index");
                result = finish(std::move(index));
            } else if (at(Tok::kLParen)) {
                auto call = std::make_unique<Expr>(ExprKind::kCall, result->position);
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

    const std::vector<Token>& tokens_;
    Unit& unit_;
    Diagnostics& diagnostics_;
    bool library_;
    size_t pos_ = 0;
    int depth_ = 0;
    int expression_nesting_ = 0;        // parse_expression calls under way
    bool expression_reported_ = false;  // too deep or too long, for the expression being parsed
    size_t last_error_token_ = 0;
    bool reported_ = false;
};

}  // namespace

void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool library) {
    Parser(tokens, unit, diagnostics, library).run();
}

}  // namespace stc
