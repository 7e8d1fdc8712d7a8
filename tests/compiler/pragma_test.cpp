// Pragmas in the syntax tree: each goes with the declaration after it, for whoever reads them
// (qualified_only here, the test runner's attributes); attributes are read by pragma_attribute.
#include <gtest/gtest.h>

#include "compiler/lexer.h"
#include "compiler/parser.h"

namespace {

// Runs the lexer and the parser only, no checking, so the snippets need not be complete programs.
// The sources and diagnostics end with this function, so what a test reads from the returned unit
// must not refer into them.
stc::Unit parse_text(const std::string& text) {
    stc::Sources sources;
    stc::Diagnostics diagnostics(sources);
    uint32_t file = sources.add("t.st", text);
    stc::Unit unit;
    stc::parse(stc::lex(sources, file, diagnostics), unit, diagnostics, false, "T");
    // EXPECT, as an ASSERT cannot be used in a function that returns a value; a snippet with a
    // syntax error fails here and its unit is still returned.
    EXPECT_EQ(diagnostics.text(), "");
    return unit;
}

std::vector<std::string> texts(const std::vector<stc::Pragma>& pragmas) {
    std::vector<std::string> out;
    for (const stc::Pragma& p : pragmas)
        out.push_back(p.text);
    return out;
}

TEST(Pragmas, GoWithTheDeclarationAfterThem) {
    stc::Unit unit = parse_text(R"({attribute 'test'}
FUNCTION_BLOCK TEST_ADD
{ attribute 'hide' }
VAR
    {attribute 'name' := 'x'} X : INT;
    Y : INT; { in a body: ignored }
END_VAR
  X := 1; {nor here}
END_FUNCTION_BLOCK
{attribute 'qualified_only'}
VAR_GLOBAL G : INT; END_VAR
{attribute 'a'} TYPE {attribute 'b'} E : (A, B); F : INT; END_TYPE
{attribute 'c'}
CONFIGURATION C END_CONFIGURATION
)");
    ASSERT_EQ(unit.pous.size(), 1u);
    const stc::PouDecl& pou = *unit.pous[0];
    EXPECT_EQ(texts(pou.pragmas), std::vector<std::string>{"attribute 'test'"});
    ASSERT_EQ(pou.sections.size(), 1u);
    EXPECT_EQ(texts(pou.sections[0].pragmas), std::vector<std::string>{"attribute 'hide'"});
    ASSERT_EQ(pou.sections[0].decls.size(), 2u);
    EXPECT_EQ(texts(pou.sections[0].decls[0].pragmas),
              std::vector<std::string>{"attribute 'name' := 'x'"});
    EXPECT_TRUE(pou.sections[0].decls[1].pragmas.empty());
    ASSERT_EQ(unit.global_lists.size(), 1u);
    // The list has no name in the text; it gets the "T" that parse_text hands to the parser.
    EXPECT_EQ(unit.global_lists[0]->name, "T");
    EXPECT_TRUE(stc::has_attribute(unit.global_lists[0]->sections[0].pragmas, "QUALIFIED_ONLY"));
    ASSERT_EQ(unit.types.size(), 2u);
    // One before TYPE and one before the first name both go to E, in the order written; F, the
    // second type of the same block, gets neither.
    EXPECT_EQ(texts(unit.types[0]->pragmas),
              (std::vector<std::string>{"attribute 'a'", "attribute 'b'"}));
    EXPECT_TRUE(unit.types[1]->pragmas.empty());
    ASSERT_EQ(unit.configs.size(), 1u);
    EXPECT_EQ(texts(unit.configs[0]->pragmas), std::vector<std::string>{"attribute 'c'"});
}

TEST(Pragmas, Attributes) {
    struct Case {
        std::string text;
        bool attribute;
        std::string name, value;
    };
    const std::vector<Case> cases = {
        {"attribute 'test'", true, "test", ""},
        {"ATTRIBUTE  'qualified_only'", true, "qualified_only", ""},
        {"attribute 'name' := 'GVL'", true, "name", "GVL"},
        {"attribute 'name':='a b'", true, "name", "a b"},
        {"attribute test", false, "", ""},
        {"attribute 'name' :=", false, "", ""},
        {"attribute 'a' 'b'", false, "", ""},
        {"warning 'text'", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string name, value;
        EXPECT_EQ(stc::pragma_attribute(stc::Pragma{{}, c.text}, name, value), c.attribute);
        if (c.attribute) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(value, c.value);
        }
    }
}

// A test's attributes are found by name, also when they go on wrongly (which the checker reports),
// so that a malformed time limit is told, not ignored.
TEST(Pragmas, AttributesFoundByName) {
    std::vector<stc::Pragma> pragmas = {{{}, "warning 'x'"},
                                        {{}, "attribute 'Test'"},
                                        {{}, "attribute 'time_limit' := T#1m"},
                                        {{}, "attribute 'name' := 'GVL'"}};
    // One Attribute serves all the lookups, so each successful one must set its fields anew:
    // well_formed goes from true to false and back.
    stc::Attribute a;
    ASSERT_TRUE(stc::find_attribute(pragmas, "test", a));
    EXPECT_TRUE(a.well_formed);
    EXPECT_FALSE(a.has_value);
    ASSERT_TRUE(stc::find_attribute(pragmas, "TIME_LIMIT", a));
    // T#1m is not in quotes, which makes the attribute malformed. find_attribute still returns
    // true for it, while has_attribute says false; a caller that must report bad attributes needs
    // the former.
    EXPECT_FALSE(a.well_formed);
    EXPECT_FALSE(stc::has_attribute(pragmas, "time_limit"));
    ASSERT_TRUE(stc::find_attribute(pragmas, "name", a));
    EXPECT_TRUE(a.well_formed && a.has_value);
    EXPECT_EQ(a.value, "GVL");
    EXPECT_FALSE(stc::find_attribute(pragmas, "warning", a));
    EXPECT_FALSE(stc::find_attribute(pragmas, "qualified_only", a));
}

}  // namespace
