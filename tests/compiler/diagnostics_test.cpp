// What the compiler reports, area by area: a snippet of one file t.st and every diagnostic it
// gives, as printed. Where the parser recovers, one run reports several errors.
#include <gtest/gtest.h>

#include <set>

#include "compiler/compiler.h"

namespace {

struct Case {
    const char* what;
    std::string source;
    std::string diagnostics;
};

stc::Result diagnose(const std::string& source) {
    stc::Result result = stc::compile({{"t.st", source}}, true);
    EXPECT_EQ(result.ok, result.diagnostics.empty());
    return result;
}

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diagnose(c.source).diagnostics, c.diagnostics) << c.source;
    }
}

#define P "PROGRAM P\n"  // line 1; the snippets' own lines start at line 2

const std::string kLongString =
    P "VAR s : STRING; END_VAR\ns := '" + std::string(127, 'x') + "';\nEND_PROGRAM";

const std::vector<Case>& lexer_cases() {
    static const std::vector<Case> cases = {
        {"unclosed comment", "PROGRAM P (* never closed",
         "t.st:1:11: error: comment not closed: '(*' without '*)'\n"
         "t.st:1:26: error: expected 'END_PROGRAM' or a statement, found end of file\n"},
        {"unclosed string", P "VAR s : STRING; END_VAR\ns := 'abc;\nEND_PROGRAM",
         "t.st:3:6: error: string literal not closed\n"
         "t.st:4:1: error: expected ';' after the assignment, found 'END_PROGRAM'\n"},
        {"bad escape", P "VAR s : STRING; END_VAR\ns := '$Q';\nEND_PROGRAM",
         "t.st:3:7: error: unknown escape in string literal: '$' is followed by $, ', L, N, P, "
         "R, T or two hexadecimal digits\n"},
        {"digits beyond the base", P "VAR x : INT; END_VAR\nx := 16#1G;\nx := 2#102;\nEND_PROGRAM",
         "t.st:3:6: error: malformed integer literal\n"
         "t.st:4:6: error: malformed integer literal\n"},
        {"a base that is none", P "VAR x : INT; END_VAR\nx := 3#12;\nEND_PROGRAM",
         "t.st:3:6: error: the base of an integer literal is 2, 8 or 16\n"},
        {"too large for 64 bits",
         P "VAR x : LINT; END_VAR\nx := 18446744073709551616;\nEND_PROGRAM",
         "t.st:3:6: error: integer literal too large for 64 bits\n"},
        {"time units out of order and unknown",
         P "VAR t : TIME; END_VAR\nt := T#1s1h;\nt := T#5x;\nEND_PROGRAM",
         "t.st:3:6: error: malformed literal 'T#1s1h'\n"
         "t.st:4:6: error: malformed literal 'T#5x'\n"},
        {"no such date", P "VAR d : DATE; END_VAR\nd := D#2023-02-29;\nEND_PROGRAM",
         "t.st:3:6: error: malformed literal 'D#2023-02-29'\n"},
        {"times and dates past the range",
         P "VAR t : TIME; d : DATE; x : DT; END_VAR\nt := T#24856d;\nt := T#-24855d3h14m8s;\n"
           "t := T#24855d3h14m7s;\nt := T#-24855d3h14m7s;\nd := D#2038-01-20;\n"
           "d := D#1901-12-14;\nx := DT#1901-12-13-20:45:52;\nx := DT#2038-01-19-03:14:07;\n"
           "END_PROGRAM",
         "t.st:3:6: error: literal 'T#24856d' out of range: a TIME lies within 2^31 - 1 seconds "
         "either side of 0 (T#24855d3h14m7s)\n"
         "t.st:4:6: error: literal 'T#-24855d3h14m8s' out of range: a TIME lies within 2^31 - 1 "
         "seconds either side of 0 (T#24855d3h14m7s)\n"
         "t.st:7:6: error: literal 'D#2038-01-20' out of range: dates and times lie from "
         "1901-12-13-20:45:53 to 2038-01-19-03:14:07 (2^31 - 1 seconds either side of 1970)\n"
         "t.st:9:6: error: literal 'DT#1901-12-13-20:45:52' out of range: dates and times lie from "
         "1901-12-13-20:45:53 to 2038-01-19-03:14:07 (2^31 - 1 seconds either side of 1970)\n"},
        {"a fraction only in the last number",
         P "VAR t : TIME; END_VAR\nt := T#1.5d2h;\nt := T#1.5h;\nt := T#1d_2.5h;\nEND_PROGRAM",
         "t.st:3:6: error: malformed literal 'T#1.5d2h'\n"},
        {"a byte order mark first",
         "\xEF\xBB\xBF"
         "PROGRAM P ? END_PROGRAM",
         "t.st:1:11: error: unexpected character '?'\n"},
        {"a byte order mark further on",
         P "\xEF\xBB\xBF"
           "END_PROGRAM",
         "t.st:2:1: error: unexpected byte 0xEF\nt.st:2:2: error: unexpected byte 0xBB\n"
         "t.st:2:3: error: unexpected byte 0xBF\n"},
        {"two underscores", P "VAR x__y : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: identifier 'X__Y' has two underscores in a row\n"},
        {"stray character", P "VAR x : INT; END_VAR\nx := 1 ? 2;\nEND_PROGRAM",
         "t.st:3:8: error: unexpected character '?'\n"
         "t.st:3:10: error: expected ';' after the assignment, found integer literal\n"},
        {"an unclosed block comment", "PROGRAM P /* never closed",
         "t.st:1:11: error: comment not closed: '/*' without '*/'\n"
         "t.st:1:26: error: expected 'END_PROGRAM' or a statement, found end of file\n"},
        {"an unclosed pragma", "PROGRAM P { never closed",
         "t.st:1:11: error: pragma not closed: '{' without '}'\n"
         "t.st:1:25: error: expected 'END_PROGRAM' or a statement, found end of file\n"},
        {"an identifier ending with an underscore", P "VAR x_ : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: identifier 'X_' ends with an underscore\n"},
        {"an underscore alone", P "VAR _ : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: '_' alone is not an identifier\n"},
        {"a name of 128 characters",
         P "VAR " + std::string(128, 'A') + " : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: identifier longer than 127 characters\n"},
        {"underscores not between digits",
         P "VAR x : DINT; END_VAR\nx := 1__0;\nx := 10_;\nEND_PROGRAM",
         "t.st:3:6: error: malformed number: '_' only between digits\n"
         "t.st:4:6: error: malformed number: '_' only between digits\n"},
        {"a letter after a number", P "VAR x : DINT; END_VAR\nx := 12abc;\nEND_PROGRAM",
         "t.st:3:8: error: unexpected letter after a number\n"},
        {"a real beyond LREAL", P "VAR r : LREAL; END_VAR\nr := 1.0E999;\nEND_PROGRAM",
         "t.st:3:6: error: real literal out of range\n"},
        {"a WSTRING literal", P "VAR s : STRING; END_VAR\ns := \"wide\";\nEND_PROGRAM",
         "t.st:3:6: error: WSTRING literals (\"...\") are not supported\n"
         "t.st:3:12: error: expected an expression, found ';'\n"},
        {"a control byte",
         P "VAR x : INT; END_VAR\nx := 1 \x7f"
           ";\nEND_PROGRAM",
         "t.st:3:8: error: unexpected byte 0x7F\n"},
    };
    return cases;
}

TEST(Diagnostics, Lexer) {
    check(lexer_cases());
}

const std::vector<Case>& parser_recovers_cases() {
    static const std::vector<Case> cases = {
        {"two missing semicolons", P "VAR x : INT END_VAR\nx := 1\nEND_PROGRAM",
         "t.st:2:13: error: expected ';' after the declaration, found 'END_VAR'\n"
         "t.st:4:1: error: expected ';' after the assignment, found 'END_PROGRAM'\n"},
        {"errors in successive statements",
         P "VAR x : INT; END_VAR\nx := 1 +;\nx := ;\nx := 2;\nEND_PROGRAM",
         "t.st:3:9: error: expected an expression, found ';'\n"
         "t.st:4:6: error: expected an expression, found ';'\n"},
        {"unbalanced parenthesis", P "VAR x : INT; END_VAR\nx := (((1);\nEND_PROGRAM",
         "t.st:3:11: error: expected ')' to close the parenthesis, found ';'\n"},
        {"a missing END_IF, then a good POU",
         P "VAR x : INT; END_VAR\nIF x = 1 THEN x := 2;\nEND_PROGRAM\nPROGRAM Q\nEND_PROGRAM",
         "t.st:4:1: error: expected 'END_IF', found 'END_PROGRAM'\n"},
        {"a statement outside a POU", "x := 1;",
         "t.st:1:1: error: expected PROGRAM, FUNCTION_BLOCK, FUNCTION, TYPE or CONFIGURATION, "
         "found 'X'\n"},
        {"no expression", P "VAR x : INT; END_VAR\nx := END_IF;\nEND_PROGRAM",
         "t.st:3:6: error: expected an expression, found 'END_IF'\n"},
        {"nesting too deep",
         P "VAR x : INT; END_VAR\nx := "
           "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "((((((((((((((((((((((((((((((((((((((1;\nEND_PROGRAM",
         "t.st:3:72: error: expression nested too deeply\n"},
        {"a POU without a name", "PROGRAM 5 END_PROGRAM\n" P "END_PROGRAM",
         "t.st:1:9: error: expected a name, found integer literal\n"},
        {"no variable name", P "VAR 5 : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: expected a variable name, found integer literal\n"},
        {"no type", P "VAR x : 5; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: expected a type, found integer literal\n"},
        {"no type name", "TYPE 5 : INT; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:6: error: expected a type name, found integer literal\n"},
        {"a task outside a resource",
         P "END_PROGRAM\nCONFIGURATION C TASK T(INTERVAL := T#10ms); END_CONFIGURATION",
         "t.st:3:17: error: expected VAR_GLOBAL, RESOURCE or END_CONFIGURATION, found 'TASK'\n"},
        {"a statement in a resource",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC x := 1; END_RESOURCE END_CONFIGURATION",
         "t.st:3:35: error: expected VAR_GLOBAL, TASK, PROGRAM or END_RESOURCE, found 'X'\n"},
        {"no statement", P "THEN\nEND_PROGRAM",
         "t.st:2:1: error: expected a statement, found 'THEN'\n"},
        {"a name alone", P "VAR x : INT; END_VAR\nx;\nEND_PROGRAM",
         "t.st:3:2: error: expected ':=' or a call, found ';'\n"},
        {"no case label", P "VAR x : INT; END_VAR\nCASE x OF x := 1; END_CASE;\nEND_PROGRAM",
         "t.st:3:11: error: expected a case label, found 'X'\n"},
        {"no literal after the type", P "VAR x : INT; END_VAR\nx := INT#(1);\nEND_PROGRAM",
         "t.st:3:10: error: expected a literal after 'INT#', found '('\n"},
        {"RETAIN and NON_RETAIN", P "VAR RETAIN NON_RETAIN x : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:12: error: RETAIN or NON_RETAIN given twice\n"},
        {"a subrange", P "VAR x : INT(0..10); END_VAR\nEND_PROGRAM",
         "t.st:2:12: error: subrange types are not supported\n"},
        {"connections of an instance",
         P "VAR_INPUT X : INT; END_VAR\nEND_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC TASK "
           "T(INTERVAL := T#10ms);\nPROGRAM I WITH T : P(X := 1); END_RESOURCE END_CONFIGURATION",
         "t.st:5:21: error: connections of program instances to variables are not supported\n"},
        {"a negated output",
         P "VAR t : TON; b : BOOL; END_VAR\nt(IN := TRUE, NOT Q => b);\nEND_PROGRAM",
         "t.st:3:15: error: negated outputs (NOT Q => x) are not supported\n"
         "t.st:3:19: error: expected ')' after the arguments, found 'Q'\n"},
        {"a sign before TRUE", P "VAR b : BOOL; END_VAR\nb := BOOL#-TRUE;\nEND_PROGRAM",
         "t.st:3:6: error: a sign belongs only to numbers\n"},
    };
    return cases;
}

TEST(Diagnostics, ParserRecovers) {
    check(parser_recovers_cases());
}

const std::vector<Case>& names_and_types_cases() {
    static const std::vector<Case> cases = {
        {"unknown variable", P "VAR x : INT; END_VAR\ny := 1;\nEND_PROGRAM",
         "t.st:3:1: error: unknown name 'Y'\n"},
        {"unknown type", P "VAR x : FOO; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: unknown type 'FOO'\n"},
        {"declared twice", P "VAR x : INT; x : BOOL; END_VAR\nEND_PROGRAM",
         "t.st:2:14: error: 'X' is declared twice\nt.st:2:5: note: first declared here\n"},
        {"BOOL into INT", P "VAR x : INT; END_VAR\nx := TRUE;\nEND_PROGRAM",
         "t.st:3:6: error: cannot use BOOL as INT to assign (convert it with BOOL_TO_INT)\n"},
        {"narrowing", P "VAR x : INT; d : DINT; END_VAR\nx := d;\nEND_PROGRAM",
         "t.st:3:6: error: cannot use DINT as INT to assign (convert it with DINT_TO_INT)\n"},
        {"a constant that does not fit", P "VAR x : INT; END_VAR\nx := 70000;\nEND_PROGRAM",
         "t.st:3:6: error: constant 70000 does not fit in INT\n"},
        {"arithmetic on a bit string", P "VAR b : BYTE; i : INT; END_VAR\ni := b + 1;\nEND_PROGRAM",
         "t.st:3:8: error: '+' needs numbers, not BYTE (a bit string)\n"},
        {"operands that do not meet", P "VAR i : INT; u : UDINT; END_VAR\ni := i + u;\nEND_PROGRAM",
         "t.st:3:8: error: the operands of + are INT and UDINT, which do not convert to one "
         "another\n"},
        {"condition not BOOL", P "VAR x : INT; END_VAR\nIF x THEN x := 1; END_IF;\nEND_PROGRAM",
         "t.st:3:4: error: the condition of IF is BOOL, not INT\n"},
        {"assignment to a constant", P "VAR CONSTANT k : INT := 5; END_VAR\nk := 6;\nEND_PROGRAM",
         "t.st:3:1: error: cannot assign to 'K': it is a constant\n"},
        {"a constant expression divides by zero",
         P "VAR x : INT; END_VAR\nx := 10 / 0;\nEND_PROGRAM",
         "t.st:3:9: error: division by zero in a constant\n"},
        {"a REAL too large", P "VAR r : REAL; END_VAR\nr := 1.0E39;\nEND_PROGRAM",
         "t.st:3:6: error: constant out of range for REAL\n"},
        {"constant index out of bounds, wrong number of indexes",
         P "VAR a : ARRAY[1..3] OF INT; END_VAR\na[4] := 1;\na[1, 2] := 3;\nEND_PROGRAM",
         "t.st:3:3: error: index 4 is outside 1..3\n"
         "t.st:4:2: error: ARRAY[1..3] OF INT takes 1 index, not 2\n"},
        {"a type defined by itself", "TYPE A : B; B : A; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:17: error: type 'A' is defined in terms of itself\n"},
        {"a block that contains itself",
         "FUNCTION_BLOCK A VAR b : B; END_VAR END_FUNCTION_BLOCK\n"
         "FUNCTION_BLOCK B VAR a : A; END_VAR END_FUNCTION_BLOCK\n" P "END_PROGRAM",
         "t.st:2:22: error: function block 'A' contains an instance of itself\n"},
        {"an array too large", P "VAR a : ARRAY[0..99999999] OF BOOL; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: array of 100000000 elements: at most 16777216 are supported\n"},
        {"temporaries too large for the stack",
         P "VAR_TEMP a : ARRAY[0..99999] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:1:1: error: the temporary variables of 'P' hold 100000 values: at most 16384 "
         "(declare large arrays in VAR)\n"},
        {"more initial values than elements",
         P "VAR a : ARRAY[1..2] OF INT := [1, 2, 3]; END_VAR\n"
           "END_PROGRAM",
         "t.st:2:31: error: more initial values than the 2 elements of ARRAY[1..2] OF INT\n"},
        {"an initial value that is no constant",
         P "VAR a : INT; b : INT := a; END_VAR\nEND_PROGRAM",
         "t.st:2:25: error: an initial value is a constant\n"},
        {"a string too long", kLongString,
         "t.st:3:6: error: string literal of 127 characters: a STRING holds at most 126\n"},
        {"ambiguous enumeration value",
         "TYPE A : (IDLE, OFF); B : (OFF, HIGH); END_TYPE\n" P
         "VAR x : INT; END_VAR\nIF OFF = OFF THEN x := 1; END_IF;\nEND_PROGRAM",
         "t.st:4:4: error: 'OFF' is a value of several enumerations: write TYPE#OFF\n"
         "t.st:4:10: error: 'OFF' is a value of several enumerations: write TYPE#OFF\n"},
        {"typed literals of the wrong kind",
         P "VAR x : INT; b : BOOL; s : STRING; END_VAR\nx := FOO#5;\nb := BOOL#2;\ns := "
           "STRING#5;\nx := INT#1.5;\nx := INT#TRUE;\nx := INT#'a';\nEND_PROGRAM",
         "t.st:3:6: error: 'FOO' is not an elementary type\n"
         "t.st:4:6: error: a BOOL literal is 0 or 1\n"
         "t.st:5:6: error: an integer literal cannot be of type STRING\n"
         "t.st:6:6: error: a real literal cannot be of type INT\n"
         "t.st:7:6: error: TRUE and FALSE are BOOL\n"
         "t.st:8:6: error: a string literal is a STRING\n"},
        {"enumeration values that are none",
         "TYPE C : (RED, GREEN); END_TYPE\n" P
         "VAR x : INT; c : C; END_VAR\nx := INT#RED;\nc := C#BLUE;\nEND_PROGRAM",
         "t.st:4:6: error: 'INT' is not an enumeration\n"
         "t.st:5:6: error: enumeration C has no value 'BLUE'\n"},
        {"a function without its call", P "VAR x : INT; END_VAR\nx := LEN;\nEND_PROGRAM",
         "t.st:3:6: error: 'LEN' is called with (...)\n"},
        {"members and indexes of what has none",
         P "VAR x : INT; a : ARRAY[1..2, 1..2] OF INT; END_VAR\nx.y := 1;\nx[1] := 1;\na[1] := "
           "1;\na[TRUE, 1] := 1;\nEND_PROGRAM",
         "t.st:3:2: error: '.Y' needs a structure or a function block instance, not INT\n"
         "t.st:4:2: error: '[...]' needs an array, not INT\n"
         "t.st:5:2: error: ARRAY[1..2,1..2] OF INT takes 2 indexes, not 1\n"
         "t.st:6:3: error: an array index is an integer, not BOOL\n"},
        {"operators on untyped literals",
         P "VAR x : LINT; b : BOOL; END_VAR\nb := NOT 5;\nx := 1.5 MOD 2;\nx := "
           "18446744073709551615 * 2;\nEND_PROGRAM",
         "t.st:3:6: error: NOT needs a BOOL or a bit string, not an untyped literal\n"
         "t.st:4:10: error: MOD needs integers\n"
         "t.st:5:27: error: constant out of range\n"},
        {"operators on the wrong types",
         P "VAR x : INT; r : REAL; b : BOOL; s : STRING; a, c : ARRAY[1..2] OF INT; END_VAR\nb := "
           "NOT x;\nb := -b;\nx := x ** 2;\nr := r ** TRUE;\nb := a = c;\nr := r AND r;\ns := s + "
           "s;\nr := r MOD r;\nEND_PROGRAM",
         "t.st:3:6: error: NOT needs a BOOL or a bit string, not INT\n"
         "t.st:4:6: error: '-' needs a number, not BOOL\n"
         "t.st:5:8: error: the base of ** is REAL or LREAL, not INT\n"
         "t.st:6:8: error: the exponent of ** is a number, not BOOL\n"
         "t.st:7:8: error: values of ARRAY[1..2] OF INT cannot be compared\n"
         "t.st:8:8: error: AND needs BOOL or bit strings, not REAL\n"
         "t.st:9:8: error: '+' needs numbers, not STRING\n"
         "t.st:10:8: error: MOD needs integers, not REAL\n"},
        {"operations on times that are none",
         P "VAR t : TIME; b : BOOL; END_VAR\nb := T#1s = D#2024-01-01;\nt := t * TRUE;\nt := t + "
           "5;\nEND_PROGRAM",
         "t.st:3:11: error: values of TIME and DATE cannot be compared\n"
         "t.st:4:8: error: TIME is multiplied and divided by numbers, not BOOL\n"
         "t.st:5:8: error: no operation TIME + an integer literal\n"},
    };
    return cases;
}

TEST(Diagnostics, NamesAndTypes) {
    check(names_and_types_cases());
}

const std::vector<Case>& statements_cases() {
    static const std::vector<Case> cases = {
        {"EXIT outside a loop", P "EXIT;\nEND_PROGRAM", "t.st:2:1: error: EXIT outside a loop\n"},
        {"assignment to the control variable",
         P "VAR i : INT; END_VAR\nFOR i := 1 TO 10 DO i := 5; END_FOR;\nEND_PROGRAM",
         "t.st:3:21: error: the control variable 'I' is not assigned inside its FOR loop\n"},
        {"a step of 0", P "VAR i : INT; END_VAR\nFOR i := 1 TO 10 BY 0 DO END_FOR;\nEND_PROGRAM",
         "t.st:3:21: error: a FOR loop's step is not 0\n"},
        {"case labels that overlap",
         P "VAR x : INT; END_VAR\nCASE x OF 1: x := 1; 1..3: x := 2; END_CASE;\nEND_PROGRAM",
         "t.st:3:22: error: case label 1 is already taken\nt.st:3:11: note: by this label\n"},
        {"a REAL selector",
         P "VAR r : REAL; END_VAR\nCASE r OF 1: r := 1.0; END_CASE;\nEND_PROGRAM",
         "t.st:3:6: error: a CASE selector is an integer or an enumeration, not REAL\n"},
        {"an FB instance assigned", P "VAR a, b : TON; END_VAR\na := b;\nEND_PROGRAM",
         "t.st:3:1: error: function block instances cannot be assigned\n"},
        {"case labels",
         P "VAR x, y : INT; END_VAR\nCASE x OF 3..1: x := 1; y: x := 2; END_CASE;\nEND_PROGRAM",
         "t.st:3:11: error: empty range in a case label\n"
         "t.st:3:25: error: a case label is a constant\n"},
        {"a REAL control variable",
         P "VAR r : REAL; END_VAR\nFOR r := 1 TO 2 DO END_FOR;\nEND_PROGRAM",
         "t.st:3:5: error: the control variable of FOR is an integer variable\n"},
        {"a call assigned to", P "VAR x : INT; END_VAR\nLEN('a') := 1;\nEND_PROGRAM",
         "t.st:3:1: error: cannot assign to this expression\n"},
        {"an array input of a function assigned",
         "FUNCTION F : INT VAR_INPUT a : ARRAY[1..2] OF INT; END_VAR a[1] := 0; F := 1; "
         "END_FUNCTION\n" P "END_PROGRAM",
         "t.st:1:61: error: cannot assign to 'A': a FUNCTION's array and structure inputs are "
         "read-only\n"},
    };
    return cases;
}

TEST(Diagnostics, Statements) {
    check(statements_cases());
}

const std::vector<Case>& calls_cases() {
    static const std::vector<Case> cases = {
        {"a time input given an integer",
         P "VAR t : TON; END_VAR\nt(IN := TRUE, PT := 5);\nEND_PROGRAM",
         "t.st:3:21: error: cannot use an integer literal as TIME for 'PT'\n"},
        {"an FB call in an expression",
         P "VAR t : TON; x : BOOL; END_VAR\nx := t(IN := TRUE);\nEND_PROGRAM",
         "t.st:3:6: error: a function block call is a statement; read its outputs as T.OUTPUT\n"},
        {"an output written, an internal cell read",
         P "VAR t : TON; END_VAR\nt.Q := TRUE;\nt.START := DT#2024-01-01-00:00:00;\nEND_PROGRAM",
         "t.st:3:2: error: cannot assign to output 'Q' of a function block from outside\n"
         "t.st:4:2: error: 'START' is internal to TON: only its inputs and outputs are reached "
         "from outside\n"},
        {"positional FB call", P "VAR t : TON; END_VAR\nt(TRUE, T#1s);\nEND_PROGRAM",
         "t.st:3:3: error: a function block's parameters are named: TON(NAME := value, OUTPUT => "
         "variable)\n"
         "t.st:3:9: error: a function block's parameters are named: TON(NAME := value, OUTPUT => "
         "variable)\n"},
        {"an input connected with =>", P "VAR t : TON; b : BOOL; END_VAR\nt(IN => b);\nEND_PROGRAM",
         "t.st:3:3: error: 'IN' is an input: give it with :=\n"},
        {"a VAR_IN_OUT left out",
         "FUNCTION_BLOCK F VAR_IN_OUT x : INT; END_VAR END_FUNCTION_BLOCK\n" P
         "VAR f : F; END_VAR\nf();\nEND_PROGRAM",
         "t.st:4:1: error: VAR_IN_OUT 'X' of F is connected in every call\n"},
        {"unknown function", P "VAR x : INT; END_VAR\nx := UNKNOWN(1);\nEND_PROGRAM",
         "t.st:3:6: error: unknown function 'UNKNOWN'\n"},
        {"SQRT of an integer", P "VAR x : INT; END_VAR\nx := SQRT(x);\nEND_PROGRAM",
         "t.st:3:6: error: SQRT takes REAL or LREAL, not INT\n"},
        {"wrong parameters",
         "FUNCTION F : INT VAR_INPUT a : INT; END_VAR F := a; END_FUNCTION\n" P
         "VAR x : INT; END_VAR\nx := F(b := 1);\nx := F(1, 2);\nEND_PROGRAM",
         "t.st:4:8: error: F has no parameter 'B': its parameters are A\nt.st:5:11: error: F takes "
         "1 "
         "parameter\n"},
        {"a block's parameter misnamed, a standard function's too",
         P "VAR l : LOGGER; x : INT; END_VAR\nl(SEND := TRUE, LEVEL := 1);\nx := LIMIT(MN := 0, "
           "IN := x, MAXIMUM := 9);\nx := ADD(IN1 := x, X := 1);\nEND_PROGRAM",
         "t.st:3:17: error: LOGGER has no parameter 'LEVEL': its parameters are EN, ENO, SEND, "
         "TEXT, SEVERITY\nt.st:4:30: error: LIMIT has no parameter 'MAXIMUM': its parameters are "
         "MN, IN, MX\nt.st:4:6: error: LIMIT takes 3 operands, not 2\nt.st:5:20: error: ADD has no "
         "parameter 'X': its parameters are IN1, IN2, ...\nt.st:5:6: error: ADD takes at least 2 "
         "operands, not 1\n"},
        {"LOGGER's SEVERITY a constant beyond the levels",
         P "VAR l : LOGGER; END_VAR\nl(SEND := TRUE, SEVERITY := 3);\nl(SEND := TRUE, SEVERITY "
           ":= 4);\nl(SEVERITY := 1 + 6);\nEND_PROGRAM",
         "t.st:4:29: error: LOGGER's SEVERITY is 0 (critical), 1 (warning), 2 (info) or 3 (debug), "
         "not 4\nt.st:5:17: error: LOGGER's SEVERITY is 0 (critical), 1 (warning), 2 (info) or 3 "
         "(debug), not 7\n"},
        {"recursion", "FUNCTION F : INT F := F(); END_FUNCTION\n" P "END_PROGRAM",
         "t.st:1:23: error: FUNCTION 'F' calls itself: functions are not recursive\n"},
        {"recursion through another function",
         "FUNCTION F : INT F := G(); END_FUNCTION\nFUNCTION G : INT G := F(); END_FUNCTION\n" P
         "END_PROGRAM",
         "t.st:1:1: error: FUNCTION 'F' calls itself: functions are not recursive\n"
         "t.st:2:1: error: FUNCTION 'G' calls itself: functions are not recursive\n"},
        {"an operand count", P "VAR x : INT; END_VAR\nx := LIMIT(1, 2);\nEND_PROGRAM",
         "t.st:3:6: error: LIMIT takes 3 operands, not 2\n"},
        {"no such conversion",
         P "VAR x : INT; END_VAR\nx := DATE_TO_INT(D#2024-01-01);\nEND_PROGRAM",
         "t.st:3:6: error: there is no conversion DATE_TO_INT\n"},
        {"calls of what is no instance",
         P "VAR x : INT; END_VAR\nx();\nQ();\nTON();\nEND_PROGRAM\nPROGRAM Q END_PROGRAM",
         "t.st:3:1: error: 'X' is INT, not a function block instance\n"
         "t.st:4:1: error: 'Q' is a PROGRAM: declare an instance of it and call that\n"
         "t.st:5:1: error: 'TON' is a function block type: declare an instance of it and call "
         "that\n"},
        {"parameters of a block call",
         "FUNCTION_BLOCK F VAR_IN_OUT x : INT; END_VAR END_FUNCTION_BLOCK\n" P
         "VAR t : TON; f : F; d : DINT; b : BOOL; END_VAR\nt(IN := TRUE, IN := FALSE);\nt(Q := "
         "b);\nt(ET => b);\nf(x := d);\nEND_PROGRAM",
         "t.st:4:15: error: parameter 'IN' is given twice\n"
         "t.st:5:3: error: 'Q' is an output: connect it with =>\n"
         "t.st:6:9: error: output 'ET' is TIME and cannot be stored in BOOL\n"
         "t.st:7:8: error: VAR_IN_OUT 'X' is INT; DINT is passed\n"},
        {"parameters of a function call",
         "FUNCTION F : INT VAR_INPUT a, b : INT; END_VAR F := a + b; END_FUNCTION\nFUNCTION G "
         "VAR_INPUT a : INT; END_VAR END_FUNCTION\n" P
         "VAR x : INT; END_VAR\nx := F(1, 2, 3);\nx := F(1, b := 2);\nx := F(1);\nx := "
         "G(1);\nEND_PROGRAM",
         "t.st:5:14: error: F takes 2 parameters\n"
         "t.st:6:6: error: a call names all its parameters or none\n"
         "t.st:7:6: error: input 'B' of F is missing\n"
         "t.st:8:6: error: G returns no value\n"},
        {"parameters of a standard function",
         P
         "VAR x, y : INT; s : STRING; END_VAR\nx := LEN(IN := 'a', ENO => y);\nx := LEN(IN := 'a', "
         "Q => y);\nx := LIMIT(MN := 0, MX := 2);\nx := ABS(1, 2);\nx := ADD(1);\nEND_PROGRAM",
         "t.st:3:28: error: ENO is BOOL\n"
         "t.st:4:21: error: LEN has no output 'Q'\n"
         "t.st:5:6: error: LIMIT is missing its parameter IN\n"
         "t.st:6:6: error: ABS takes 1 operand, not 2\n"
         "t.st:7:6: error: ADD takes at least 2 operands, not 1\n"},
        {"operands of standard functions",
         P
         "VAR x : INT; r : REAL; s : STRING; t : TIME; END_VAR\nx := MAX(x, s);\ns := LEFT('abc', "
         "1.5);\nt := MUL_TIME(t, TRUE);\nr := EXPT(x, 2);\nr := EXPT(2.0, 'a');\nEND_PROGRAM",
         "t.st:3:13: error: operand of MAX is STRING, the others INT\n"
         "t.st:4:18: error: L of LEFT is an integer, not a real literal\n"
         "t.st:5:18: error: IN2 of MUL_TIME is a number, not BOOL\n"
         "t.st:6:11: error: EXPT's base is REAL or LREAL\n"
         "t.st:7:16: error: EXPT's exponent is a number\n"},
    };
    return cases;
}

TEST(Diagnostics, Calls) {
    check(calls_cases());
}

const std::vector<Case>& configuration_cases() {
    static const std::vector<Case> cases = {
        {"nothing to run", "FUNCTION F : INT F := 1; END_FUNCTION",
         "plc-stc: error: nothing to run: the sources declare no PROGRAM\n"},
        {"a task that is not there",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC TASK T(INTERVAL := T#15ms);\n"
           "PROGRAM I WITH U : P; END_RESOURCE END_CONFIGURATION",
         "t.st:4:16: error: resource 'R' has no task 'U'\n"},
        {"an interval that is no whole millisecond",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC TASK T(INTERVAL := T#1.5ms);\n"
           "PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
         "t.st:3:42: error: a task's INTERVAL is a whole number of milliseconds, at least "
         "T#1ms\nt.st:3:35: error: task 'T' has no INTERVAL\n"},
        {"a global that no one declares", P "VAR_EXTERNAL g : INT; END_VAR\nEND_PROGRAM",
         "t.st:1:1: error: program 'INSTANCE0' names the global 'G', which RES0 and the "
         "configuration do not declare\nt.st:2:14: note: VAR_EXTERNAL declared here\n"},
        {"an external of another type",
         P "VAR_EXTERNAL g : INT; END_VAR\nEND_PROGRAM\nCONFIGURATION C VAR_GLOBAL g : DINT; "
           "END_VAR RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM I WITH T : P; "
           "END_RESOURCE END_CONFIGURATION",
         "t.st:2:14: error: VAR_EXTERNAL 'G' is INT, the global is DINT\n"},
        {"a block's global its owner does not name",
         "FUNCTION_BLOCK F VAR_EXTERNAL g : INT; END_VAR END_FUNCTION_BLOCK\n" P
         "VAR f : F; END_VAR\nEND_PROGRAM",
         "t.st:3:5: error: instance 'F' of F needs the global 'G': declare it VAR_EXTERNAL in P\n"},
        {"two configurations",
         P "END_PROGRAM\nCONFIGURATION A END_CONFIGURATION\nCONFIGURATION B END_CONFIGURATION",
         "t.st:4:1: error: the sources declare more than one CONFIGURATION\n"
         "t.st:3:1: note: the first one is here\n"},
        {"two POUs of one name", P "END_PROGRAM\nPROGRAM P END_PROGRAM",
         "t.st:3:1: error: 'P' is declared twice\nt.st:1:1: note: first declared here\n"},
        // Without a CONFIGURATION, RES0 is the resource of every variable's path; the task is the
        // compiler's own: TASK0, or TASK1 ... when a POU or type has that name (values/pous.st).
        {"a block named TASK0 without a configuration",
         "FUNCTION_BLOCK TASK0 END_FUNCTION_BLOCK\n" P "VAR t : TASK0; END_VAR\nt();\nEND_PROGRAM",
         ""},
        {"a type named RES0 without a configuration", "TYPE RES0 : INT; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:6: error: 'RES0' is the resource of the programs of sources without a "
         "CONFIGURATION: give this POU or type another name, or declare a CONFIGURATION\n"},
        {"task parameters",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC\nTASK A(INTERVAL := 10);\nTASK "
           "B(INTERVAL := T#10ms, INTERVAL := T#20ms);\nTASK D(INTERVAL := T#10ms, PRIORITY := "
           "-1);\nTASK E(SINGLE := TRUE);\nTASK F(FOO := 1, INTERVAL := T#10ms);\nPROGRAM I WITH B "
           ": P; END_RESOURCE END_CONFIGURATION",
         "t.st:4:20: error: INTERVAL is a TIME literal\n"
         "t.st:4:1: error: task 'A' has no INTERVAL\n"
         "t.st:5:28: error: task parameter 'INTERVAL' is given twice\n"
         "t.st:6:28: error: a task's PRIORITY is a constant integer from 0 to 1000000\n"
         "t.st:7:8: error: event tasks (SINGLE) are not supported\n"
         "t.st:8:8: error: unknown task parameter 'FOO': INTERVAL or PRIORITY\n"},
        {"a constant global as a variable",
         P "VAR_EXTERNAL g : INT; END_VAR\nEND_PROGRAM\nCONFIGURATION C VAR_GLOBAL CONSTANT g : "
           "INT := 1; END_VAR\nRESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM I WITH T : P; "
           "END_RESOURCE END_CONFIGURATION",
         "t.st:2:14: error: global 'G' is a constant: declare it VAR_EXTERNAL CONSTANT\n"},
        {"a block's global of another type",
         "FUNCTION_BLOCK F VAR_EXTERNAL g : INT; END_VAR END_FUNCTION_BLOCK\n" P
         "VAR_EXTERNAL g : DINT; END_VAR\nVAR f : F; END_VAR\nEND_PROGRAM",
         "t.st:3:14: error: VAR_EXTERNAL 'G' is DINT here and INT in F\n"
         "t.st:2:1: error: program 'INSTANCE0' names the global 'G', which RES0 and the "
         "configuration do not declare\n"
         "t.st:3:14: note: VAR_EXTERNAL declared here\n"},
        {"names of resources and tasks",
         P "END_PROGRAM\nCONFIGURATION C\nRESOURCE P ON PLC END_RESOURCE\nRESOURCE C ON PLC "
           "END_RESOURCE\nRESOURCE R ON PLC TASK R(INTERVAL := T#10ms); END_RESOURCE\nRESOURCE R "
           "ON PLC END_RESOURCE\nEND_CONFIGURATION",
         "t.st:4:1: error: resource 'P' has the name of a POU or type\n"
         "t.st:5:1: error: resource 'C' has the configuration's name\n"
         "t.st:6:19: error: task 'R': the name is already taken in the configuration\n"
         "t.st:7:1: error: resource 'R' is declared twice\n"
         "t.st:7:1: error: resource 'R': the name is already taken in the configuration\n"},
        {"a configuration without resources", P "END_PROGRAM\nCONFIGURATION C END_CONFIGURATION",
         "t.st:3:1: error: configuration 'C' has no RESOURCE\n"},
        {"program instances",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC\nPROGRAM I : P; PROGRAM I : P; PROGRAM "
           "J : TON;\nEND_RESOURCE END_CONFIGURATION",
         "t.st:4:16: error: 'I' is already declared in R\n"
         "t.st:4:43: error: 'TON' is not a PROGRAM\n"},
        {"intervals without a common period",
         P "END_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC\nTASK A(INTERVAL := T#65537ms); TASK "
           "B(INTERVAL := T#65539ms);\nPROGRAM I WITH A : P; END_RESOURCE END_CONFIGURATION",
         "t.st:4:32: error: the task intervals have no common period within 2^32 base ticks of 1 "
         "ms\n"},
        {"too many variables", P "VAR a : ARRAY[0..262144] OF BOOL; END_VAR\nEND_PROGRAM",
         "plc-stc: error: the application has 262145 variables a debugger can reach: at most "
         "262144 are supported\n"},
        {"too many Python instances",
         P "VAR p : ARRAY[0..1000000] OF PYTHON_EVAL; END_VAR\nEND_PROGRAM",
         "plc-stc: error: the application has 11000011 variables a debugger can reach: at most "
         "262144 are supported\n"
         "plc-stc: error: too many Python evaluation instances\n"},
    };
    return cases;
}

TEST(Diagnostics, Configuration) {
    check(configuration_cases());
}

const std::vector<Case>& declarations_cases() {
    static const std::vector<Case> cases = {
        {"a type named like an elementary one", "TYPE INT : DINT; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:6: error: 'INT' is an elementary type\n"},
        {"a type declared twice", "TYPE A : INT; A : DINT; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:15: error: type 'A' is declared twice\n"
         "t.st:1:6: note: first declared here\n"},
        {"a member declared twice",
         "TYPE S : STRUCT a : INT; a : BOOL; END_STRUCT; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:26: error: member 'A' is declared twice\n"},
        {"enumeration values",
         "TYPE E : (A := X, B, B); F : (C := 32767, D); END_TYPE\n" P "END_PROGRAM",
         "t.st:1:16: error: an enumeration value is a constant integer within INT\n"
         "t.st:1:22: error: enumeration value 'B' is declared twice\n"
         "t.st:1:43: error: enumeration value outside INT\n"},
        {"a FUNCTION as a type",
         "FUNCTION F : INT F := 1; END_FUNCTION\n" P "VAR x : F; END_VAR\nEND_PROGRAM",
         "t.st:3:9: error: 'F' is a FUNCTION, not a type\n"},
        {"a PROGRAM as a type", P "VAR x : Q; END_VAR\nEND_PROGRAM\nPROGRAM Q END_PROGRAM",
         "t.st:2:9: error: 'Q' is a PROGRAM: programs are instantiated in a configuration\n"},
        {"an instance in a function",
         "FUNCTION F : INT VAR t : TON; END_VAR F := 1; END_FUNCTION\n" P "END_PROGRAM",
         "t.st:1:26: error: a function block instance cannot be here\n"},
        {"a type of the standard not supported", P "VAR w : WSTRING; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: type WSTRING is not supported\n"},
        {"a STRING too long", P "VAR s : STRING[200]; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: a STRING's length is a constant from 1 to 126\n"},
        {"array bounds",
         P "VAR n : INT; a : ARRAY[1..n] OF INT; b : ARRAY[3..1] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:2:24: error: array bounds are constant integers within DINT\n"
         "t.st:2:48: error: array bounds 3..1 are empty\n"},
        {"a structure declared in place",
         P "VAR s : STRUCT a : INT; END_STRUCT; END_VAR\nEND_PROGRAM",
         "t.st:2:9: error: structures and enumerations are declared as named types in TYPE\n"},
        {"a POU named like a type", "TYPE A : INT; END_TYPE\nPROGRAM A END_PROGRAM",
         "t.st:2:1: error: 'A' is already the name of a type\n"},
        {"a POU named like a standard function",
         "FUNCTION LEN : INT LEN := 1; END_FUNCTION\n" P "END_PROGRAM",
         "t.st:1:1: error: 'LEN' is a standard function\n"},
        {"a name the generated code keeps", P "VAR PLC_EXPORT : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: 'PLC_EXPORT' is reserved by the generated code\n"},
        {"a FUNCTION returning a structure",
         "TYPE S : STRUCT a : INT; END_STRUCT; END_TYPE\nFUNCTION F : S END_FUNCTION\n" P
         "END_PROGRAM",
         "t.st:2:14: error: a FUNCTION returns an elementary value\n"},
        {"sections where they do not belong",
         P "VAR_GLOBAL g : INT; END_VAR\nVAR_TEMP RETAIN t : INT; END_VAR\nVAR_INPUT CONSTANT i : "
           "INT; END_VAR\nEND_PROGRAM",
         "t.st:2:1: error: VAR_GLOBAL is not allowed in a PROGRAM\n"
         "t.st:3:1: error: RETAIN and NON_RETAIN belong to VAR, VAR_INPUT and VAR_OUTPUT of "
         "programs and function blocks\n"
         "t.st:4:1: error: CONSTANT belongs to VAR and VAR_EXTERNAL\n"},
        {"an initial value of a VAR_IN_OUT",
         "FUNCTION_BLOCK F VAR_IN_OUT x : INT := 1; END_VAR END_FUNCTION_BLOCK\n" P "END_PROGRAM",
         "t.st:1:40: error: VAR_IN_OUT has no initial value\n"},
        {"EN declared",
         "FUNCTION_BLOCK F VAR_INPUT EN : BOOL; END_VAR END_FUNCTION_BLOCK\n" P "END_PROGRAM",
         "t.st:1:28: error: EN and ENO are declared by every function block\n"},
        {"an array as a FUNCTION's output",
         "FUNCTION F VAR_OUTPUT a : ARRAY[1..2] OF INT; END_VAR END_FUNCTION\n" P "END_PROGRAM",
         "t.st:1:23: error: a FUNCTION's VAR_OUTPUT is elementary; pass arrays and structures as "
         "VAR_IN_OUT\n"},
        {"initial values of the wrong form",
         "TYPE S : STRUCT a : INT; END_STRUCT; END_TYPE\n" P
         "VAR a : ARRAY[1..2] OF INT := 5; s : S := 5; x : INT := [1, 2]; y : INT := (a := 1); "
         "END_VAR\nEND_PROGRAM",
         "t.st:3:31: error: an array's initial value is a list [...]\n"
         "t.st:3:43: error: a structure's initial value is a list (NAME := ...)\n"
         "t.st:3:57: error: a list [...] initialises an array, not INT\n"
         "t.st:3:76: error: a list (NAME := ...) initialises a structure or a function block's "
         "inputs, not INT\n"},
        {"a repetition of 0", P "VAR a : ARRAY[1..3] OF INT := [0(1)]; END_VAR\nEND_PROGRAM",
         "t.st:2:32: error: a repetition count is a positive integer\n"},
        {"members of an initial value",
         "TYPE S : STRUCT a : INT; END_STRUCT; END_TYPE\n" P
         "VAR s : S := (b := 1); s2 : S := (a := 1, a := 2); END_VAR\nEND_PROGRAM",
         "t.st:3:15: error: S has no member 'B'\n"
         "t.st:3:43: error: member 'A' is given twice\n"},
        {"inputs of an initial value",
         P "VAR t : TON := (Q := TRUE); t2 : TON := (PT := T#1s, PT := T#2s); END_VAR\nEND_PROGRAM",
         "t.st:2:17: error: 'Q' is not an input of TON\n"
         "t.st:2:54: error: input 'PT' is given twice\n"},
    };
    return cases;
}

TEST(Diagnostics, Declarations) {
    check(declarations_cases());
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string at(int line, size_t column, const std::string& message) {
    return "t.st:" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message +
           "\n";
}

// The limits that keep the compiler's recursion bounded, and the bound on errors.
const std::vector<Case>& limits_cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> list;
        // STRUCTs nested in place: the 201st is refused (the 200 before it start 11 columns apart
        // after "TYPE S : "); the recovery then stumbles over the END_STRUCTs.
        list.push_back(
            {"types nested too deeply",
             "TYPE S : " + repeat("STRUCT a : ", 201) + "INT; " + repeat("END_STRUCT; ", 201) +
                 "END_TYPE\n" P "END_PROGRAM",
             at(1, 10 + 200 * 11, "type nested too deeply") +
                 at(1, 10 + 201 * 11 + 5 + 200 * 12, "expected a type name, found 'END_STRUCT'") +
                 at(1, 10 + 201 * 11 + 5 + 200 * 12 + 10, "expected a type name, found ';'")});
        list.push_back({"initial values nested too deeply",
                        P "VAR a : ARRAY[1..2] OF INT := " + repeat("[", 201) + "1" +
                            repeat("]", 201) + "; END_VAR\nEND_PROGRAM",
                        at(2, 31 + 200, "initial value nested too deeply")});
        list.push_back({"statements nested too deeply",
                        P + repeat("REPEAT ", 201) + ";" + repeat(" UNTIL TRUE END_REPEAT;", 201) +
                            "\nEND_PROGRAM",
                        at(2, 1 + 200 * 7, "statements nested too deeply") +
                            at(3, 12, "expected 'UNTIL', found end of file")});
        // T0 : T1; T1 : T2; ...: resolving T0 resolves T1, ... until 500 are being resolved.
        std::string chain = "TYPE ";
        size_t where = 0;
        for (int i = 0; i <= 500; ++i) {
            std::string next = "T" + std::to_string(i + 1);
            if (i == 499) where = chain.size() + ("T499 : " + std::string()).size() + 1;
            chain += "T" + std::to_string(i) + " : " + next + "; ";
        }
        list.push_back(
            {"types defined by one another too deeply",
             chain + "T501 : INT; END_TYPE\n" P "END_PROGRAM",
             at(1, where, "types are defined in terms of one another more than 500 deep")});
        std::string blocks;
        for (int i = 0; i <= 500; ++i) {
            blocks += "FUNCTION_BLOCK B" + std::to_string(i) + " VAR b : B" +
                      std::to_string(i + 1) + "; END_VAR END_FUNCTION_BLOCK\n";
        }
        list.push_back({"blocks nested too deeply",
                        blocks + "FUNCTION_BLOCK B501 END_FUNCTION_BLOCK\n" P
                                 "VAR b : B0; END_VAR\nEND_PROGRAM",
                        at(500, 25, "structures and function blocks nested more than 500 deep")});
        // Chains of operations: at most 1,000 on the longest path, however long the input. The
        // 1,001st operator of a chain is reported (after "X := 1", each "+1" is two columns), once
        // for the expression, and the tree stays within the limit, so nothing recurses deeper.
        const std::string too_long =
            "expression of more than 1000 nested operations (a + b + ... "
            "is one per operator): split it into several statements";
        list.push_back({"a chain of 1,000 operators",
                        P "VAR X : DINT; END_VAR\nX := X" + repeat("+X", 1000) + ";\nEND_PROGRAM",
                        ""});
        list.push_back(
            {"a sum of 400,000 terms",
             P "VAR X : DINT; END_VAR\nX := 1" + repeat("+1", 399999) + ";\nX := ;\nEND_PROGRAM",
             at(3, 7 + 1000 * 2, too_long) + at(4, 6, "expected an expression, found ';'")});
        list.push_back({"chains of other operations",
                        P "VAR X : DINT; R : LREAL; END_VAR\nR := 2.0" + repeat("**1", 5000) +
                            ";\nX := X" + repeat(".A", 5000) + ";\nX := X" + repeat("[1]", 5000) +
                            ";\nX := 1 - (2 *" + repeat(" 3 *", 999) + " 4) - 5;\nEND_PROGRAM",
                        at(3, 9 + 1000 * 3, too_long) + at(4, 7 + 1000 * 2, too_long) +
                            at(5, 7 + 1000 * 3, too_long) + at(6, 8, too_long)});
        // Every statement an error: 50 are reported, then the run stops.
        std::string errors;
        for (int line = 2; line <= 51; ++line)
            errors += at(line, 6, "expected an expression, found ';'");
        list.push_back({"more than fifty errors", P + repeat("x := ;\n", 60) + "END_PROGRAM",
                        errors + "plc-stc: error: too many errors (50), stopping\n"});
        return list;
    }();
    return cases;
}

TEST(Diagnostics, Limits) {
    check(limits_cases());
}

// Located variables (AT %IX0.0) refused: the address's form, the type that fits its size, the
// image's size (1024 bytes of %I and %Q, 4096 of %M unless plc-stc is told otherwise), the places
// they may be declared in.
const std::vector<Case>& located_cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> list;
        // A type that does not fit its view: each size with one of another.
        const char* misfits[][3] = {
            {"A", "%IW0 : BOOL",
             "'A' of type BOOL cannot lie at %IW0: a word (W) holds INT, UINT or WORD"},
            {"B", "%IX0.0 : INT", "'B' of type INT cannot lie at %IX0.0: a bit (X) holds BOOL"},
            {"C", "%IW1 : REAL",
             "'C' of type REAL cannot lie at %IW1: a word (W) holds INT, UINT or WORD"},
            {"D", "%ID1 : LREAL",
             "'D' of type LREAL cannot lie at %ID1: a double word (D) holds DINT, UDINT, REAL or "
             "DWORD"},
            {"E", "%QL1 : DINT",
             "'E' of type DINT cannot lie at %QL1: a long word (L) holds LINT, ULINT, LREAL or "
             "LWORD"},
            {"F", "%MW2 : BYTE",
             "'F' of type BYTE cannot lie at %MW2: a word (W) holds INT, UINT or WORD"},
            {"G", "%IB0 : STRING",
             "'G' of type STRING cannot lie at %IB0: a byte (B) holds SINT, USINT or BYTE"},
            {"H", "%ID2 : TIME",
             "'H' of type TIME cannot lie at %ID2: a double word (D) holds DINT, UDINT, REAL or "
             "DWORD"},
            {"K", "%IW3 : COLOR",
             "'K' of type COLOR cannot lie at %IW3: a word (W) holds INT, UINT or WORD"},
            {"L", "%IW4 : ARRAY[0..1] OF INT",
             "'L' of type ARRAY[0..1] OF INT cannot lie at %IW4: a word (W) holds INT, UINT or "
             "WORD"},
            {"M", "%IB5 : BOOL",
             "'M' of type BOOL cannot lie at %IB5: a byte (B) holds SINT, USINT or BYTE"},
        };
        for (const auto& [name, rest, message] : misfits) {
            std::string declaration = std::string(name) + " AT " + rest + ";";
            list.push_back({name,
                            P "VAR " + declaration +
                                " END_VAR\nEND_PROGRAM\nTYPE COLOR : (RED, GREEN); END_TYPE",
                            std::string("t.st:2:10: error: ") + message + "\n"});
        }
        std::vector<Case> rest = {
            {"addresses that are none",
             P "VAR\nA AT %IX0.8 : BOOL;\nB AT %IW1.2 : WORD;\nC AT %I5 : BOOL;\nD AT %Z0 : BOOL;\n"
               "E AT %IB : BYTE;\nF AT %IW70000 : WORD;\nG AT %I* : BOOL;\nEND_VAR\nEND_PROGRAM",
             "t.st:3:6: error: '%IX0.8' is not a direct address: the bit number is 0 to 7\n"
             "t.st:4:6: error: '%IW1.2' is not a direct address: only a bit address has a point "
             "and a bit number\n"
             "t.st:5:6: error: '%I5' is not a direct address: a bit address has a bit number after "
             "a point (%IX0.3)\n"
             "t.st:6:6: error: '%Z0' is not a direct address: the area is I, Q or M\n"
             "t.st:7:6: error: '%IB' is not a direct address: the size letter X, B, W, D or L is "
             "followed by a number\n"
             "t.st:8:6: error: '%IW70000' is not a direct address: the address lies beyond the "
             "largest image (65536 bytes)\n"
             "t.st:9:6: error: incomplete addresses ('%I*') are not supported: give the whole "
             "address (%IX0.0)\n"},
            {"views past the images",
             P "VAR\nA AT %QD256 : DWORD;\nB AT %MW2048 : WORD;\nC AT %IX1024.0 : BOOL;\n"
               "D AT %IL127 : LINT;\nE AT %MD1023 : DINT;\nEND_VAR\nEND_PROGRAM",
             "t.st:3:6: error: %QD256 lies beyond the %Q image of 1024 bytes (its last byte is "
             "1027): plc-stc --output-bytes sets the size, up to 65536\n"
             "t.st:4:6: error: %MW2048 lies beyond the %M image of 4096 bytes (its last byte is "
             "4097): plc-stc --memory-bytes sets the size, up to 65536\n"
             "t.st:5:6: error: %IX1024.0 lies beyond the %I image of 1024 bytes (its last byte is "
             "1024): plc-stc --input-bytes sets the size, up to 65536\n"},
            {"places where none may be",
             "TYPE S : STRUCT F AT %IX1.0 : BOOL; END_STRUCT; END_TYPE\n"
             "FUNCTION_BLOCK FB VAR X AT %IX2.0 : BOOL; END_VAR END_FUNCTION_BLOCK\n"
             "FUNCTION FN : INT VAR X AT %IX2.1 : BOOL; END_VAR FN := 1; END_FUNCTION\n"
             "PROGRAM P\nVAR_INPUT I AT %IX3.0 : BOOL; END_VAR\nVAR_OUTPUT O AT %QX3.0 : BOOL; "
             "END_VAR\nVAR_TEMP T AT %IX3.1 : BOOL; END_VAR\nEND_PROGRAM",
             "t.st:1:22: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in a structure\n"
             "t.st:2:28: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in a FUNCTION_BLOCK\n"
             "t.st:3:28: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in a FUNCTION\n"
             "t.st:5:16: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in VAR_INPUT\n"
             "t.st:6:17: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in VAR_OUTPUT\n"
             "t.st:7:15: error: a located variable is declared in a PROGRAM's VAR or in a "
             "VAR_GLOBAL, not in VAR_TEMP\n"},
            {"two names, a constant",
             P "VAR A, B AT %IX0.1 : BOOL; END_VAR\nVAR CONSTANT C AT %IW9 : INT := 1; END_VAR\n"
               "END_PROGRAM",
             "t.st:2:13: error: a located declaration names one variable, not 2\n"
             "t.st:3:19: error: a located variable cannot be CONSTANT: the process image sets "
             "it\n"},
            {"a configuration's and a resource's globals",
             P "END_PROGRAM\nCONFIGURATION C VAR_GLOBAL G AT %QW0 : REAL; END_VAR\n"
               "RESOURCE R ON PLC VAR_GLOBAL H AT %IX0.9 : BOOL; END_VAR\n"
               "TASK T(INTERVAL := T#10ms); PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
             "t.st:3:33: error: 'G' of type REAL cannot lie at %QW0: a word (W) holds INT, UINT or "
             "WORD\n"
             "t.st:4:35: error: '%IX0.9' is not a direct address: the bit number is 0 to 7\n"},
            {"AT without an address", P "VAR A AT 5 : BOOL; END_VAR\nEND_PROGRAM",
             "t.st:2:10: error: expected a direct address after AT (%IX0.0, %QW1, %MD4), found "
             "integer literal\n"},
            {"direct addresses in statements",
             P "VAR A : BOOL; END_VAR\n%QX0.0 := TRUE;\nA := %ix0.0 AND A;\nEND_PROGRAM",
             "t.st:3:1: error: direct addresses in statements are not supported: declare a "
             "located variable (NAME AT %QX0.0 : TYPE) and use its name\n"
             "t.st:4:6: error: direct addresses in statements are not supported: declare a "
             "located variable (NAME AT %ix0.0 : TYPE) and use its name\n"},
        };
        list.insert(list.end(), rest.begin(), rest.end());
        return list;
    }();
    return cases;
}

TEST(Diagnostics, LocatedVariables) {
    check(located_cases());
}

// Located declarations that compile: each address as the variable list gives it (with its size
// letter), the last views that fit each image, the places they may stand in. The views' byte order
// is tested on the module (located_test.cpp).
TEST(Diagnostics, LocatedDeclarationsThatCompile) {
    struct Located {
        const char* declaration;
        const char* line;  // of the variable list
    };
    const Located cases[] = {
        {"A AT %I0.0 : BOOL;", "RES0.INSTANCE0.A\t15\tBOOL\t%IX0.0"},
        {"A AT %ix2.7 : BOOL := TRUE;", "RES0.INSTANCE0.A\t15\tBOOL\t%IX2.7"},
        {"A AT %QB3 : SINT;", "RES0.INSTANCE0.A\t2\tSINT\t%QB3"},
        {"A AT %Mb1 : USINT;", "RES0.INSTANCE0.A\t6\tUSINT\t%MB1"},
        {"A AT %IW1 : UINT;", "RES0.INSTANCE0.A\t7\tUINT\t%IW1"},
        {"A AT %QW7 : MYWORD;", "RES0.INSTANCE0.A\t12\tWORD\t%QW7"},
        {"A AT %MD2 : UDINT;", "RES0.INSTANCE0.A\t4\tUDINT\t%MD2"},
        {"A AT %ID3 : REAL;", "RES0.INSTANCE0.A\t8\tREAL\t%ID3"},
        {"A AT %QL1 : LREAL;", "RES0.INSTANCE0.A\t9\tLREAL\t%QL1"},
        {"A AT %ML0 : ULINT;", "RES0.INSTANCE0.A\t5\tULINT\t%ML0"},
        {"A AT %IL127 : LINT;", "RES0.INSTANCE0.A\t1\tLINT\t%IL127"},         // bytes 1016 to 1023
        {"A AT %QX1023.7 : BOOL;", "RES0.INSTANCE0.A\t15\tBOOL\t%QX1023.7"},  // the last bit
        {"A AT %MD1023 : DWORD;", "RES0.INSTANCE0.A\t13\tDWORD\t%MD1023"},    // bytes 4092 to 4095
        {"A AT %IB0 : BYTE; (* a comment *)", "RES0.INSTANCE0.A\t11\tBYTE\t%IB0\t\ta comment"},
    };
    for (const Located& c : cases) {
        SCOPED_TRACE(c.declaration);
        stc::Result result =
            stc::compile({{"t.st", std::string("TYPE MYWORD : WORD; END_TYPE\n" P "VAR RETAIN ") +
                                       c.declaration + "\nEND_VAR\nEND_PROGRAM"}});
        ASSERT_TRUE(result.ok) << result.diagnostics;
        EXPECT_NE(result.output.vars.find(std::string("\n0\t") + c.line + "\n"), std::string::npos)
            << result.output.vars;
        EXPECT_NE(result.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE(located_variables, 1024u, "
                                         "1024u, 4096u)"),
                  std::string::npos);
    }
    // A program without located variables has no images.
    stc::Result plain = stc::compile({{"t.st", P "VAR A : BOOL; END_VAR\nEND_PROGRAM"}});
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE"), std::string::npos);
    // The table holds %I first, then %Q, then %M, each area's in the table's order; the images'
    // sizes are the compiler's options.
    stc::Options options;
    options.image_bytes[1] = 2;
    stc::Result ordered = stc::compile(
        {{"t.st", P "VAR M AT %MX0.0 : BOOL; Q AT %QX0.0 : BOOL; I2 AT %IX0.1 : BOOL; END_VAR\n"
                    "END_PROGRAM\nCONFIGURATION C VAR_GLOBAL I1 AT %IX0.0 : BOOL; END_VAR\n"
                    "RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM P1 WITH T : P;\n"
                    "END_RESOURCE END_CONFIGURATION"}},
        false, options);
    ASSERT_TRUE(ordered.ok) << ordered.diagnostics;
    size_t i1 = ordered.output.cpp.find("{&::app::C__I1, 15, ::plc::io::at(\"%IX0.0\")},");
    size_t i2 = ordered.output.cpp.find("{&::app::R__P1.I2, 15, ::plc::io::at(\"%IX0.1\")},");
    size_t q = ordered.output.cpp.find("{&::app::R__P1.Q, 15, ::plc::io::at(\"%QX0.0\")},");
    size_t m = ordered.output.cpp.find("{&::app::R__P1.M, 15, ::plc::io::at(\"%MX0.0\")},");
    ASSERT_NE(m, std::string::npos) << ordered.output.cpp;
    EXPECT_TRUE(i1 < i2 && i2 < q && q < m) << ordered.output.cpp;
    EXPECT_NE(ordered.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE(located_variables, 1024u, 2u, "
                                      "4096u)"),
              std::string::npos);
}

// Every kind of message has a case in the tables above: a new message comes with its case.
TEST(Diagnostics, EveryKindHasACase) {
    std::set<stc::Diag> seen;
    using Table = const std::vector<Case>& (*)();
    for (Table table :
         {&lexer_cases, &parser_recovers_cases, &names_and_types_cases, &statements_cases,
          &calls_cases, &configuration_cases, &declarations_cases, &limits_cases, &located_cases}) {
        for (const Case& c : table()) {
            for (stc::Diag kind : diagnose(c.source).kinds)
                seen.insert(kind);
        }
    }
    for (size_t k = 0; k < stc::kDiagCount; ++k) {
        auto kind = static_cast<stc::Diag>(k);
        EXPECT_EQ(seen.count(kind), 1u) << "no case gives " << stc::diag_name(kind);
    }
}

TEST(Diagnostics, StopsAfterFiftyErrors) {
    std::string source = P;
    for (int i = 0; i < 200; ++i)
        source += "x := ;\n";
    source += "END_PROGRAM";
    stc::Result result = stc::compile({{"t.st", source}}, true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error_count, 50u);
    EXPECT_NE(result.diagnostics.find("too many errors (50), stopping"), std::string::npos);
}

}  // namespace
