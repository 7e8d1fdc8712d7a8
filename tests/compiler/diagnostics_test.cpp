// What the compiler reports, area by area: a snippet of one file t.st (and of a second, u.st, where
// a case needs two files; compiled as a test build where it says so) and every diagnostic it
// gives, as printed. Where the parser recovers, one run reports several errors.
#include <gtest/gtest.h>

#include <set>

#include "compiler/compiler.h"

namespace {

// One row of a table: a program and the whole text the compiler prints about it. Rows are
// aggregates filled by position, so a new field belongs at the end and needs a default, or the
// rows that give three values stop meaning what they say. A row with a second file has to write
// the test_build flag before it.
struct Case {
    // Names the row in a failure through SCOPED_TRACE. Nothing compares it, so its wording is
    // free, but it is what tells a reader which of a table's many rows went wrong.
    const char* what;
    // The text goes to the compiler unchanged. The positions in the expected output count lines
    // and columns of this text from 1, so an added blank or line break here moves numbers there.
    std::string source;
    // The complete output, compared as one string: the errors in their order, their notes, and a
    // newline after each line. Names appear in upper case however the source spells them (y gives
    // 'Y'), while file names keep their spelling. An empty text says that the source compiles.
    std::string diagnostics;
    // The flag changes what counts as an error: a source that declares no test is refused with it,
    // and ASSERT_TRUE is refused without it.
    bool test_build = false;  // plc-stc --test
    // Empty means that there is no second file, so a u.st that exists but holds nothing cannot be
    // asked for here. Its lines count from 1 again, apart from those of t.st.
    std::string second = "";  // u.st, when not empty
};

// The files of a snippet: t.st; or, when it starts with "==> NAME", several, each after its own
// such line.
std::vector<stc::Input> files_of(const std::string& source) {
    // The name given to an input matters to the result: a global variable list is called after its
    // file, so a VAR_GLOBAL in a plain snippet is the list T and its variable x is also reached as
    // T.x.
    std::vector<stc::Input> inputs;
    // The blank is part of the marker, so the name starts right behind it. The name may hold a
    // directory, as in one/gvl.st.
    const std::string marker = "==> ";
    // Looks at no more than the first four characters. A source shorter than the marker compares
    // unequal and is taken as a plain t.st, so a very short snippet needs no handling of its own.
    if (source.compare(0, marker.size(), marker) != 0) {
        inputs.push_back({"t.st", source});
    } else {
        // At the top of a pass `at` stands on the first character of a marker line. The last file
        // runs to the end of the source, so `at` then equals its size and the loop ends. A marker
        // line has to end with a newline, because the name is cut off there.
        for (size_t at = 0; at < source.size();) {
            size_t name_end = source.find('\n', at);
            // The search begins on the newline that ends the marker line and not behind it, so a
            // file without text still finds the next marker. Searching for newline and marker
            // together leaves a "==> " in the middle of a line as part of the text.
            size_t next = source.find("\n" + marker, name_end);
            // The newline before the next marker stays with the file it ends, and the next pass
            // starts on the marker itself. For "==> a.st\nVAR_GLOBAL x : INT; END_VAR\n==>
            // b.st..." name_end is 8 and next is 36, so end is 37: the name is characters 4 to 7
            // and the text the 28 characters from 9 to 36.
            size_t end = next == std::string::npos ? source.size() : next + 1;
            inputs.push_back({source.substr(at + marker.size(), name_end - at - marker.size()),
                              source.substr(name_end + 1, end - name_end - 1)});
            at = end;
        }
    }
    return inputs;
}

// The other two overloads end here, so the check below runs for the tables, for the count of
// message kinds and for the rows with carets alike. Options that are not set keep their defaults,
// among them the image sizes of 1024, 1024 and 4096 bytes on which the rows about located
// variables rely.
stc::Result diagnose(std::vector<stc::Input> inputs, bool test_build) {
    stc::Options options;
    options.tests = test_build;
    stc::Result result = stc::compile(inputs, true, options);
    // Fails on an error without text as well as on a text without an error. It does not end the
    // test: the result is still returned, and the caller's comparison then shows what was printed.
    EXPECT_EQ(result.ok, result.diagnostics.empty());
    return result;
}

// Takes a bare source, as the rows with carets need it: an ordinary build and no u.st. Calling it
// with a row's source instead of the row drops the row's test_build and second.
stc::Result diagnose(const std::string& source) {
    return diagnose(files_of(source), false);
}

// Compiles one row with its own files and build. The area's test uses it for the text and
// EveryKindHasACase for the kinds, so a row of the tables is compiled twice in a full run and has
// to give the same result both times.
stc::Result diagnose(const Case& c) {
    std::vector<stc::Input> inputs = files_of(c.source);
    // The second file goes last. That order decides which of two declarations is the first: for a
    // test name used in both files the error stands in u.st and the note in t.st.
    if (!c.second.empty()) inputs.push_back({"u.st", c.second});
    return diagnose(inputs, c.test_build);
}

// Goes through the whole table even after a mismatch, because EXPECT_EQ does not leave the loop. A
// changed wording thus shows all the rows it touches in one run, each with its source, without
// which the line and column numbers say little.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diagnose(c).diagnostics, c.diagnostics) << c.source;
    }
}

#define P "PROGRAM P\n"  // line 1; the snippets' own lines start at line 2

const std::string kLongString =
    P "VAR s : STRING; END_VAR\ns := '" + std::string(127, 'x') + "';\nEND_PROGRAM";

// The table sits in a function so that two tests can share it: the one below compares its texts,
// and EveryKindHasACase takes the function's address to collect the kinds of message. The same
// holds for the other tables. The static inside is built at the first call and the reference stays
// valid until the program ends.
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
        {"a WSTRING literal with an unknown escape",
         P "VAR s : WSTRING; END_VAR\ns := \"$0A\";\nEND_PROGRAM",
         "t.st:3:7: error: unknown escape in WSTRING literal: '$' is followed by $, ', \", L, N, "
         "P, R, T or four hexadecimal digits\n"},
        {"a control byte",
         P "VAR x : INT; END_VAR\nx := 1 \x7f"
           ";\nEND_PROGRAM",
         "t.st:3:8: error: unexpected byte 0x7F\n"},
    };
    return cases;
}

// A malformed literal still counts as a literal for the parser, so `x := 16#1G;` gives one error
// and the next line is checked as well. A stray character is dropped after its error: in `x := 1 ?
// 2;` the 2 is left behind the 1, and a second error asks for the ';' in column 10. A byte order
// mark at the start of the file takes no column, while further on each of its three bytes is an
// error.
TEST(Diagnostics, Lexer) {
    check(lexer_cases());
}

// The expected texts pin down the recovery: a row shows that later errors are still found and that
// the first one breeds no false ones. In the row of successive statements the good line `x := 2;`
// after two broken ones adds nothing, and in the row of the missing END_IF the PROGRAM Q that
// follows is read without a complaint.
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
         "t.st:1:1: error: expected PROGRAM, FUNCTION_BLOCK, FUNCTION, INTERFACE, TYPE or "
         "CONFIGURATION, "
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
    // The parentheses of the nesting row open in column 6, so the error at 3:72 is at the 67th of
    // them (6 + 66). More follow and none but the depth is complained of, although the line closes
    // none: giving up on the expression does not lead to a report for each open parenthesis.
    return cases;
}

// Two errors in a row can be one mistake. `t(IN := TRUE, NOT Q => b)` is told at NOT, in column
// 15, that negated outputs are not supported, and then at Q, in column 19, that the call's closing
// parenthesis was expected. Both lines are part of the row, so a change to the recovery shows here
// even when the first message stays the same.
TEST(Diagnostics, ParserRecovers) {
    check(parser_recovers_cases());
}

// The column says which part of an expression is meant. A complaint of an operator stands at the
// operator, one about a value's type at the start of the value: `i := b + 1` is reported in column
// 8, at the '+', and `x := d` in column 6, at the d. A member or an index that its variable cannot
// have is reported at the point or the bracket, as `x[1]` in column 2, but an index out of bounds
// at the index itself (`a[4]` in column 3).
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
        {"operands that do not meet",
         P "VAR i : LINT; u : ULINT; END_VAR\ni := i + u;\nEND_PROGRAM",
         "t.st:3:8: error: the operands of + are LINT and ULINT, which do not convert to one "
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
         "t.st:8:6: error: a string literal is a STRING, a WSTRING, a CHAR or a WCHAR\n"},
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
    // The size limits are tested with plainly larger values: an array of 100000000 elements
    // against 16777216 (2^24), and 100000 temporary values against 16384 (2^14), the latter
    // reported at the PROGRAM and not at the array. In the row of untyped literals
    // 18446744073709551615 is 2^64 - 1 and is accepted as a literal; its product with 2 is
    // refused, so the error is at the '*' in column 27 and not at the number.
    return cases;
}

TEST(Diagnostics, NamesAndTypes) {
    check(names_and_types_cases());
}

// The control variable of a FOR loop is guarded on three sides here: it has an integer type, a
// constant step is not 0, and the body does not assign it. A write to a bit of it, such as `i.%X2
// := TRUE`, counts as an assignment too and has its row among the user types.
const std::vector<Case>& statements_cases() {
    // A label that overlaps gets a note pointing at the earlier label. In `CASE x OF 1: x := 1;
    // 1..3: x := 2;` the range starts in column 22 and is reported with the value 1, the value it
    // shares with the label in column 11; the values 2 and 3 of the range are free and are not
    // mentioned.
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
    // An assignment to an element is reported at the bracket. In the row of the array input the
    // statement `a[1] := 0` starts in column 60 and the error is at 61, though its text names the
    // whole input 'A', since the rule is about the variable and not about the index.
    return cases;
}

// Labels are checked one by one: the row with two bad labels reports the empty range 3..1 in
// column 11 and the variable y in column 25, so the first error does not hide the second. Neither
// of them leads to an extra message about the statements behind the label.
TEST(Diagnostics, Statements) {
    check(statements_cases());
}

// A wrong number of parameters is reported in two ways. For a FUNCTION of the program the error
// stands at the first argument too many: in `x := F(1, 2)` with one input that is the 2, in column
// 11. For a standard function it stands at the function's name, as `x := ABS(1, 2)` in column 6,
// and gives the number found.
const std::vector<Case>& calls_cases() {
    // A FUNCTION that calls itself directly is reported at the call: in `FUNCTION F : INT F :=
    // F();` that is column 23. When the circle goes through another function there is no single
    // call to blame, so F and G are each reported at their declaration, in 1:1 and 2:1.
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
         "t.st:4:8: error: F has no parameter 'B' (inputs: A)\nt.st:5:11: error: F takes 1 "
         "parameter\n"},
        {"a block's parameter misnamed, a standard function's too",
         P "VAR l : LOGGER; x : INT; END_VAR\nl(SEND := TRUE, LEVEL := 1);\nx := LIMIT(MN := 0, "
           "IN := x, MAXIMUM := 9);\nx := ADD(IN1 := x, X := 1);\nEND_PROGRAM",
         "t.st:3:17: error: LOGGER has no parameter 'LEVEL' (inputs: SEND, TEXT, SEVERITY)\n"
         "t.st:4:6: error: LIMIT takes 3 operands, not 2\n"
         "t.st:4:30: error: LIMIT has no parameter 'MAXIMUM' (inputs: MN, IN, MX)\n"
         "t.st:5:6: error: ADD takes at least 2 operands, not 1\n"
         "t.st:5:20: error: ADD has no parameter 'X' (inputs: IN1, IN2, ...)\n"},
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
         "t.st:4:21: error: LEN has no output 'Q' (inputs: IN)\n"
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

// A misnamed parameter of a standard function also counts as a missing one. `LIMIT(MN := 0, IN :=
// x, MAXIMUM := 9)` gives two errors, 2 operands instead of 3 at the name and the unknown MAXIMUM
// at column 30, in the order of their columns. A FUNCTION of the program called with a wrong name,
// `F(b := 1)`, gives the one about the name and no second one for the input left out.
TEST(Diagnostics, Calls) {
    check(calls_cases());
}

// An error about the program as a whole has no place in a source and starts with plc-stc: instead
// of a file and position. The rows with nothing to run, too many variables and too many Python
// instances are of this kind. Errors tied to a declaration keep a position, even when they come
// out of comparing several declarations.
const std::vector<Case>& configuration_cases() {
    // A refused INTERVAL leaves the task without one, so T#1.5ms gives two errors. They are
    // printed by position and not by cause: the task without an interval at TASK in column 35
    // comes first, the reason for it at INTERVAL in column 42 second.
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
         "t.st:3:35: error: task 'T' has no INTERVAL\n"
         "t.st:3:42: error: a task's INTERVAL is a whole number of milliseconds, at least "
         "T#1ms\n"},
        // Reported at the VAR_EXTERNAL, not at the PROGRAM or its instance.
        {"a global that no one declares", P "VAR_EXTERNAL g : INT; END_VAR\nEND_PROGRAM",
         "t.st:2:14: error: VAR_EXTERNAL 'G' names no global: declare it in a VAR_GLOBAL section "
         "(a global variable list)\n"},
        {"a global that the configuration does not declare",
         P "VAR_EXTERNAL g : INT; END_VAR\nEND_PROGRAM\nCONFIGURATION C RESOURCE R ON PLC\nTASK "
           "T(INTERVAL := T#10ms); PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
         "t.st:2:14: error: program 'I' names the global 'G', which R and the configuration do not "
         "declare\n"
         "t.st:5:29: note: program instance 'I' is declared here\n"},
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
         "t.st:4:1: error: task 'A' has no INTERVAL\n"
         "t.st:4:20: error: INTERVAL is a TIME literal\n"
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
         "t.st:3:14: error: VAR_EXTERNAL 'G' names no global: declare it in a VAR_GLOBAL section "
         "(a global variable list)\n"},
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
    // The two intervals, 65537 and 65539, are odd and differ by 2, so they share no factor: the
    // base tick is 1 ms and the common period their product, 4295229443 ticks, just over 2^32 =
    // 4294967296. ARRAY[0..262144] has 262145 elements, one more than permitted. In the Python row
    // 1000001 instances count 11 variables each, which makes the 11000011 of the message.
    return cases;
}

// A VAR_EXTERNAL without a global gives one of two messages. Without a CONFIGURATION the text
// advises a global variable list; with one it names the program instance and the resource, and a
// note points at the instance. The row of the block named TASK0 expects no output at all: it shows
// that such a name is free when the compiler makes up the task itself.
TEST(Diagnostics, Configuration) {
    check(configuration_cases());
}

// An enumeration value without a number is one more than the value before it, and the range is
// checked on the result. In `F : (C := 32767, D)` C is the largest INT, D would be 32768, and the
// error is at D in column 43. The other list of the same row has a value that is no constant and a
// value declared twice, so three errors come from one line.
const std::vector<Case>& declarations_cases() {
    // The edge of a string's length is 126. The row on long strings has four declarations:
    // STRING[255] and WSTRING(127) are refused, while STRING[126] gives nothing and WSTRING[1]
    // nothing either. Round and square brackets mean the same, and the message writes square ones
    // for both. Zero and a variable as the length share another message, as there is no length to
    // name.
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
        {"strings longer than their value in the variable table",
         P "VAR s : STRING[255]; w : WSTRING(127); t : STRING[126]; u : WSTRING[1]; END_VAR\n"
           "END_PROGRAM",
         "t.st:2:9: error: STRING[255] is longer than a string can be: a string holds at most 126 "
         "bytes, as its value in the variable table is a length byte and 126 bytes\n"
         "t.st:2:26: error: WSTRING[127] is longer than a string can be: a string holds at most "
         "126 bytes, as its value in the variable table is a length byte and 126 bytes\n"},
        {"a string's length that is none",
         P "VAR n : INT; s : STRING[0]; w : WSTRING[n]; END_VAR\nEND_PROGRAM",
         "t.st:2:18: error: a string's length is a constant from 1 to 126\n"
         "t.st:2:33: error: a string's length is a constant from 1 to 126\n"},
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
         "t.st:2:17: error: 'Q' is not an input of TON (inputs: IN, PT)\n"
         "t.st:2:54: error: input 'PT' is given twice\n"},
    };
    // One row checks the form of initial values against four types in a single line: a plain value
    // for an array (column 31) and for a structure (43), a [...] list for an INT (57) and a (NAME
    // := ...) list for an INT (76). An error in one declaration does not end the check of the
    // section, so the four come out together.
    return cases;
}

// An error about a kind of section stands at the section's keyword, in column 1 of its line in
// these rows, and not at the variable in it: the fault lies with the section for all its variables
// at once. Errors about one variable, such as EN or a reserved name, stand at the variable.
TEST(Diagnostics, Declarations) {
    check(declarations_cases());
}

// Named constants and the conversions of mixed operands: what stays an error.
const std::vector<Case>& constants_and_conversions_cases() {
    // The type of a mixed operation decides what is reported. In `i := i + 40000` the constant
    // does not fit in INT, so the sum is a DINT and the assignment back to INT is the narrowing;
    // `d + 1.5` becomes an LREAL and does not go into a REAL. Both are reported at the '+' in
    // column 8. `i := r` has no operator and is reported at the value, in column 6.
    static const std::vector<Case> cases = {
        {"a bound that is a variable, not a constant",
         P "VAR n : INT := 3; a : ARRAY[1..n] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:2:29: error: array bounds are constant integers within DINT\n"},
        {"a REAL constant as a bound",
         P
         "VAR CONSTANT R : REAL := 2.0; END_VAR\nVAR a : ARRAY[1..R] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:3:15: error: array bounds are constant integers within DINT\n"},
        {"a constant STRING length out of range",
         P "VAR CONSTANT N : INT := 200; END_VAR\nVAR s : STRING[N]; END_VAR\nEND_PROGRAM",
         "t.st:3:9: error: STRING[200] is longer than a string can be: a string holds at most 126 "
         "bytes, as its value in the variable table is a length byte and 126 bytes\n"},
        // A constant is used in the declarations after its own.
        {"a constant used before its declaration",
         P "VAR a : INT := N; END_VAR\nVAR CONSTANT N : INT := 3; END_VAR\nEND_PROGRAM",
         "t.st:2:16: error: unknown name 'N'\n"},
        {"a case label that is a variable",
         P "VAR x, y : INT; END_VAR\nCASE x OF y: x := 1; END_CASE\nEND_PROGRAM",
         "t.st:3:11: error: a case label is a constant\n"},
        // Only a narrowing stays an error, and it names the conversion.
        {"narrowings",
         P "VAR i : INT; r : REAL; d : DINT; END_VAR\ni := i + 40000;\nr := d + 1.5;\ni := r;\n"
           "END_PROGRAM",
         "t.st:3:8: error: cannot use DINT as INT to assign (convert it with DINT_TO_INT)\n"
         "t.st:4:8: error: cannot use LREAL as REAL to assign (convert it with LREAL_TO_REAL)\n"
         "t.st:5:6: error: cannot use REAL as INT to assign (convert it with REAL_TO_INT)\n"},
        {"no real type that a LINT widens to",
         P "VAR l : LINT; r : LREAL; END_VAR\nr := l + 0.5;\nEND_PROGRAM",
         "t.st:3:10: error: cannot use a real literal as LINT here\n"},
        {"TRUNC of an integer, TO_INT of a DATE",
         P "VAR i : INT; d : DATE; END_VAR\ni := TRUNC(i);\ni := TO_INT(d);\nEND_PROGRAM",
         "t.st:3:6: error: TRUNC takes REAL or LREAL, not INT\n"
         "t.st:4:6: error: there is no conversion DATE_TO_INT\n"},
        {"beyond the largest REAL",
         P "VAR r : REAL; END_VAR\nr := 3.4028236E38;\nr := REAL#-3.5E38;\nr := 3.40282347E38;\n"
           "END_PROGRAM",
         "t.st:3:6: error: constant out of range for REAL\n"
         "t.st:4:6: error: constant out of range for REAL\n"},
        {"the date functions' parameters",
         P "VAR d : DATE; y : INT; r : REAL; END_VAR\nd := CONCAT_DATE(2024, 1);\nSPLIT_DATE(d, "
           "YEAR => r, WEEK => y);\ny := SPLIT_DATE(d);\nEND_PROGRAM",
         "t.st:3:6: error: CONCAT_DATE takes 3 operands, not 2\n"
         "t.st:4:23: error: output 'YEAR' is an integer and cannot be stored in REAL\n"
         "t.st:4:26: error: SPLIT_DATE has no output 'WEEK' (inputs: IN; outputs: YEAR, MONTH, "
         "DAY)\n"
         "t.st:5:6: error: SPLIT_DATE returns no value\n"},
        // A call of a library block names its parameters.
        {"a parameter that a library block does not have",
         P "VAR l : LOGGER; t : TON; END_VAR\nl(TRIG := TRUE);\nt(IN := TRUE, TRIG := FALSE);\n"
           "END_PROGRAM",
         "t.st:3:3: error: LOGGER has no parameter 'TRIG' (inputs: SEND, TEXT, SEVERITY)\n"
         "t.st:4:15: error: TON has no parameter 'TRIG' (inputs: IN, PT; outputs: Q, ET)\n"},
    };
    return cases;
}

// Global variable lists, AND_THEN and OR_ELSE, the semicolons that may be left out.
const std::vector<Case>& program_structure_cases() {
    // Each file counts its lines from 1, and its name becomes the list's name without directory
    // and extension and without regard to case. So one/gvl.st and two/GVL.st are two lists named
    // GVL, an error. 1.st and 2.st give no identifier: their lists have no name, their variables
    // share one space, and the second x is declared twice.
    static const std::vector<Case> cases = {
        {"AND_THEN and OR_ELSE of what is no BOOL",
         P "VAR b : BOOL; i : INT; END_VAR\nb := i AND_THEN b;\nb := b OR_ELSE 1;\nEND_PROGRAM",
         "t.st:3:6: error: AND_THEN needs BOOL operands, not INT\n"
         "t.st:4:16: error: OR_ELSE needs BOOL operands, not an integer literal\n"},
        {"PERSISTENT is RETAIN",
         "VAR_GLOBAL PERSISTENT RETAIN a : INT; END_VAR\nVAR_GLOBAL RETAIN PERSISTENT b : INT; "
         "END_VAR\nVAR_GLOBAL NON_RETAIN PERSISTENT c : INT; END_VAR\n" P "END_PROGRAM",
         "t.st:3:23: error: RETAIN or NON_RETAIN given twice\n"},
        {"a ';' after a statement is not optional",
         P "VAR x : INT; END_VAR\nIF x = 1 THEN x := 2 END_IF\nEND_PROGRAM",
         "t.st:3:22: error: expected ';' after the assignment, found 'END_IF'\n"},
        {"a variable of two lists",
         "==> a.st\nVAR_GLOBAL x : INT; END_VAR\n==> b.st\nVAR_GLOBAL x : DINT; END_VAR\n" P
         "VAR y : DINT; END_VAR\ny := x;\ny := A.x + B.x;\nEND_PROGRAM",
         "b.st:4:6: error: 'X' is a variable of several global lists (A, B): write LIST.NAME\n"},
        {"two lists of one name",
         "==> one/gvl.st\nVAR_GLOBAL x : INT; END_VAR\n==> two/GVL.st\nVAR_GLOBAL y : INT; "
         "END_VAR\n" P "END_PROGRAM",
         "two/GVL.st:1:1: error: global list 'GVL' is declared twice (by two files of that name)\n"
         "one/gvl.st:1:1: note: first declared here\n"},
        {"a qualified_only list without a name",
         "==> my-globals.st\n{attribute 'qualified_only'}\nVAR_GLOBAL x : INT; END_VAR\n==> "
         "t.st\n" P "END_PROGRAM",
         "my-globals.st:2:1: error: a list with {attribute 'qualified_only'} is reached as "
         "LIST.NAME, and LIST is its file's name: name the file like an identifier (GVL.st)\n"},
        {"two lists without a name declare one variable",
         "==> 1.st\nVAR_GLOBAL x : INT; END_VAR\n==> 2.st\nVAR_GLOBAL x : INT; END_VAR\n" P
         "END_PROGRAM",
         "2.st:1:12: error: 'X' is declared twice\n"
         "1.st:1:12: note: first declared here\n"},
        {"a list without the variable named",
         "VAR_GLOBAL x : INT; END_VAR\n" P "VAR y : INT; END_VAR\ny := T.z;\nEND_PROGRAM",
         "t.st:4:7: error: global list T has no variable 'Z'\n"},
        {"a qualified_only list's variable without its list",
         "{attribute 'qualified_only'}\nVAR_GLOBAL x : INT; END_VAR\n" P
         "VAR y : INT; END_VAR\ny := x;\ny := T.x;\nEND_PROGRAM",
         "t.st:5:6: error: unknown name 'X'\n"},
        {"VAR_EXTERNAL of a list's global",
         "VAR_GLOBAL x : INT; END_VAR\nVAR_GLOBAL CONSTANT k : INT := 1; END_VAR\n" P
         "VAR_EXTERNAL x : DINT; k : INT; END_VAR\nEND_PROGRAM",
         "t.st:4:14: error: VAR_EXTERNAL 'X' is DINT, the global is INT\n"
         "t.st:4:24: error: global 'K' is a constant: declare it VAR_EXTERNAL CONSTANT\n"},
        // Its VAR_EXTERNAL would point nowhere: refused, not left to fail when it runs.
        {"a global instance of a block with a VAR_EXTERNAL",
         "FUNCTION_BLOCK F VAR_EXTERNAL g : INT; END_VAR g := 1; END_FUNCTION_BLOCK\n" P
         "END_PROGRAM\nCONFIGURATION C VAR_GLOBAL g : INT; f : F; END_VAR\nRESOURCE R ON PLC TASK "
         "T(INTERVAL := T#10ms); PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
         "t.st:4:37: error: global 'F' is an instance of F, whose VAR_EXTERNAL 'G' only an "
         "instance "
         "in a POU binds: declare the instance in a PROGRAM, or that global in a global variable "
         "list\n"},
        {"diagnostics of every stage in source order",
         "CONFIGURATION C RESOURCE R ON PLC TASK T(INTERVAL := T#1.5ms);\nPROGRAM I WITH T : P; "
         "END_RESOURCE END_CONFIGURATION\n" P "VAR x : INT; END_VAR\nx := y;\nEND_PROGRAM",
         "t.st:1:35: error: task 'T' has no INTERVAL\n"
         "t.st:1:42: error: a task's INTERVAL is a whole number of milliseconds, at least T#1ms\n"
         "t.st:5:6: error: unknown name 'Y'\n"},
    };
    return cases;
}

// What the language has and the compiler does not, named where it stands.
const std::vector<Case>& unsupported_cases() {
    // A feature of the language that is not supported is recognised and refused by its name, at
    // the word that begins it. How much is skipped then differs: in the instruction list the error
    // at LD covers ST in the next line, and INITIAL_STEP covers the TRANSITION after it, while a
    // JMP and the label in the next line each get a report.
    static const std::vector<Case> cases = {
        {"an instruction list", P "VAR x, y : BOOL; END_VAR\nLD x\nST y\nEND_PROGRAM",
         "t.st:3:1: error: instruction lists (IL) are not supported: write the body in Structured "
         "Text\n"},
        {"steps and transitions",
         P "VAR x : BOOL; END_VAR\nINITIAL_STEP S0 : END_STEP\nTRANSITION FROM S0 TO S1 := x; "
           "END_TRANSITION\nEND_PROGRAM",
         "t.st:3:1: error: SFC elements and actions (INITIAL_STEP, STEP, TRANSITION, ACTION) are "
         "not supported\n"},
        {"an action", P "END_PROGRAM\nACTION A:\nEND_ACTION",
         "t.st:3:1: error: SFC elements and actions (INITIAL_STEP, STEP, TRANSITION, ACTION) are "
         "not supported\n"},
        {"a jump and a label", P "VAR x : INT; END_VAR\nJMP done;\ndone: x := 1;\nEND_PROGRAM",
         "t.st:3:1: error: jumps and labels (JMP) are not supported\n"
         "t.st:4:1: error: jumps and labels (JMP) are not supported\n"},
        {"VAR_STAT, VAR_ACCESS and VAR_CONFIG",
         P "VAR_STAT s : INT; END_VAR\nEND_PROGRAM\nCONFIGURATION C VAR_ACCESS a : R.I.X : INT; "
           "END_VAR\nRESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM I WITH T : P; "
           "END_RESOURCE\nVAR_CONFIG R.I.X : INT := 1; END_VAR\nEND_CONFIGURATION",
         "t.st:2:1: error: VAR_STAT is not supported\n"
         "t.st:4:17: error: VAR_ACCESS is not supported\n"
         "t.st:6:1: error: VAR_CONFIG is not supported\n"},
        {"an edge-triggered input",
         "FUNCTION_BLOCK F VAR_INPUT x : BOOL R_EDGE; END_VAR END_FUNCTION_BLOCK\n" P "END_PROGRAM",
         "t.st:1:37: error: edge-triggered inputs (R_EDGE, F_EDGE) are not supported: use R_TRIG "
         "or F_TRIG\n"},
        {"a namespace",
         "NAMESPACE N\nFUNCTION F : INT F := 1; END_FUNCTION\nEND_NAMESPACE\n" P "END_PROGRAM",
         "t.st:1:1: error: namespaces (NAMESPACE) are not supported\n"},
        {"a union", "TYPE U : UNION a : INT; b : WORD; END_UNION; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:10: error: unions (UNION) are not supported\n"},
    };
    return cases;
}

// Compares the rows on named constants and mixed operands. A named constant is replaced by its
// value before the check, so the message about `STRING[N]` with N := 200 speaks of STRING[200];
// whoever changes the value in the source has to change the expected text too.
TEST(Diagnostics, ConstantsAndConversions) {
    check(constants_and_conversions_cases());
}

TEST(Diagnostics, ProgramStructure) {
    check(program_structure_cases());
}

TEST(Diagnostics, UnsupportedByName) {
    check(unsupported_cases());
}

// The types users declare: enumerations with a base type, bit and partial access, subranges,
// aggregates as results and blocks as parameters, open arrays, the wide and long types.
const std::vector<Case>& user_types_cases() {
    // Values and parts are counted against the size of the type. `BYTE (A := 255, B)` makes B 256
    // and is refused at B; a WORD has bits 0 to 15 and bytes 0 and 1, so .16 and .%B2 are outside,
    // while .%D0 exists nowhere in it and is called wider than WORD. A number that is given
    // outright and does not fit, such as C := -200 for SINT, gets the other message about
    // constants.
    static const std::vector<Case> cases = {
        {"an enumeration's base that is no integer",
         "TYPE E : REAL (A := 1); F : (B, C) STRING; END_TYPE\n" P "END_PROGRAM",
         "t.st:1:10: error: an enumeration's base type is an integer or a bit string, not REAL\n"
         "t.st:1:36: error: an enumeration's base type is an integer or a bit string, not "
         "STRING\n"},
        {"enumeration values outside the base type",
         "TYPE E : BYTE (A := 255, B); F : SINT (C := -200); END_TYPE\n" P "END_PROGRAM",
         "t.st:1:26: error: enumeration value outside BYTE\n"
         "t.st:1:45: error: an enumeration value is a constant integer within SINT\n"},
        {"a qualified value the enumeration lacks",
         "TYPE E : INT (A := 1); END_TYPE\n" P "VAR v : E; END_VAR\nv := E.B;\nEND_PROGRAM",
         "t.st:4:6: error: enumeration E has no value 'B'\n"},
        {"bits of what has none",
         P "VAR r : REAL; b : BOOL; s : STRING; x : BOOL; END_VAR\nx := r.0;\nx := b.%X0;\n"
           "x := s.%B0;\nEND_PROGRAM",
         "t.st:3:7: error: '.0' needs an integer or a bit string, not REAL\n"
         "t.st:4:7: error: '.%X0' needs an integer or a bit string, not BOOL\n"
         "t.st:5:7: error: '.%B0' needs an integer or a bit string, not STRING\n"},
        {"parts beyond the whole",
         P "VAR w : WORD; i : SINT; x : BOOL; b : BYTE; END_VAR\nx := w.16;\nb := w.%B2;\n"
           "w.%D0 := 0;\ni.%X8 := TRUE;\nEND_PROGRAM",
         "t.st:3:7: error: '.16' is outside WORD, whose bits are numbered 0 to 15\n"
         "t.st:4:7: error: '.%B2' is outside WORD, whose bytes are numbered 0 to 1\n"
         "t.st:5:2: error: '.%D0' is wider than WORD\n"
         "t.st:6:2: error: '.%X8' is outside SINT, whose bits are numbered 0 to 7\n"},
        {"a bit as VAR_IN_OUT, written through a constant or a FOR variable",
         "FUNCTION_BLOCK F VAR_IN_OUT b : BOOL; END_VAR END_FUNCTION_BLOCK\n" P
         "VAR f : F; w : WORD; i : INT; END_VAR\nVAR CONSTANT c : WORD := 1; END_VAR\n"
         "f(b := w.1);\nc.0 := TRUE;\nFOR i := 0 TO 3 DO i.%X2 := TRUE; END_FOR;\nEND_PROGRAM",
         "t.st:5:9: error: a bit or part of a variable cannot be passed as VAR_IN_OUT\n"
         "t.st:6:2: error: cannot assign to 'C': it is a constant\n"
         "t.st:7:21: error: the control variable 'I' is not assigned inside its FOR loop\n"},
        {"subranges of what has none, of bounds that are none",
         P "VAR n : INT; a : REAL (0..1); b : INT (0..n); c : SINT (0..200); d : INT (5..1); "
           "END_VAR\nEND_PROGRAM",
         "t.st:2:18: error: a subrange's base type is an integer or a bit string, not REAL\n"
         "t.st:2:40: error: subrange bounds are constant integers within INT\n"
         "t.st:2:57: error: subrange bounds are constant integers within SINT\n"
         "t.st:2:75: error: subrange 5..1 is empty\n"},
        {"a subrange without its '..'", P "VAR e : INT (0 10); END_VAR\nEND_PROGRAM",
         "t.st:2:16: error: expected '..' between the bounds of a subrange, found integer "
         "literal\n"},
        {"initial values outside a subrange",
         "TYPE PCT : INT (0..100) := 101; END_TYPE\n" P
         "VAR q : INT (-5..5) := -6; END_VAR\nEND_PROGRAM",
         "t.st:1:28: error: constant 101 is outside 0..100, the range of PCT\n"
         "t.st:3:24: error: constant -6 is outside -5..5, the range of INT (-5..5)\n"},
        {"constants assigned outside a subrange",
         "TYPE PCT : INT (0..100); END_TYPE\n"
         "FUNCTION F : INT VAR_INPUT x : PCT; END_VAR F := x; END_FUNCTION\n" P
         "VAR p : PCT; i : INT; END_VAR\np := 200;\np := 50 + 51;\n"
         "i := F(x := -1);\nFOR p := 101 TO 200 DO END_FOR;\np := i + 500;\nEND_PROGRAM",
         "t.st:5:6: error: constant 200 is outside 0..100, the range of PCT\n"
         "t.st:6:9: error: constant 101 is outside 0..100, the range of PCT\n"
         "t.st:7:13: error: constant -1 is outside 0..100, the range of PCT\n"
         "t.st:8:10: error: constant 101 is outside 0..100, the range of PCT\n"},
        {"references that would leave a subrange",
         "TYPE PCT : INT (0..100); END_TYPE\n"
         "FUNCTION_BLOCK F VAR_IN_OUT x : INT; y : PCT; END_VAR END_FUNCTION_BLOCK\n"
         "PROGRAM P VAR f : F; p : PCT; i : INT; END_VAR VAR_EXTERNAL g : INT; END_VAR\n"
         "f(x := p, y := i);\nEND_PROGRAM\n"
         "CONFIGURATION C VAR_GLOBAL g : PCT; END_VAR RESOURCE R ON PLC TASK T(INTERVAL := "
         "T#10ms); PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
         "t.st:3:61: error: VAR_EXTERNAL 'G' is INT, the global is PCT\n"
         "t.st:4:8: error: VAR_IN_OUT 'X' is INT; PCT is passed\n"
         "t.st:4:16: error: VAR_IN_OUT 'Y' is PCT; INT is passed\n"},
        {"instances where a function or a copy would hold them",
         "TYPE S : STRUCT t : TON; END_STRUCT; END_TYPE\n"
         "FUNCTION F : S END_FUNCTION\n"
         "FUNCTION G : INT VAR s : S; END_VAR VAR_INPUT a : ARRAY[1..2] OF TON; END_VAR G := 1; "
         "END_FUNCTION\n"
         "FUNCTION_BLOCK B VAR_OUTPUT t : TON; END_VAR VAR_TEMP s : S; END_VAR "
         "END_FUNCTION_BLOCK\n"
         "PROGRAM P VAR_INPUT t : TON; END_VAR END_PROGRAM",
         "t.st:2:14: error: a function block instance cannot be here\n"
         "t.st:3:26: error: a function block instance cannot be here\n"
         "t.st:3:51: error: a function block instance cannot be here\n"
         "t.st:4:33: error: a function block instance cannot be here\n"
         "t.st:4:59: error: a function block instance cannot be here\n"
         "t.st:5:25: error: a function block instance cannot be here\n"},
        {"a block of globals in a structure",
         "FUNCTION_BLOCK B VAR_EXTERNAL g : INT; END_VAR END_FUNCTION_BLOCK\n"
         "TYPE S : STRUCT a : INT; b : ARRAY[1..2] OF B; END_STRUCT; END_TYPE\n" P "END_PROGRAM",
         "t.st:2:26: error: function block 'B' uses the global 'G' (VAR_EXTERNAL) and cannot be "
         "in a structure\n"},
        {"a structure of instances assigned",
         "TYPE S : STRUCT t : TON; END_STRUCT; END_TYPE\n" P
         "VAR a, b : S; END_VAR\na := b;\nEND_PROGRAM",
         "t.st:4:1: error: S holds function block instances, which cannot be assigned\n"},
        {"a block given as an input: read, never called, written or left out",
         "FUNCTION_BLOCK R VAR_IN_OUT io : TON; END_VAR END_FUNCTION_BLOCK\n"
         "FUNCTION_BLOCK B VAR_INPUT t : TON; END_VAR VAR r : R; x : BOOL; END_VAR\n"
         "t(IN := TRUE);\nt.IN := TRUE;\nr(io := t);\nx := t.Q;\nEND_FUNCTION_BLOCK\n" P
         "VAR b : B; c : CTU; x : BOOL; END_VAR\nb();\nb(t := c);\nx := b.t.Q;\nEND_PROGRAM",
         "t.st:3:1: error: 'T' is a function block input, which is read and not called: pass it "
         "as VAR_IN_OUT to call it\n"
         "t.st:4:2: error: cannot assign to 'T': a function block input is read-only\n"
         "t.st:5:9: error: cannot pass as VAR_IN_OUT 'T': a function block input is read-only\n"
         "t.st:10:1: error: function block input 'T' of B is given in every call\n"
         "t.st:11:8: error: VAR_IN_OUT 'T' is TON; CTU is passed\n"
         "t.st:12:7: error: 'T' is internal to B: only its inputs and outputs are reached from "
         "outside\n"},
        {"ARRAY[*] but for a VAR_IN_OUT",
         "TYPE V : ARRAY[*] OF INT; S : STRUCT a : ARRAY[*] OF INT; END_STRUCT; END_TYPE\n"
         "FUNCTION F : INT VAR_INPUT a : ARRAY[*] OF INT; END_VAR VAR_IN_OUT b : ARRAY[1..2] OF "
         "ARRAY[*] OF INT; END_VAR F := 1; END_FUNCTION\n" P
         "VAR a : ARRAY[*] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:1:10: error: ARRAY[*] is the type of a VAR_IN_OUT (of any array of its elements), "
         "not of other variables or of types\n"
         "t.st:1:42: error: ARRAY[*] is the type of a VAR_IN_OUT (of any array of its elements), "
         "not of other variables or of types\n"
         "t.st:2:32: error: ARRAY[*] is the type of a VAR_IN_OUT (of any array of its elements), "
         "not of other variables or of types\n"
         "t.st:2:87: error: ARRAY[*] is the type of a VAR_IN_OUT (of any array of its elements), "
         "not of other variables or of types\n"
         "t.st:4:9: error: ARRAY[*] is the type of a VAR_IN_OUT (of any array of its elements), "
         "not of other variables or of types\n"},
        {"an ARRAY[*] with bounds", P "VAR a : ARRAY[*, 1..2] OF INT; END_VAR\nEND_PROGRAM",
         "t.st:2:18: error: expected '*' for each dimension of an ARRAY[*], found integer "
         "literal\n"},
        {"ARRAY[*] whole, of other dimensions or elements, and its bounds",
         "FUNCTION F : INT VAR_IN_OUT a : ARRAY[*] OF INT; END_VAR VAR b : ARRAY[1..2] OF INT; "
         "i : INT; END_VAR\n"
         "a := b;\nb := a;\ni := a[1, 2];\ni := LOWER_BOUND(i, 1);\ni := UPPER_BOUND(a, 2);\n"
         "i := UPPER_BOUND(a, i);\nF := 1;\nEND_FUNCTION\n" P
         "VAR m : ARRAY[1..2, 1..2] OF INT; r : ARRAY[1..2] OF REAL; i : INT; END_VAR\n"
         "i := F(m);\ni := F(a := r);\nEND_PROGRAM",
         "t.st:2:1: error: an ARRAY[*] is reached element by element, not assigned whole\n"
         "t.st:3:1: error: an ARRAY[*] is reached element by element, not assigned whole\n"
         "t.st:4:7: error: ARRAY[*] OF INT takes 1 index, not 2\n"
         "t.st:5:18: error: LOWER_BOUND needs an array, not INT\n"
         "t.st:6:21: error: the dimension of UPPER_BOUND is a constant from 1 to 1\n"
         "t.st:7:21: error: the dimension of UPPER_BOUND is a constant from 1 to 1\n"
         "t.st:12:8: error: VAR_IN_OUT 'A' is ARRAY[*] OF INT; ARRAY[1..2,1..2] OF INT is "
         "passed\n"
         "t.st:13:13: error: VAR_IN_OUT 'A' is ARRAY[*] OF INT; ARRAY[1..2] OF REAL is passed\n"},
        {"long times past their range",
         P
         "VAR t : LTIME; d : LDATE; x : LDT; END_VAR\n"
         "t := LTIME#106751d23h47m16s854ms775us807ns;\nt := LT#-106751d23h47m16s854ms775us808ns;\n"
         "d := LDATE#2262-04-11;\nd := LD#2262-04-12;\nx := LDT#1677-09-21-00:12:43;\n"
         "END_PROGRAM",
         "t.st:4:6: error: literal 'LT#-106751d23h47m16s854ms775us808ns' out of range: an LTIME "
         "lies within 2^63 - 1 nanoseconds either side of 0 (LTIME#106751d23h47m16s854ms775us807ns)"
         "\n"
         "t.st:6:6: error: literal 'LD#2262-04-12' out of range: long dates and times lie within "
         "2^63 - 1 nanoseconds either side of 1970 (from 1677-09-21-00:12:43.145224193 to "
         "2262-04-11-23:47:16.854775807)\n"
         "t.st:7:6: error: literal 'LDT#1677-09-21-00:12:43' out of range: long dates and times "
         "lie within 2^63 - 1 nanoseconds either side of 1970 (from 1677-09-21-00:12:43.145224193 "
         "to 2262-04-11-23:47:16.854775807)\n"},
        {"characters and texts of the other kind",
         P "VAR c : CHAR; w : WCHAR; s : STRING; ws : WSTRING; END_VAR\n"
           "c := 'AB';\nc := CHAR#\"A\";\nw := \"AB\";\nw := WCHAR#\"$D83D\";\nws := s;\n"
           "s := ws;\ns := CONCAT(s, ws);\nws := \"" +
             std::string(125, 'x') +
             "\u00e9\";\n"
             "END_PROGRAM",
         "t.st:3:6: error: a CHAR literal is one character of one byte ('A', '$41')\n"
         "t.st:4:6: error: a CHAR literal is one character of one byte ('A', '$41')\n"
         "t.st:5:6: error: a WCHAR literal is one character up to U+FFFF (\"A\", \"$00C4\")\n"
         "t.st:7:7: error: cannot use STRING as WSTRING to assign (convert it with "
         "STRING_TO_WSTRING)\n"
         "t.st:8:6: error: cannot use WSTRING as STRING to assign (convert it with "
         "WSTRING_TO_STRING)\n"
         "t.st:9:13: error: CONCAT takes texts of one type: WSTRING and STRING (convert with "
         "STRING_TO_WSTRING or WSTRING_TO_STRING)\n"
         "t.st:10:7: error: WSTRING literal of 127 bytes in UTF-8: a WSTRING holds at most 126\n"},
        {"long and short times together",
         P "VAR t : TIME; l : LTIME; d : DATE; END_VAR\nl := l + t;\nt := l;\n"
           "l := DATE_TO_LTIME(d);\nEND_PROGRAM",
         "t.st:3:8: error: no operation LTIME + TIME\n"
         "t.st:4:6: error: cannot use LTIME as TIME to assign (convert it with LTIME_TO_TIME)\n"
         "t.st:5:6: error: there is no conversion DATE_TO_LTIME\n"},
    };
    // The long times end at 2^63 - 1 nanoseconds, 9223372036854775807, which is 106751 days,
    // 23:47:16 and 854775807 ns. The literal with 807 ns passes and the negative one with 808 ns
    // is refused, a difference of one nanosecond. For dates the edge falls inside a day:
    // 2262-04-11 begins before it and is accepted, 2262-04-12 is not.
    return cases;
}

// Two more edges are in this table. A WSTRING is measured in bytes of UTF-8: 125 letters and one é
// are 126 characters but 127 bytes, and are refused. A subrange is checked for constants, computed
// ones included (50 + 51 is refused as 101); `p := i + 500` in the same row gives no error, since
// its value is not known when the source is compiled.
TEST(Diagnostics, UserTypes) {
    check(user_types_cases());
}

// Joins `times` copies of a text; 0 gives an empty string. The rows below use it for sources whose
// size is the point of the test, where the number of copies also goes into the expected column.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Writes the line of an error in t.st, so that a row can give its column as a sum: the column of
// the first piece plus the number of pieces before the refused one times their width. Line and
// column count from 1. It covers errors only; lines without a position are added as plain text.
std::string at(int line, size_t column, const std::string& message) {
    return "t.st:" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message +
           "\n";
}

// The limits that keep the compiler's recursion bounded, and the bound on errors.
const std::vector<Case>& limits_cases() {
    // The table is built by a lambda that runs once, when the static is initialised, because some
    // rows need loops to write their source. The result is const like the other tables and is
    // returned in the same way, so the two tests that read it need not know the difference.
    static const std::vector<Case> cases = [] {
        // In the first row, `TYPE S : ` takes nine columns, so STRUCT number 201 starts at 10 +
        // 200 * 11 = 2210. Behind the 201 openings come `INT; ` with five columns and the
        // END_STRUCTs with twelve each. Two hundred of them are taken as the ends of the open
        // structures and the last one, at 10 + 2211 + 5 + 2400 = 4626, is left over, as is its ';'
        // ten columns further on.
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
        // The first '[' stands in column 31 and each takes one column, so number 201 is at 31 +
        // 200 = 231. Two hundred levels are accepted and the next is refused, and one error is all
        // the row gives: the closing brackets left over do not lead to others.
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
        // Column of the mention of T500 in `T499 : T500;`, found while the chain is written,
        // because the entries differ in length with the number of digits and a closed formula
        // would be easy to get wrong.
        size_t where = 0;
        for (int i = 0; i <= 500; ++i) {
            // The entries run from T0 to T500, and each names the next one. T500 names T501, which
            // is added as an INT behind the loop, so the chain has an end and its depth is the one
            // thing wrong with it.
            std::string next = "T" + std::to_string(i + 1);
            // Taken before the entry is appended, so chain.size() is the offset at which `T499 : `
            // begins. Its seven characters lead to the type's name, and 1 turns the offset into a
            // column. T0 to T499 are then 500 types being resolved, and the step to T500 is the
            // one refused. The empty string makes a std::string of the literal, so that size() can
            // be asked for.
            if (i == 499) where = chain.size() + ("T499 : " + std::string()).size() + 1;
            chain += "T" + std::to_string(i) + " : " + next + "; ";
        }
        list.push_back(
            {"types defined by one another too deeply",
             chain + "T501 : INT; END_TYPE\n" P "END_PROGRAM",
             at(1, where, "types are defined in terms of one another more than 500 deep")});
        // The same limit of 500 for blocks that hold one another. Here each block has a line of
        // its own, so the refused one is found by its line and the column stays small.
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
        // The accepted side of the limit: exactly 1000 operators and no output. Without this row a
        // limit that had slipped to a lower number would still pass the rows that exceed it by
        // far.
        list.push_back({"a chain of 1,000 operators",
                        P "VAR X : DINT; END_VAR\nX := X" + repeat("+X", 1000) + ";\nEND_PROGRAM",
                        ""});
        list.push_back(
            {"a sum of 400,000 terms",
             P "VAR X : DINT; END_VAR\nX := 1" + repeat("+1", 399999) + ";\nX := ;\nEND_PROGRAM",
             at(3, 7 + 1000 * 2, too_long) + at(4, 6, "expected an expression, found ';'")});
        // The limit counts powers, member accesses and indexes like sums; the step is the width of
        // `**1`, `.A` or `[1]`. The last line is about depth and not about length: the parenthesis
        // holds 1 + 999 = 1000 multiplications, which is still permitted, and the '-' in column 8
        // that takes it as an operand would be number 1001 on the path. The error therefore stands
        // at that '-', far before the end of the chain.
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
        // Sixty broken lines are given and fifty reported; the other ten leave no trace but the
        // closing message, which has no position and is not counted as one of the fifty.
        list.push_back({"more than fifty errors", P + repeat("x := ;\n", 60) + "END_PROGRAM",
                        errors + "plc-stc: error: too many errors (50), stopping\n"});
        return list;
    }();
    return cases;
}

// Compares texts that are built from the same numbers as the sources, so a changed limit shows up
// as a wrong column, a wrong line or a missing error. The tables' other tests keep their sources
// short; here the size is the input, and a compiler that recursed without a bound would end this
// test by a crash instead of a mismatch.
TEST(Diagnostics, Limits) {
    check(limits_cases());
}

// Tests: what a test build allows, the time limits, the assertions' operands; and the assertions
// outside one.
const std::vector<Case>& tests_cases() {
    // Apart from the first row, which shows an assertion refused in an ordinary build, the rows
    // give true as their fourth value. Left out, it would make a row fail for another reason,
    // namely that assertions do not belong there. Two rows also give u.st as the fifth value, to
    // have something declared a second time in another file.
    static const std::vector<Case> cases = {
        {"an assertion outside a test build",
         "FUNCTION_BLOCK FB\nASSERT_TRUE(TRUE, 'x');\nEND_FUNCTION_BLOCK\nPROGRAM P END_PROGRAM",
         "t.st:2:1: error: ASSERT_TRUE belongs to tests: build them with the program's sources as "
         "a test build (plc-stc --test, tools/run --test)\n"},
        {"a test marked on a program",
         "PROGRAM Q END_PROGRAM\n{attribute 'test'}\nPROGRAM P END_PROGRAM\n"
         "FUNCTION_BLOCK TEST_A TEST_DONE(); END_FUNCTION_BLOCK",
         "t.st:2:1: error: {attribute 'test'} marks a FUNCTION_BLOCK, not PROGRAM 'P'\n", true},
        {"a test with inputs",
         "FUNCTION_BLOCK TEST_A\nVAR_INPUT A : INT; END_VAR\nVAR_IN_OUT B : INT; END_VAR\n"
         "TEST_DONE();\nEND_FUNCTION_BLOCK",
         "t.st:2:1: error: test 'TEST_A' has inputs (VAR_INPUT): a test is started alone and given "
         "nothing; declare its variables in VAR\n"
         "t.st:3:1: error: test 'TEST_A' has in-outs (VAR_IN_OUT): a test is started alone and "
         "given nothing; declare its variables in VAR\n",
         true},
        {"two tests of one name in two files",
         "{attribute 'test'}\nFUNCTION_BLOCK CHECK_A TEST_DONE(); END_FUNCTION_BLOCK",
         "u.st:3:1: error: two tests are named 'CHECK_A': the runner tells tests by their names\n"
         "t.st:2:1: note: first declared here\n",
         true,
         "PROGRAM P END_PROGRAM\n{attribute 'test'}\nFUNCTION_BLOCK CHECK_A END_FUNCTION_BLOCK"},
        {"time limits: not on a test, not a positive TIME in quotes",
         "{attribute 'time_limit' := 'T#1m'}\nFUNCTION_BLOCK VALVE END_FUNCTION_BLOCK\n"
         "{attribute 'time_limit' := 'soon'}\nFUNCTION_BLOCK TEST_A END_FUNCTION_BLOCK\n"
         "{attribute 'time_limit'}\nFUNCTION_BLOCK TEST_B END_FUNCTION_BLOCK\n"
         "{attribute 'time_limit' := 'T#0s'}\nFUNCTION_BLOCK TEST_C END_FUNCTION_BLOCK\n"
         "{attribute 'time_limit' := T#1m}\nFUNCTION_BLOCK TEST_D END_FUNCTION_BLOCK\n"
         "{ attribute 'TIME_LIMIT' := 'T#1h30m' }\nFUNCTION_BLOCK TEST_E END_FUNCTION_BLOCK",
         "t.st:1:1: error: {attribute 'time_limit'} belongs to a test, not to 'VALVE'\n"
         "t.st:3:1: error: a test's time limit is a positive TIME in quotes, as in {attribute "
         "'time_limit' := 'T#2h'}\n"
         "t.st:5:1: error: a test's time limit is a positive TIME in quotes, as in {attribute "
         "'time_limit' := 'T#2h'}\n"
         "t.st:7:1: error: a test's time limit is a positive TIME in quotes, as in {attribute "
         "'time_limit' := 'T#2h'}\n"
         "t.st:9:1: error: a test's time limit is a positive TIME in quotes, as in {attribute "
         "'time_limit' := 'T#2h'}\n",
         true},
        {"a test build without a test", "PROGRAM P END_PROGRAM",
         "plc-stc: error: the sources declare no test: mark a FUNCTION_BLOCK with {attribute "
         "'test'} or begin its name with TEST_\n",
         true},
        {"a CONFIGURATION beside the program and another beside the tests",
         "PROGRAM P END_PROGRAM\nCONFIGURATION A RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); "
         "PROGRAM I WITH T : P; END_RESOURCE END_CONFIGURATION",
         "u.st:2:1: error: the tests declare a CONFIGURATION and so does the program: a test build "
         "has one, the program's\n"
         "t.st:2:1: note: the program's is here\n",
         true,
         "FUNCTION_BLOCK TEST_A TEST_DONE(); END_FUNCTION_BLOCK\n"
         "CONFIGURATION B RESOURCE R ON PLC END_RESOURCE END_CONFIGURATION"},
        {"a test's global that no one declares",
         "FUNCTION_BLOCK TEST_A\nVAR_EXTERNAL G : INT; END_VAR\nTEST_DONE();\nEND_FUNCTION_BLOCK",
         "t.st:2:14: error: test 'TEST_A' names the global 'G', which the configuration does not "
         "declare\n",
         true},
        {"assertions on operands that do not meet",
         "FUNCTION_BLOCK TEST_A\n"
         "VAR I : INT; S : STRING; B : BOOL; A : ARRAY[1..2] OF INT; R : REAL; END_VAR\n"
         "ASSERT_EQ(T#1s, I, 'a');\nASSERT_EQ(S, B, 'b');\nASSERT_EQ(A, A, 'c');\n"
         "ASSERT_NEAR(1, I, 1, 'd');\nASSERT_NEAR(R, 1.5, -0.5, 'e');\n"
         "ASSERT_EQ(300, SINT#1, 'f');\nI := ASSERT_TRUE(B, 'g');\nASSERT_TRUE(I, 'h');\n"
         "ASSERT_EQ(1, 2);\nASSERT_EQ(DINT#1, 2.5, 'i');\nTEST_DONE();\nEND_FUNCTION_BLOCK",
         "t.st:3:1: error: ASSERT_EQ compares values of one type: the expected value is TIME, the "
         "actual INT\n"
         "t.st:4:1: error: ASSERT_EQ compares values of one type: the expected value is STRING, "
         "the "
         "actual BOOL\n"
         "t.st:5:1: error: ASSERT_EQ compares elementary values, not ARRAY[1..2] OF INT\n"
         "t.st:6:1: error: ASSERT_NEAR compares REAL or LREAL values, not INT\n"
         "t.st:7:21: error: ASSERT_NEAR's tolerance is at least 0: a negative one fails every "
         "time\n"
         "t.st:8:11: error: constant 300 does not fit in SINT\n"
         "t.st:9:6: error: ASSERT_TRUE returns no value\n"
         "t.st:10:13: error: cannot use INT as BOOL as ASSERT_TRUE's CONDITION (convert it with "
         "INT_TO_BOOL)\n"
         "t.st:11:1: error: ASSERT_EQ takes 3 operands, not 2\n"
         "t.st:12:19: error: cannot use a real literal as DINT for ASSERT_EQ\n",
         true},
    };
    // The row on time limits has six blocks and five errors. The last block passes: `{ attribute
    // 'TIME_LIMIT' := 'T#1h30m' }` shows that blanks inside the braces and the case of the name do
    // not matter. A limit without quotes, one of T#0s, one that is no TIME and an attribute
    // without a value share one message, and the block VALVE gets its own, as it is no test.
    return cases;
}

// An assertion's position depends on what is wrong. Two operands that do not meet are a matter of
// the whole call and are reported in column 1. A fault of one operand is reported at that operand:
// in `ASSERT_EQ(300, SINT#1, 'f')` the untyped 300 takes the other's type SINT, does not fit, and
// is pointed at in column 11.
TEST(Diagnostics, Tests) {
    check(tests_cases());
}

// A line of EXTENDS one block longer than the generated code nests its tables.
std::string heritage_too_deep() {
    std::string source = "FUNCTION_BLOCK B0\nEND_FUNCTION_BLOCK\n";
    for (int i = 1; i <= 65; ++i) {
        source += "FUNCTION_BLOCK B" + std::to_string(i) + " EXTENDS B" + std::to_string(i - 1) +
                  "\nEND_FUNCTION_BLOCK\n";
    }
    // The program is there because a source without one is an error of its own, which would come
    // on top of the one expected.
    return source + P "END_PROGRAM";
}

// References, pointers, methods, properties, interfaces and EXTENDS.
const std::vector<Case>& references_and_objects_cases() {
    // Circles are reported differently for blocks and for interfaces: of two blocks that extend
    // each other both get an error, at the name behind EXTENDS, while of two interfaces the first
    // alone gets one, at its declaration. For calls the report covers each POU on a circle: M
    // calls N through THIS^, N calls M, and the body calls another instance through a reference,
    // which may be the same one, so three errors come out.
    static const std::vector<Case> cases = {
        {"an assignment attempt", P "VAR a, b : REF_TO INT; END_VAR\na ?= b;\nEND_PROGRAM",
         "t.st:3:3: error: assignment attempts (?=) are not supported: test an interface or "
         "reference against NULL\n"},
        {"a modifier twice, a property's GET twice",
         "FUNCTION_BLOCK F\nMETHOD PUBLIC PRIVATE M\nEND_METHOD\nPROPERTY Q : INT\nGET Q := 1; "
         "END_GET\nGET END_GET\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:2:15: error: 'PRIVATE' given twice\n"
         "t.st:6:1: error: the property has one GET\n"},
        {"a variable in an interface",
         "INTERFACE I\nVAR x : INT; END_VAR\nEND_INTERFACE\nPROGRAM P\nEND_PROGRAM",
         "t.st:2:1: error: expected METHOD, PROPERTY or END_INTERFACE, found 'VAR'\n"},
        {"methods of a program and of a function",
         P "METHOD M\nEND_METHOD\nEND_PROGRAM\nFUNCTION F : INT\nPROPERTY Q : INT GET END_GET "
           "END_PROPERTY\nF := 1;\nEND_FUNCTION",
         "t.st:2:1: error: methods and properties belong to function blocks and interfaces, not to "
         "a PROGRAM\n"
         "t.st:6:1: error: methods and properties belong to function blocks and interfaces, not to "
         "a FUNCTION\n"},
        {"a property without accessors",
         "FUNCTION_BLOCK F\nPROPERTY Q : INT\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nPROGRAM "
         "P\nEND_PROGRAM",
         "t.st:2:1: error: property 'Q' has neither GET nor SET\n"},
        {"a program that extends",
         "FUNCTION_BLOCK F\nEND_FUNCTION_BLOCK\nPROGRAM P EXTENDS F\nEND_PROGRAM",
         "t.st:3:1: error: EXTENDS, IMPLEMENTS, ABSTRACT and FINAL belong to function blocks and "
         "interfaces, not to a PROGRAM\n"},
        {"ABSTRACT and FINAL, a PRIVATE block",
         "FUNCTION_BLOCK ABSTRACT FINAL F\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK PRIVATE "
         "G\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:1:1: error: 'F' cannot be both ABSTRACT and FINAL\n"
         "t.st:3:1: error: a function block is PUBLIC or INTERNAL, never PRIVATE, PROTECTED or "
         "OVERRIDE\n"},
        {"what a block extends",
         "FUNCTION_BLOCK FINAL A\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK B EXTENDS "
         "A\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK C EXTENDS TON\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK "
         "D EXTENDS C, B\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:3:26: error: 'A' is FINAL: no block extends it\n"
         "t.st:5:26: error: 'TON' cannot be extended: a block extends a FUNCTION_BLOCK of the "
         "program (not a standard block)\n"
         "t.st:7:29: error: a function block extends one block\n"},
        {"what a block implements",
         "INTERFACE I\nMETHOD M : INT\nEND_METHOD\nEND_INTERFACE\nFUNCTION_BLOCK F IMPLEMENTS I, "
         "TON, I\nMETHOD M : INT\nEND_METHOD\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:5:32: error: 'TON' is not an interface\n"
         "t.st:5:37: error: interface 'I' is named twice\n"},
        {"lines of EXTENDS that come back",
         "FUNCTION_BLOCK A EXTENDS B\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK B EXTENDS "
         "A\nEND_FUNCTION_BLOCK\nINTERFACE J EXTENDS K\nEND_INTERFACE\nINTERFACE K EXTENDS "
         "J\nEND_INTERFACE\nPROGRAM P\nEND_PROGRAM",
         "t.st:1:26: error: 'A' extends itself\n"
         "t.st:3:26: error: 'B' extends itself\n"
         "t.st:5:1: error: 'J' extends itself\n"},
        {"an interface that implements",
         "INTERFACE J\nEND_INTERFACE\nINTERFACE K IMPLEMENTS J\nEND_INTERFACE\nPROGRAM "
         "P\nEND_PROGRAM",
         "t.st:3:24: error: an interface EXTENDS other interfaces; it IMPLEMENTS none\n"},
        {"a property of a structure",
         "TYPE S : STRUCT a : INT; END_STRUCT; END_TYPE\nFUNCTION_BLOCK F\nPROPERTY Q : S\nGET "
         "END_GET\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:3:14: error: a property's type is elementary, a reference or an interface\n"},
        {"interfaces that disagree",
         "INTERFACE J\nMETHOD M : INT\nEND_METHOD\nEND_INTERFACE\nINTERFACE K\nMETHOD M : "
         "REAL\nEND_METHOD\nEND_INTERFACE\nINTERFACE L EXTENDS J, K\nEND_INTERFACE\nPROGRAM "
         "P\nEND_PROGRAM",
         "t.st:9:1: error: 'M' is declared otherwise in the interfaces that L extends\n"},
        {"what an interface's methods are",
         "INTERFACE J\nMETHOD PRIVATE M : INT\nVAR x : INT; END_VAR\nM := "
         "1;\nEND_METHOD\nEND_INTERFACE\nPROGRAM P\nEND_PROGRAM",
         "t.st:2:1: error: an interface's methods and properties are PUBLIC, and neither ABSTRACT, "
         "FINAL nor OVERRIDE\n"
         "t.st:3:1: error: VAR is not allowed in an INTERFACE\n"
         "t.st:4:1: error: 'J.M' belongs to an interface: it has no statements\n"},
        {"overrides",
         "FUNCTION_BLOCK A\nMETHOD FINAL M1 : INT\nEND_METHOD\nMETHOD M2 : INT\nEND_METHOD\nMETHOD "
         "M3 : INT\nEND_METHOD\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK B EXTENDS A\nMETHOD M1 : "
         "INT\nEND_METHOD\nMETHOD M2 : REAL\nEND_METHOD\nMETHOD PRIVATE M3 : "
         "INT\nEND_METHOD\nMETHOD OVERRIDE M4\nEND_METHOD\nEND_FUNCTION_BLOCK\nPROGRAM "
         "P\nEND_PROGRAM",
         "t.st:10:1: error: 'A.M1' is FINAL: it is not overridden\n"
         "t.st:12:1: error: 'B.M2' does not match 'A.M2', which it overrides or implements: the "
         "same result and parameters, in the same order\n"
         "t.st:14:1: error: 'B.M3' overrides a PUBLIC method: an override keeps the access\n"
         "t.st:16:1: error: 'B.M4' is OVERRIDE but overrides no method of a base\n"},
        {"ABSTRACT methods and blocks",
         "FUNCTION_BLOCK A\nMETHOD ABSTRACT M : INT\nM := "
         "1;\nEND_METHOD\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK ABSTRACT B\nMETHOD ABSTRACT M : "
         "INT\nEND_METHOD\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK C EXTENDS "
         "B\nEND_FUNCTION_BLOCK\nPROGRAM P\nVAR b : B; END_VAR\nEND_PROGRAM",
         "t.st:1:1: error: A does not implement the ABSTRACT 'A.M': implement it, or declare the "
         "block ABSTRACT\n"
         "t.st:2:1: error: 'A.M' is ABSTRACT, so A is ABSTRACT too\n"
         "t.st:3:1: error: 'A.M' is ABSTRACT: it has no statements\n"
         "t.st:10:1: error: C does not implement the ABSTRACT 'B.M': implement it, or declare the "
         "block ABSTRACT\n"
         "t.st:13:5: error: 'B' is ABSTRACT: declare an instance of a block that extends it\n"},
        {"interfaces not implemented",
         "INTERFACE I\nMETHOD M : INT\nEND_METHOD\nEND_INTERFACE\nINTERFACE J\nPROPERTY Q : "
         "INT\nGET END_GET\nSET END_SET\nEND_PROPERTY\nEND_INTERFACE\nFUNCTION_BLOCK F IMPLEMENTS "
         "I, J\nPROPERTY Q : INT\nGET Q := 1; "
         "END_GET\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK G IMPLEMENTS I\nMETHOD PRIVATE "
         "M : INT\nEND_METHOD\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:11:1: error: F does not implement 'I.M' of its interfaces\n"
         "t.st:12:1: error: 'F.Q' does not match the property of J: the same type, with its GET "
         "and SET\n"
         "t.st:17:1: error: 'G.M' implements an interface's method: it is PUBLIC, not PRIVATE\n"},
        {"references where they cannot be",
         "TYPE R : REFERENCE TO INT; END_TYPE\nFUNCTION F : REFERENCE TO INT\nVAR_IN_OUT x : "
         "REF_TO INT; END_VAR\nEND_FUNCTION\nPROGRAM P\nVAR a : ARRAY[1..2] OF REFERENCE TO INT; b "
         ": REF_TO REF_TO INT; c : REF_TO INT := 5; END_VAR\nEND_PROGRAM",
         "t.st:1:10: error: REFERENCE TO is the type of a variable or parameter, not of an "
         "element, a member, a named type or a result\n"
         "t.st:2:14: error: REFERENCE TO is the type of a variable or parameter, not of an "
         "element, a member, a named type or a result\n"
         "t.st:3:12: error: a reference or an interface is passed as VAR_INPUT, not VAR_IN_OUT\n"
         "t.st:6:24: error: REFERENCE TO is the type of a variable or parameter, not of an "
         "element, a member, a named type or a result\n"
         "t.st:6:53: error: a reference to a reference or to an interface is not supported\n"
         "t.st:6:83: error: a reference or an interface starts NULL, its only initial value: "
         "assign it in the body\n"},
        {"dereferences",
         P "VAR x : INT; r : REF_TO INT; END_VAR\nx := x^;\nx := SUPER;\nEND_PROGRAM",
         "t.st:3:7: error: '^' needs a reference or a pointer, not INT\n"
         "t.st:4:6: error: SUPER is used as SUPER^ (SUPER^.METHOD(), SUPER^())\n"},
        {"PRIVATE and PROTECTED members",
         "FUNCTION_BLOCK F\nMETHOD PRIVATE M : INT\nEND_METHOD\nPROPERTY PROTECTED Q : INT\nGET "
         "END_GET\nSET END_SET\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nPROGRAM P\nVAR f : F; x : INT; "
         "END_VAR\nx := f.M();\nx := f.Q;\nf.Q := 2;\nEND_PROGRAM",
         "t.st:11:7: error: 'F.M' is PRIVATE: it is not reached from here\n"
         "t.st:12:7: error: 'F.Q' is PROTECTED: it is not reached from here\n"
         "t.st:13:2: error: 'F.Q' is PROTECTED: it is not reached from here\n"},
        {"a property without GET or SET",
         "FUNCTION_BLOCK F\nPROPERTY RO : INT\nGET END_GET\nEND_PROPERTY\nPROPERTY WO : INT\nSET "
         "END_SET\nEND_PROPERTY\nEND_FUNCTION_BLOCK\nPROGRAM P\nVAR f : F; x : INT; END_VAR\nx := "
         "f.WO;\nf.RO := 1;\nEND_PROGRAM",
         "t.st:11:7: error: property 'WO' has no GET: it is only written\n"
         "t.st:12:2: error: property 'RO' has no SET: it is only read\n"},
        {"THIS and SUPER out of place",
         "FUNCTION_BLOCK F\nVAR r : REF_TO F; END_VAR\nr := "
         "SUPER;\nSUPER^();\nEND_FUNCTION_BLOCK\nPROGRAM P\nVAR r : REF_TO INT; END_VAR\nr := "
         "THIS;\nEND_PROGRAM",
         "t.st:3:6: error: SUPER is used as SUPER^ (SUPER^.METHOD(), SUPER^())\n"
         "t.st:4:1: error: SUPER: F extends no block\n"
         "t.st:8:6: error: THIS belongs to the body, methods and properties of a function block\n"},
        {"an instance of a block that does not implement the interface",
         "INTERFACE I\nMETHOD M : INT\nEND_METHOD\nEND_INTERFACE\nFUNCTION_BLOCK "
         "F\nEND_FUNCTION_BLOCK\nPROGRAM P\nVAR f : F; i : I; END_VAR\ni := f;\nEND_PROGRAM",
         "t.st:9:6: error: F does not implement I\n"},
        {"no arithmetic on pointers",
         P "VAR p : POINTER TO INT; q : POINTER TO INT; x : INT; END_VAR\np := p + 2;\nx := p > "
           "q;\nEND_PROGRAM",
         "t.st:3:8: error: + does not apply to references and interfaces: they are compared with = "
         "and <> (no pointer arithmetic)\n"
         "t.st:4:8: error: > does not apply to references and interfaces: they are compared with = "
         "and <> (no pointer arithmetic)\n"},
        {"REF and ADR take one variable",
         P "VAR p : REF_TO INT; x : INT; END_VAR\np := REF(x, x);\np := ADR(1);\nx := "
           "__ISVALIDREF(x);\nEND_PROGRAM",
         "t.st:3:6: error: REF takes one variable: REF(NAME)\n"
         "t.st:4:10: error: cannot take a reference to this expression\n"
         "t.st:5:19: error: __ISVALIDREF takes a reference, a pointer or an interface, not INT\n"},
        {"no references to what lives only while a POU runs",
         "FUNCTION F : INT\nVAR t : INT; END_VAR\nVAR_INPUT i : INT; END_VAR\nVAR g : REF_TO INT; "
         "END_VAR\ng := REF(t);\ng := REF(i);\nF := 0;\nEND_FUNCTION\nFUNCTION_BLOCK B\nVAR_IN_OUT "
         "io : INT; fb : TON; END_VAR\nVAR_TEMP t : INT; END_VAR\nVAR r : REF_TO INT; rf : REF_TO "
         "TON; END_VAR\nr := REF(t);\nr := REF(io);\nrf := REF(fb);\nEND_FUNCTION_BLOCK\nPROGRAM "
         "P\nVAR CONSTANT k : INT := 1; END_VAR\nVAR r : REF_TO INT; t : TON; END_VAR\nr := "
         "REF(k);\nr := REF(t.ET);\nEND_PROGRAM",
         "t.st:5:10: error: cannot take a reference to 'T': it lives only while its FUNCTION runs "
         "(declare it in VAR of a program or function block, or as a global)\n"
         "t.st:6:10: error: cannot take a reference to 'I': it lives only while its FUNCTION runs "
         "(declare it in VAR of a program or function block, or as a global)\n"
         "t.st:13:10: error: cannot take a reference to 'T': it lives only while its block's body "
         "runs (declare it in VAR of a program or function block, or as a global)\n"
         "t.st:14:10: error: cannot take a reference to 'IO': a VAR_IN_OUT may name a variable of "
         "the caller's that lives only while the caller runs\n"
         "t.st:20:10: error: cannot take a reference to 'K': it is a constant\n"
         "t.st:21:11: error: cannot take a reference to output 'ET' of a function block from "
         "outside\n"},
        {"a reference to a method's variable",
         "FUNCTION_BLOCK B\nVAR r : REF_TO INT; END_VAR\nMETHOD M\nVAR m : INT; END_VAR\nr := "
         "REF(m);\nEND_METHOD\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:5:10: error: cannot take a reference to 'M': it lives only while its METHOD runs "
         "(declare it in VAR of a program or function block, or as a global)\n"},
        {"instances created at run time",
         P "VAR p : POINTER TO INT; END_VAR\np := __NEW(INT);\n__DELETE(p);\nEND_PROGRAM",
         "t.st:3:6: error: __NEW: instances are not created at run time (nothing lives on the "
         "heap): declare them\n"
         "t.st:4:1: error: __DELETE: instances are not created at run time (nothing lives on the "
         "heap): declare them\n"},
        {"asking an interface for another",
         "INTERFACE I\nMETHOD M : INT\nEND_METHOD\nEND_INTERFACE\nPROGRAM P\nVAR i, j : I; b : "
         "BOOL; END_VAR\nb := __QUERYINTERFACE(i, j);\nEND_PROGRAM",
         "t.st:7:6: error: __QUERYINTERFACE is not supported: test an interface or reference "
         "against NULL\n"},
        {"calls that may come back through methods and references",
         "FUNCTION_BLOCK A\nVAR next : REF_TO A; END_VAR\nMETHOD M\nTHIS^.N();\nEND_METHOD\nMETHOD "
         "N\nM();\nEND_METHOD\nnext^();\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:1:1: error: FUNCTION_BLOCK 'A' may call itself: methods, properties and function "
         "blocks are not recursive\n"
         "t.st:3:1: error: METHOD 'A.M' may call itself: methods, properties and function blocks "
         "are not recursive\n"
         "t.st:6:1: error: METHOD 'A.N' may call itself: methods, properties and function blocks "
         "are not recursive\n"},
        {"SUPER^ of an ABSTRACT method",
         "FUNCTION_BLOCK ABSTRACT A\nMETHOD ABSTRACT "
         "M\nEND_METHOD\nEND_FUNCTION_BLOCK\nFUNCTION_BLOCK B EXTENDS A\nMETHOD "
         "M\nSUPER^.M();\nEND_METHOD\nEND_FUNCTION_BLOCK\nPROGRAM P\nEND_PROGRAM",
         "t.st:7:7: error: 'A.M' is ABSTRACT: SUPER^ has no implementation of it\n"},
        {"REF= binds a REFERENCE TO",
         P "VAR r : REF_TO INT; x : INT; END_VAR\nr REF= x;\nx REF= x;\nEND_PROGRAM",
         "t.st:3:1: error: REF= binds a variable declared REFERENCE TO\n"
         "t.st:4:1: error: REF= binds a variable declared REFERENCE TO\n"},

        {"a method after its block, then a class",
         "FUNCTION_BLOCK F\nEND_FUNCTION_BLOCK\nMETHOD M\nx := 1;\nEND_METHOD\nCLASS C\n"
         "END_CLASS\n" P "END_PROGRAM",
         "t.st:3:1: error: a 'METHOD' is declared inside its FUNCTION_BLOCK or INTERFACE, before "
         "its "
         "END_FUNCTION_BLOCK or END_INTERFACE\n"
         "t.st:6:1: error: CLASS is not supported: declare a FUNCTION_BLOCK with methods (its body "
         "may be empty)\n"},
        {"a method's result and a property's type of a structure",
         "TYPE S : STRUCT a : INT; END_STRUCT; END_TYPE\nFUNCTION_BLOCK B\nMETHOD M : S\n"
         "END_METHOD\nPROPERTY P : S GET END_GET END_PROPERTY\nEND_FUNCTION_BLOCK\n" P
         "END_PROGRAM",
         "t.st:3:12: error: a METHOD returns an elementary value, a reference or an interface, not "
         "S\n"
         "t.st:5:14: error: a property's type is elementary, a reference or an interface\n"},
        {"a base's VAR_TEMP is its own body's",
         "FUNCTION_BLOCK A\nVAR_TEMP T : INT; END_VAR\nT := 2;\nEND_FUNCTION_BLOCK\n"
         "FUNCTION_BLOCK C EXTENDS A\nT := 3;\nEND_FUNCTION_BLOCK\n" P "END_PROGRAM",
         "t.st:6:1: error: unknown name 'T'\n"},
        {"a line of EXTENDS too deep", heritage_too_deep(),
         "t.st:131:28: error: a line of EXTENDS more than 64 deep\n"},
    };
    // A reference may not outlive what it names, and the rows go through the places that end
    // early: a FUNCTION's variables and inputs, a block's VAR_TEMP, a METHOD's variables, and a
    // VAR_IN_OUT, behind which a caller's temporary may lie. These errors stand at the operand, in
    // `r := REF(t)` in column 10, while a wrong number of operands is reported at REF in column 6.
    return cases;
}

// Compares the rows on objects, among them the rules of overriding. One row overrides four methods
// in four wrong ways, a FINAL one, one with another result, one with less access and one that does
// not exist in the base, and expects an error at each method's own line; the block as a whole gets
// none, as it is well formed otherwise.
TEST(Diagnostics, ReferencesAndObjects) {
    check(references_and_objects_cases());
}

// Located variables (AT %IX0.0) refused: the address's form, the type that fits its size, the
// image's size (1024 bytes of %I and %Q, 4096 of %M unless plc-stc is told otherwise), the places
// they may be declared in.
const std::vector<Case>& located_cases() {
    // Built by a lambda like the table of limits: the rows on types that do not fit are made from
    // a short list by a loop, and the rows written out in full are appended to them.
    static const std::vector<Case> cases = [] {
        // Holds the generated rows first and the written ones after them. The order has no effect
        // on the results, since each row is compiled by itself.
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
        // The three strings of an entry are the variable's name, what follows AT, and the message
        // without its position. The name serves as the row's label too, so a failure is found in
        // the list by its letter.
        for (const auto& [name, rest, message] : misfits) {
            // The names have one letter each, which keeps the address in the same column for all
            // entries: in `VAR A AT %IW0` the '%' is in column 10. A longer name would move it and
            // the fixed 2:10 below would no longer hold.
            std::string declaration = std::string(name) + " AT " + rest + ";";
            // The type COLOR is declared in each of these sources, though one entry uses it, so
            // that the sources can be put together alike. It stands behind the program, where it
            // does not move the line numbers.
            list.push_back({name,
                            P "VAR " + declaration +
                                " END_VAR\nEND_PROGRAM\nTYPE COLOR : (RED, GREEN); END_TYPE",
                            std::string("t.st:2:10: error: ") + message + "\n"});
        }
        // An address counts in units of its size: %QD256 starts at byte 256 * 4 = 1024 and ends at
        // 1027, %MW2048 covers bytes 4096 and 4097, both just past their images. In the same row
        // %IL127 (bytes 1016 to 1023) and %MD1023 (4092 to 4095) end on the last byte and give no
        // error. %IW70000 would start at byte 140000, beyond the largest image there can be, and
        // is refused as an address.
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
            {"a global list's, and subranges",
             "==> GVL.st\nVAR_GLOBAL\nA AT %IW0 : BOOL;\nB AT %IW1 : INT (0..100);\nEND_VAR\n"
             "VAR_GLOBAL CONSTANT C AT %QX0.0 : BOOL := TRUE; END_VAR\n"
             "==> t.st\n" P "VAR D AT %QW0 : PCT; END_VAR\nEND_PROGRAM\n"
             "TYPE PCT : INT (0..100); END_TYPE",
             "GVL.st:2:6: error: 'GVL.A' of type BOOL cannot lie at %IW0: a word (W) holds INT, "
             "UINT or WORD\n"
             "GVL.st:3:6: error: 'GVL.B' of the subrange type INT (0..100) cannot lie at %IW1: the "
             "process image sets any value of its base type, past the subrange\n"
             "GVL.st:5:26: error: a located variable cannot be CONSTANT: the process image sets "
             "it\n"
             "t.st:2:10: error: 'D' of the subrange type PCT cannot lie at %QW0: the process image "
             "sets any value of its base type, past the subrange\n"},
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
        // Copies the rows behind the generated ones; an initialiser list cannot be mixed with the
        // loop above, hence the second vector.
        list.insert(list.end(), rest.begin(), rest.end());
        return list;
    }();
    return cases;
}

// Compares both sorts of rows. The fault decides the wording even where two rules are broken: BOOL
// at %IW0 in a global list is named with its list, 'GVL.A', while the globals of a configuration
// and a resource go by their plain names.
TEST(Diagnostics, LocatedVariables) {
    check(located_cases());
}

// Located declarations that compile: each address as the variable list gives it (with its size
// letter), the last views that fit each image, the places they may stand in. The views' byte order
// is tested on the module (located_test.cpp).
TEST(Diagnostics, LocatedDeclarationsThatCompile) {
    // A declaration that has to compile and what the variable list says about it. There is no
    // expected output of errors here; that the compilation succeeds is asserted for each case.
    struct Located {
        // Ends with its ';', and in one case with a comment, because it is put into a VAR section
        // as it stands.
        const char* declaration;
        // Path, type code, type and address, separated by tabs, without the variable's number.
        // Where a comment follows, two tabs come before it, as the column for enumerations between
        // them is empty.
        const char* line;  // of the variable list
    };
    // The list gives the address in one normal form, however it is written: %I0.0 gains its X, and
    // %ix2.7 and %Mb1 become upper case. A type that is another name for an elementary one is
    // listed as that one, so MYWORD appears as WORD with its code 12.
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
    // The variable is the only one of its program, so its path is RES0.INSTANCE0.A and its number
    // 0 in each case. RETAIN stands before it and changes nothing in the line expected.
    for (const Located& c : cases) {
        SCOPED_TRACE(c.declaration);
        stc::Result result =
            stc::compile({{"t.st", std::string("TYPE MYWORD : WORD; END_TYPE\n" P "VAR RETAIN ") +
                                       c.declaration + "\nEND_VAR\nEND_PROGRAM"}});
        // Leaves the whole test at the first case that does not compile, with the compiler's own
        // text; the searches below would have nothing to look in.
        ASSERT_TRUE(result.ok) << result.diagnostics;
        // The newline in front and the one behind make this a search for a whole line, with the
        // number 0 at its start. An extra column behind the address, or an address that merely
        // begins like the expected one, would not match.
        EXPECT_NE(result.output.vars.find(std::string("\n0\t") + c.line + "\n"), std::string::npos)
            << result.output.vars;
        // The three sizes are those of %I, %Q and %M in bytes, with the defaults, since no options
        // are given. They are written out whichever area the declaration uses.
        EXPECT_NE(result.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE(located_variables, 1024u, "
                                         "1024u, 4096u)"),
                  std::string::npos);
    }
    // A global variable list's VAR_GLOBAL holds located variables too: globals of RES0, in the
    // image's table.
    stc::Result listed =
        stc::compile({{"GVL.st", "VAR_GLOBAL START AT %IX0.2 : BOOL; (* start button *) END_VAR"},
                      {"t.st", P "VAR A : BOOL; END_VAR\nA := GVL.START;\nEND_PROGRAM"}});
    // The list is named after GVL.st, which is why the program can write GVL.START.
    ASSERT_TRUE(listed.ok) << listed.diagnostics;
    // Starts with a tab in place of the number: two variables are in this list and the check
    // leaves open which of them is listed first.
    EXPECT_NE(listed.output.vars.find("\tRES0.GVL.START\t15\tBOOL\t%IX0.2\t\tstart button\n"),
              std::string::npos)
        << listed.output.vars;
    // One entry of the image's table: the variable's address in the generated code, its type code
    // (15 for BOOL, as in the list) and its place in the image. The list's name has become a part
    // of the C++ name, joined by two underscores, which an identifier in the source may not have.
    EXPECT_NE(listed.output.cpp.find("{&::app::RES0__GVL__START, 15, ::plc::io::at(\"%IX0.2\")},"),
              std::string::npos)
        << listed.output.cpp;
    // A program without located variables has no images.
    stc::Result plain = stc::compile({{"t.st", P "VAR A : BOOL; END_VAR\nEND_PROGRAM"}});
    // Needed before a search for something absent: the output of a failed run would lack the macro
    // as well and the check below would pass for the wrong reason.
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE"), std::string::npos);
    // The table holds %I first, then %Q, then %M, each area's in the table's order; the images'
    // sizes are the compiler's options.
    stc::Options options;
    // Index 1 is the size of %Q, as the middle number of the macro shows below. Two bytes are
    // enough for %QX0.0, and the number differs from the defaults of the other two, so a mix-up of
    // the areas would be seen.
    options.image_bytes[1] = 2;
    // The program declares its variables in the order M, Q, I, the reverse of what the table has
    // to show, and the configuration with its I1 comes after the program. An order taken straight
    // from the source would therefore fail.
    stc::Result ordered = stc::compile(
        {{"t.st", P "VAR M AT %MX0.0 : BOOL; Q AT %QX0.0 : BOOL; I2 AT %IX0.1 : BOOL; END_VAR\n"
                    "END_PROGRAM\nCONFIGURATION C VAR_GLOBAL I1 AT %IX0.0 : BOOL; END_VAR\n"
                    "RESOURCE R ON PLC TASK T(INTERVAL := T#10ms); PROGRAM P1 WITH T : P;\n"
                    "END_RESOURCE END_CONFIGURATION"}},
        false, options);
    ASSERT_TRUE(ordered.ok) << ordered.diagnostics;
    // Each search gives the offset of one entry in the generated code, and the offsets are
    // compared instead of the whole table, so what else is written between the entries does not
    // matter.
    size_t i1 = ordered.output.cpp.find("{&::app::C__I1, 15, ::plc::io::at(\"%IX0.0\")},");
    size_t i2 = ordered.output.cpp.find("{&::app::R__P1.I2, 15, ::plc::io::at(\"%IX0.1\")},");
    size_t q = ordered.output.cpp.find("{&::app::R__P1.Q, 15, ::plc::io::at(\"%QX0.0\")},");
    size_t m = ordered.output.cpp.find("{&::app::R__P1.M, 15, ::plc::io::at(\"%MX0.0\")},");
    // Checking m alone is enough. npos is the largest size_t, so if one of the other three were
    // missing its '<' in the chain below would fail; m stands at the end of the chain, where npos
    // would satisfy it.
    ASSERT_NE(m, std::string::npos) << ordered.output.cpp;
    // I1 before I2 shows the order within an area: the configuration's global comes ahead of the
    // program's variable, although it is declared later in the source.
    EXPECT_TRUE(i1 < i2 && i2 < q && q < m) << ordered.output.cpp;
    EXPECT_NE(ordered.output.cpp.find("PLC_DEFINE_PROCESS_IMAGE(located_variables, 1024u, 2u, "
                                      "4096u)"),
              std::string::npos);
}

// Every kind of message has a case in the tables above: a new message comes with its case.
TEST(Diagnostics, EveryKindHasACase) {
    // The kinds met so far. How often a kind occurs does not matter, so a set is enough.
    std::set<stc::Diag> seen;
    using Table = const std::vector<Case>& (*)();
    // The tables are called through their addresses, which is why they are functions of one
    // signature. The list is kept by hand: a new table has to be added here, or the kinds that it
    // alone gives are reported as having no case.
    for (Table table :
         {&lexer_cases, &parser_recovers_cases, &names_and_types_cases, &statements_cases,
          &calls_cases, &configuration_cases, &declarations_cases, &constants_and_conversions_cases,
          &program_structure_cases, &unsupported_cases, &user_types_cases, &limits_cases,
          &tests_cases, &references_and_objects_cases, &located_cases}) {
        for (const Case& c : table()) {
            // The loop runs over a member of a temporary. This is sound because the range binds
            // directly to that member and so keeps the whole Result alive until the loop ends;
            // going through a function that returns a reference to the kinds would not do so in
            // the older language standards.
            for (stc::Diag kind : diagnose(c).kinds)
                seen.insert(kind);
        }
    }
    // Goes through the kinds by number, which relies on stc::Diag counting from 0 without gaps up
    // to kDiagCount. A kind added to the compiler is included at once and fails here until a row
    // gives it.
    for (size_t k = 0; k < stc::kDiagCount; ++k) {
        auto kind = static_cast<stc::Diag>(k);
        // A set holds a value at most once, so the count is 1 or 0. A missing kind is named and
        // the loop goes on, so one run lists them all. The texts play no part here; that the
        // wording is right is for the tests of the single tables.
        EXPECT_EQ(seen.count(kind), 1u) << "no case gives " << stc::diag_name(kind);
    }
}

// Each diagnostic with its source line and a caret under its column, as C and Rust compilers
// show them: the plain line first, tabs kept so that the caret stands under the column, a UTF-8
// character one column, a long line cut to a window around the column.
TEST(Diagnostics, SourceLinesWithCarets) {
    // 2000 additions, twice the limit, so that the line goes on far enough on both sides of the
    // reported column for the window to be cut at either end. The 1001st '+' stands in column 7 +
    // 2000 = 2007.
    std::string sum = P "VAR X : DINT; END_VAR\nX := 1" + repeat("+1", 2000) + ";\nEND_PROGRAM";
    // The field for the diagnostics holds the annotated text in these rows. The number in a
    // message counts bytes and the caret counts characters: in the comment with ö and ß, each two
    // bytes long, y is reported in column 20 and the caret stands under the 18th character. The
    // long line is cut to 80 columns before the reported one and 80 from it on, so the caret lies
    // behind the three dots and 80 blanks.
    const std::vector<Case> cases = {
        {"a name", P "VAR x : INT; END_VAR\nx := y;\nEND_PROGRAM",
         "t.st:3:6: error: unknown name 'Y'\n"
         "    3 | x := y;\n"
         "      |      ^\n"},
        {"tabs", P "VAR x : INT; END_VAR\n\tx :=\ty;\nEND_PROGRAM",
         "t.st:3:7: error: unknown name 'Y'\n"
         "    3 | \tx :=\ty;\n"
         "      | \t    \t^\n"},
        {"UTF-8 before the column",
         P "VAR x : INT; END_VAR\n(* gr\xC3\xB6\xC3\x9F"
           "e *) x := y;\nEND_PROGRAM",
         "t.st:3:20: error: unknown name 'Y'\n"
         "    3 | (* gr\xC3\xB6\xC3\x9F"
         "e *) x := y;\n"
         "      |                  ^\n"},
        {"a byte order mark, line ends of CR LF, a note",
         "\xEF\xBB\xBF"
         "PROGRAM P\r\nVAR x : INT;\r\nx : BOOL; END_VAR\r\nEND_PROGRAM",
         "t.st:3:1: error: 'X' is declared twice\n"
         "    3 | x : BOOL; END_VAR\n"
         "      | ^\n"
         "t.st:2:5: note: first declared here\n"
         "    2 | VAR x : INT;\n"
         "      |     ^\n"},
        {"the whole program", "FUNCTION F : INT F := 1; END_FUNCTION",
         "plc-stc: error: nothing to run: the sources declare no PROGRAM\n"},
        {"a long line", sum,
         "t.st:3:2007: error: expression of more than 1000 nested operations (a + b + ... is one "
         "per "
         "operator): split it into several statements\n"
         "    3 | ..." +
             repeat("+1", 80) +
             "...\n"
             "      | " +
             std::string(3 + 80, ' ') + "^\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Uses the overload for a bare source, so a row here cannot ask for a test build or a
        // second file. The comparison is with `annotated`, which holds the source lines and
        // carets; `diagnostics` of the same result has the plain lines that the other tests read.
        EXPECT_EQ(diagnose(c.source).annotated, c.diagnostics) << c.source;
    }
}

// The row in the table of limits compares the printed text; this test looks at the result's own
// fields as well, with a source that is broken on far more lines than the bound.
TEST(Diagnostics, StopsAfterFiftyErrors) {
    std::string source = P;
    for (int i = 0; i < 200; ++i)
        source += "x := ;\n";
    source += "END_PROGRAM";
    // Calls the compiler directly and not through diagnose, because a single source with the
    // default options is all that is needed and the fields of the result are checked one by one
    // below.
    stc::Result result = stc::compile({{"t.st", source}}, true);
    EXPECT_FALSE(result.ok);
    // The count stops at the bound, although 200 lines are broken. The closing message about too
    // many errors is printed but not counted, or this would be 51.
    EXPECT_EQ(result.error_count, 50u);
    EXPECT_NE(result.diagnostics.find("too many errors (50), stopping"), std::string::npos);
}

}  // namespace
