// What the compiler's variable list says of a variable beyond its path and type: the comment
// written after its declaration and an enumeration's names with their values, for every entry the
// declaration holds (variables/variable_list_format.h).
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"

namespace {

// The list's lines after its header.
std::string list_of(const std::string& source) {
    // Compiled with the default options. A source without a configuration gets the default one,
    // hence the paths under RES0.INSTANCE0 in most tests here.
    stc::Result result = stc::compile({{"t.st", source}});
    // EXPECT lets the function go on to its return after a failure, and the diagnostics tell why
    // the snippet did not compile.
    EXPECT_TRUE(result.ok) << result.diagnostics;
    size_t header_end = result.output.vars.find('\n');
    // The header is one line. Were there no line break at all, npos + 1 would wrap to 0 and the
    // whole text be returned, so a failed compilation shows as a mismatch, not as an exception.
    return result.output.vars.substr(header_end + 1);
}

// Fields are separated by tabs: number, path, type code, type name, then the optional ones. A
// comment alone follows three tabs because the fields before it stay empty but keep their place,
// the enumeration's being the one just before; empty fields at the end of a line are left out with
// their tabs.
TEST(VariableList, TheCommentAfterADeclarationIsKept) {
    struct Case {
        const char* what;
        const char* declarations;
        const char* lines;
    };
    // Since tabs and line breaks separate the list's fields and entries, a comment's own must not
    // reach it: "spread", a line break, a tab and "over" become "spread over". A control character
    // between blanks joins them into the same single space, and an empty comment (**) counts as
    // none.
    const Case cases[] = {
        {"each form", "A : INT; (* set point, rpm *)\nB : INT; // rpm\nC : INT; /* limit */\n",
         "0\tRES0.INSTANCE0.A\t3\tINT\t\t\tset point, rpm\n"
         "1\tRES0.INSTANCE0.B\t3\tINT\t\t\trpm\n"
         "2\tRES0.INSTANCE0.C\t3\tINT\t\t\tlimit\n"},
        {"several on the line, over lines, blanks and tabs made one space",
         "A : INT; (* first *) // second\nB : INT; (*  spread\n\t over  lines *)\n",
         "0\tRES0.INSTANCE0.A\t3\tINT\t\t\tfirst second\n"
         "1\tRES0.INSTANCE0.B\t3\tINT\t\t\tspread over lines\n"},
        {"only after the ';' on its line",
         "(* before *) A : INT;\n(* the next line *)\nB : INT (* inside *);\nC : INT; (**)\n",
         "0\tRES0.INSTANCE0.A\t3\tINT\n1\tRES0.INSTANCE0.B\t3\tINT\n"
         "2\tRES0.INSTANCE0.C\t3\tINT\n"},
        {"every name of the declaration, every element of an array",
         "A, B : BOOL; (* both *)\nR : ARRAY[1..2] OF INT; (* each *)\n",
         "0\tRES0.INSTANCE0.A\t15\tBOOL\t\t\tboth\n1\tRES0.INSTANCE0.B\t15\tBOOL\t\t\tboth\n"
         "2\tRES0.INSTANCE0.R[1]\t3\tINT\t\t\teach\n3\tRES0.INSTANCE0.R[2]\t3\tINT\t\t\teach\n"},
        {"pragmas before and after a declaration",
         "{attribute 'x'} A : INT; {attribute 'y'} (* a *)\n"
         "B : INT; // b {not a pragma}\n",
         "0\tRES0.INSTANCE0.A\t3\tINT\t\t\ta\n1\tRES0.INSTANCE0.B\t3\tINT\t\t\tb {not a pragma}\n"},
        {"bytes as written, control characters made spaces", "A : INT; (* caf\xC3\xA9 \x01 ok *)\n",
         "0\tRES0.INSTANCE0.A\t3\tINT\t\t\tcaf\xC3\xA9 ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // END_VAR is appended directly, so the declarations must end with a line break: after a //
        // comment without one, END_VAR would become part of the comment.
        EXPECT_EQ(
            list_of(std::string("PROGRAM P\nVAR\n") + c.declarations + "END_VAR\nEND_PROGRAM"),
            c.lines);
    }
}

// A member's comment is its own declaration's: the innermost declaration that has one.
TEST(VariableList, MembersTakeTheirOwnDeclarationsComments) {
    EXPECT_EQ(list_of("TYPE PT : STRUCT X : REAL; (* across *) Y : REAL; END_STRUCT; END_TYPE\n"
                      "FUNCTION_BLOCK MOTOR VAR_INPUT SPEED : REAL; (* rpm *) END_VAR\n"
                      "END_FUNCTION_BLOCK\n"
                      "PROGRAM P VAR\nM : MOTOR; (* main motor *)\nPOS : PT;\nEND_VAR\n"
                      "END_PROGRAM\n"
                      "CONFIGURATION C VAR_GLOBAL G : INT; (* a global *) END_VAR\n"
                      "RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM I WITH T : P;\n"
                      "END_RESOURCE END_CONFIGURATION"),
              "0\tC.G\t3\tINT\t\t\ta global\n"
              "1\tR.I.M.EN\t15\tBOOL\n2\tR.I.M.ENO\t15\tBOOL\n"
              "3\tR.I.M.SPEED\t8\tREAL\t\t\trpm\n"
              "4\tR.I.POS.X\t8\tREAL\t\t\tacross\n5\tR.I.POS.Y\t8\tREAL\n");
}

TEST(VariableList, AnEnumerationsNamesAndValues) {
    // DRAINING has no value of its own and follows FILLING: 5 + 1 = 6. STEP2 is listed under
    // E_STEP, the name of the enumeration it stands for, and array elements and structure members
    // carry the names too. The type's initial value, FILLING, does not show in the list.
    EXPECT_EQ(list_of("TYPE E_STEP : (IDLE, FILLING := 5, DRAINING) := FILLING; END_TYPE\n"
                      "TYPE STEP2 : E_STEP; END_TYPE\n"
                      "TYPE HOLDER : STRUCT S : E_STEP; END_STRUCT; END_TYPE\n"
                      "PROGRAM P VAR\nA : E_STEP; (* the step *)\nB : STEP2;\n"
                      "C : ARRAY[0..1] OF E_STEP;\nD : HOLDER;\nEND_VAR\nEND_PROGRAM"),
              "0\tRES0.INSTANCE0.A\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5,DRAINING=6)\tthe step\n"
              "1\tRES0.INSTANCE0.B\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5,DRAINING=6)\n"
              "2\tRES0.INSTANCE0.C[0]\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5,DRAINING=6)\n"
              "3\tRES0.INSTANCE0.C[1]\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5,DRAINING=6)\n"
              "4\tRES0.INSTANCE0.D.S\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5,DRAINING=6)\n");
    // An enumeration with a base type (both forms) is listed with its base's code, its values as
    // declared; a value set by its dotted name is that value.
    EXPECT_EQ(list_of("TYPE C : UINT (RED := 1, GREEN := 2) := GREEN; END_TYPE\n"
                      "TYPE D : (LOW := -3, HIGH := 40000) DINT := LOW; END_TYPE\n"
                      "PROGRAM P VAR\nA : C := C.RED; (* colour *)\nB : D;\nEND_VAR\n"
                      "IF A = C.GREEN THEN A := C#RED; END_IF\nEND_PROGRAM"),
              "0\tRES0.INSTANCE0.A\t7\tUINT\t\tC(RED=1,GREEN=2)\tcolour\n"
              "1\tRES0.INSTANCE0.B\t0\tDINT\t\tD(LOW=-3,HIGH=40000)\n");
    // The module's own list carries the same: each text and enumeration once.
    stc::Result result =
        stc::compile({{"t.st",
                       "TYPE E : (A, B); END_TYPE\nPROGRAM P VAR X : E; (* x *) Y : E; (* x *) "
                       "END_VAR\nEND_PROGRAM"}});
    // ASSERT, since the searches below would say nothing about a program that did not compile.
    ASSERT_TRUE(result.ok) << result.diagnostics;
    const std::string& cpp = result.output.cpp;
    // These searches match the generated text exactly, names, spacing and line breaks included, so
    // a change of the generator's layout has to be made here as well. The 2u is the number of
    // names, A and B.
    EXPECT_NE(cpp.find("constexpr quenbar_enumeration enumeration_0 = {\"E\", 2u, "
                       "enumeration_0_values};"),
              std::string::npos)
        << cpp;
    // X and Y share the type E, so a second table would mean that it was written once per
    // variable.
    EXPECT_EQ(cpp.find("enumeration_1"), std::string::npos);
    // Both records point to the same text and the same enumeration and differ only in their entry
    // number; the nullptr is the address, as neither variable is located.
    EXPECT_NE(cpp.find("{0u, nullptr, detail_text_0, &enumeration_0},\n"
                       "    {1u, nullptr, detail_text_0, &enumeration_0},"),
              std::string::npos)
        << cpp;
    // The module must hand out its details along with the paths, or a host could not reach the
    // records above.
    EXPECT_NE(cpp.find("PLC_DEFINE_VARIABLE_LIST_WITH_DETAILS(plc::variable_list, "
                       "plc::variable_details)"),
              std::string::npos);
}

}  // namespace
