// What the compiler reports, area by area: a snippet of one file t.st and every diagnostic it
// gives, as printed. Where the parser recovers, one run reports several errors.
#include <gtest/gtest.h>

#include "compiler/compiler.h"

namespace {

// diagnostics holds the complete expected text: one line for each error or note, in the order
// reported, each ended by a newline. source is a std::string because one snippet is built at run
// time.
struct Case {
    const char* what;
    std::string source;
    const char* diagnostics;
};

std::string diagnose(const std::string& source) {
    stc::Result result = stc::compile({{"t.st", source}}, true);
    // Success and an empty report must go together, so a failure without a message, or a message
    // on success, is caught for each snippet.
    EXPECT_EQ(result.ok, result.diagnostics.empty());
    return result.diagnostics;
}

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison is exact, so an extra, missing or reordered diagnostic fails the case.
        // That is how the cases show that one mistake does not set off a chain of follow-up
        // errors.
        EXPECT_EQ(diagnose(c.source), c.diagnostics) << c.source;
    }
}

#define P "PROGRAM P\n"  // line 1; the snippets' own lines start at line 2

// 127 characters is one more than a STRING holds, the smallest length that must be refused. The
// error is expected at 3:6, the opening quote.
const std::string kLongString =
    P "VAR s : STRING; END_VAR\ns := '" + std::string(127, 'x') + "';\nEND_PROGRAM";

// Malformed tokens, and what the parser makes of the rest. A bad literal still counts as a
// literal, so 16#1G and 2#102 give one error each and no complaint about a missing expression. The
// values sit right at the limits: 18446744073709551616 is 2 to the power 64, one more than 64 bits
// hold, and 2023 is not a leap year, so 29 February does not exist in it.
TEST(Diagnostics, Lexer) {
    // Positions are line:column, both from 1. "PROGRAM P (* never closed" has 25 characters, so
    // the end of file is at 1:26. An unclosed string ends with its line and takes the semicolon
    // with it, which is why the parser then misses a ';' at 4:1. A stray '?' is dropped, leaving
    // "1 2" and a second error at the 2. The direct address shows that reports are not sorted by
    // position: column 10 comes before column 7.
    check({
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
        {"two underscores", P "VAR x__y : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:5: error: identifier 'X__Y' has two underscores in a row\n"},
        {"stray character", P "VAR x : INT; END_VAR\nx := 1 ? 2;\nEND_PROGRAM",
         "t.st:3:8: error: unexpected character '?'\n"
         "t.st:3:10: error: expected ';' after the assignment, found integer literal\n"},
        {"direct address", P "VAR x AT %IX0.0 : BOOL; END_VAR\nEND_PROGRAM",
         "t.st:2:10: error: direct addresses (%I, %Q, %M) are not supported\n"
         "t.st:2:7: error: located variables (AT %...) are not supported\n"},
    });
}

// After a syntax error the parser picks up again at a later statement or POU, so one run can
// report independent mistakes without inventing new ones. In the second case x := 2 follows two
// broken statements and gives no error; in the fourth, END_PROGRAM still closes the program whose
// END_IF is missing, and PROGRAM Q after it is read normally.
TEST(Diagnostics, ParserRecovers) {
    check({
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
    });
}

// Checks that run on sources whose syntax is correct. Identifiers are printed in upper case
// whatever the source wrote, so y is reported as 'Y'. Snippets that are only about types or blocks
// still end with an empty program, because sources without a PROGRAM give an error of their own.
TEST(Diagnostics, NamesAndTypes) {
    // Each position points at the part to change: the value for a bad assignment, the operator for
    // operands that do not meet (3:8 in "i := b + 1"), the index for a[4], the bracket for a wrong
    // number of indexes. A cycle is reported once, at the reference that closes it: in "TYPE A :
    // B; B : A;" that is the last A, at column 17. Array sizes count both bounds, so 0..99999999
    // has 100000000 elements. 70000 is above 32767, the largest INT, and 1.0E39 is above the
    // largest REAL, about 3.4E38.
    check({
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
    });
}

// Rules about single statements that are correct in syntax. Assigning one TON to another is
// refused although both sides have the same type, so the rule is about instances and not about
// conversion.
TEST(Diagnostics, Statements) {
    // In the overlap case the label 1..3 covers 1, which the first branch already has. The message
    // names the shared value 1 and not the range, stands at the later label (column 22), and a
    // note points back to the earlier one at column 11.
    check({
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
    });
}

// Calls of function blocks and functions follow different rules. A block's parameters are named
// and its call is a statement, while a function may be called by position inside an expression, as
// F(1, 2) shows. From outside, a block's inputs can be written, its outputs only read, and its
// internal variables not reached at all.
TEST(Diagnostics, Calls) {
    // Both positional arguments of t(TRUE, T#1s) are reported, at columns 3 and 9, so one run
    // shows all that has to be named. With too many arguments the error stands at the first
    // surplus one: the 2 in x := F(1, 2), column 11. A function that calls itself directly is
    // reported at the call (1:23). When F and G call each other, both are reported, each at its
    // own declaration.
    check({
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
         "t.st:4:8: error: F has no parameter 'B'\nt.st:5:11: error: F takes 1 parameter\n"},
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
    });
}

// Checks on how programs, tasks and globals fit together. They look across POUs, so an error may
// stand at the user of a name while a note leads to its declaration. Having no program at all has
// no place in the source, so that message starts with plc-stc instead of a file position.
TEST(Diagnostics, Configuration) {
    // A rejected INTERVAL leaves the task without one, so T#1.5ms gives two errors, at the
    // parameter and at the task. Without a CONFIGURATION the program runs as INSTANCE0 in RES0,
    // which is why these names appear in a message about a source that does not contain them. An
    // external must have exactly the global's type: INT for a DINT is refused. A block's external
    // must also be named by the program that holds the instance; the error stands at that
    // instance, f at 3:5.
    check({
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
    });
}

TEST(Diagnostics, StopsAfterFiftyErrors) {
    std::string source = P;
    for (int i = 0; i < 200; ++i)
        source += "x := ;\n";
    source += "END_PROGRAM";
    stc::Result result = stc::compile({{"t.st", source}}, true);
    EXPECT_FALSE(result.ok);
    // The message about stopping is not counted as an error itself, so the count is the limit
    // exactly.
    EXPECT_EQ(result.error_count, 50u);
    // Only the closing message is searched for, since the full text also holds the fifty errors
    // before it.
    EXPECT_NE(result.diagnostics.find("too many errors (50), stopping"), std::string::npos);
}

}  // namespace
