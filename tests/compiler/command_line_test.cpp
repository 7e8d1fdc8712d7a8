// plc-stc's command line: outputs written whole or not at all, exit status, unreadable input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// Returns the whole file as one string. A file that cannot be opened gives an empty string and no
// failure, so a missing output and an empty one look alike here; a test that has to tell them
// apart asks fs::exists.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that ends with this statement, so the text is flushed and the file
// closed before plc-stc is started on it.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Runs plc-stc with `arguments`; its exit status, and its standard error in `err`.
int stc(const std::string& arguments, std::string& err, const fs::path& dir) {
    // The shell runs this line, so `arguments` may hold a redirection of standard output of its
    // own, as the tests of -h and --version do. Standard error goes to the file err in `dir`,
    // written anew by each run.
    std::string command = std::string(PLC_STC) + " " + arguments + " 2>" + (dir / "err").string();
    int status = std::system(command.c_str());
    err = read(dir / "err");
    // A run that did not end by an exit gives -1, which matches none of the statuses 0, 1 and 2
    // that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, WritesTheThreeOutputs) {
    TempDirectory dir("stc");
    write(dir.path() / "a.st", "PROGRAM P VAR X : INT; END_VAR X := X + 1; END_PROGRAM");
    std::string err;
    std::string outputs = " -o " + (dir.path() / "a.cpp").string() + " --vars " +
                          (dir.path() / "a.vars").string() + " --exports " +
                          (dir.path() / "a.exports").string() + " ";
    // ASSERT stops the test here, as the checks below read the outputs of this run.
    ASSERT_EQ(stc(outputs + (dir.path() / "a.st").string(), err, dir.path()), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(read(dir.path() / "a.cpp").find("void P_body__(P* instance)"), std::string::npos);
    EXPECT_EQ(read(dir.path() / "a.vars"),
              "# number\tIEC path\ttype code\ttype\taddress\tenumeration\tcomment\n"
              "0\tRES0.INSTANCE0.X\t3\tINT\n");
    EXPECT_NE(read(dir.path() / "a.exports").find("RES0__INSTANCE0\n"), std::string::npos);
    // Only the three outputs are there: no temporary file is left behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The fifth file, err, is the helper's own and not an output of plc-stc.
    EXPECT_EQ(files, 5);  // a.st, the three outputs, err
}

TEST(CommandLine, AnErrorLeavesThePreviousOutputsAlone) {
    TempDirectory dir("stc");
    write(dir.path() / "bad.st", "PROGRAM P VAR X : INT; END_VAR X := ; Y := 1; END_PROGRAM");
    write(dir.path() / "a.cpp", "previous");
    std::string err;
    int status = stc("-o " + (dir.path() / "a.cpp").string() + " --vars " +
                         (dir.path() / "a.vars").string() + " " + (dir.path() / "bad.st").string(),
                     err, dir.path());
    EXPECT_EQ(status, 1);
    // Column 37 is the first ';' of bad.st: `PROGRAM P VAR X : INT; END_VAR X := ` takes 36
    // columns.
    EXPECT_NE(err.find("bad.st:1:37: error: expected an expression, found ';'\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("plc-stc: 1 error, nothing written"), std::string::npos) << err;
    EXPECT_EQ(read(dir.path() / "a.cpp"), "previous");
    // a.vars did not exist before the run, so this shows that a failed run does not create an
    // output either, besides leaving a.cpp as it was.
    EXPECT_FALSE(fs::exists(dir.path() / "a.vars"));
}

// Each diagnostic's line first, for tools; then its source line and caret, whether standard
// error is a terminal or not, unless --no-caret.
TEST(CommandLine, ShowsTheSourceLineUnlessNoCaret) {
    TempDirectory dir("stc");
    write(dir.path() / "bad.st", "PROGRAM P VAR X : INT; END_VAR\nX := Y; END_PROGRAM");
    std::string err;
    std::string file = (dir.path() / "bad.st").string();
    EXPECT_EQ(stc(file, err, dir.path()), 1);
    EXPECT_EQ(err, file +
                       ":2:6: error: unknown name 'Y'\n"
                       "    2 | X := Y; END_PROGRAM\n"
                       "      |      ^\n"
                       "plc-stc: 1 error, nothing written\n");
    EXPECT_EQ(stc("--no-caret " + file, err, dir.path()), 1);
    EXPECT_EQ(err, file + ":2:6: error: unknown name 'Y'\nplc-stc: 1 error, nothing written\n");
}

TEST(CommandLine, ReportsFilesItCannotReadOrWrite) {
    TempDirectory dir("stc");
    std::string err;
    EXPECT_EQ(stc((dir.path() / "missing.st").string(), err, dir.path()), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    write(dir.path() / "a.st", "PROGRAM P END_PROGRAM");
    // The source is valid and the directory no/such does not exist, so what fails is the writing.
    // Such a failure exits with 1, like an error in the source, and not with the 2 of a wrong
    // command line.
    EXPECT_EQ(stc("-o " + (dir.path() / "no" / "such" / "dir.cpp").string() + " " +
                      (dir.path() / "a.st").string(),
                  err, dir.path()),
              1);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
}

TEST(CommandLine, AWrongCommandLineExitsWithTwoSaidUnderItsName) {
    TempDirectory dir("stc");
    std::string err;
    EXPECT_EQ(stc("--no-such-option x.st", err, dir.path()), 2);
    EXPECT_EQ(err,
              "plc-stc: The following argument was not expected: --no-such-option (see --help)\n");
    EXPECT_EQ(stc("", err, dir.path()), 2);
    EXPECT_EQ(err, "plc-stc: no FILE.st given (see --help)\n");
    EXPECT_EQ(stc("x.st -o", err, dir.path()), 2);
    // rfind with position 0 tests that the text starts with these words; what follows them is left
    // open.
    EXPECT_EQ(err.rfind("plc-stc: --output", 0), 0u) << err;
}

TEST(CommandLine, HelpAndVersionOnStandardOutput) {
    TempDirectory dir("stc");
    std::string err;
    ASSERT_EQ(stc("-h >" + (dir.path() / "out").string(), err, dir.path()), 0);
    EXPECT_EQ(err, "");
    EXPECT_NE(read(dir.path() / "out").find("--vars OUT.vars"), std::string::npos);
    ASSERT_EQ(stc("--version >" + (dir.path() / "out").string(), err, dir.path()), 0);
    EXPECT_EQ(read(dir.path() / "out"), std::string("plc-stc (quenbar) ") + QUENBAR_VERSION + "\n");
}

TEST(CommandLine, AnExpressionTooLongIsAnErrorNotACrash) {
    TempDirectory dir("stc");
    std::string sum = "PROGRAM P VAR X : DINT; END_VAR X := 1";
    // 399,999 additions after the first 1 make 400,000 terms.
    for (int i = 1; i < 400000; ++i)
        sum += "+1";
    write(dir.path() / "long.st", sum + "; END_PROGRAM");
    std::string err;
    EXPECT_EQ(stc((dir.path() / "long.st").string(), err, dir.path()), 1);
    // The first '+' stands in column 39 and the others follow two columns apart, so the 1001st is
    // at 39 + 1000 * 2 = 2039. Exit status 1 with this message is what shows that the compiler
    // ended in order.
    EXPECT_NE(err.find("long.st:1:2039: error: expression of more than 1000 nested operations"),
              std::string::npos)
        << err;
}

TEST(CommandLine, TheImageSizesBoundTheLocatedVariables) {
    TempDirectory dir("stc");
    write(dir.path() / "a.st",
          "PROGRAM P VAR X AT %IB1500 : BYTE; Y AT %MW0 : INT; END_VAR\n"
          "END_PROGRAM");
    std::string a = (dir.path() / "a.st").string();
    std::string cpp = " -o " + (dir.path() / "a.cpp").string() + " ";
    std::string err;
    EXPECT_EQ(stc(cpp + a, err, dir.path()), 1);
    EXPECT_NE(err.find("a.st:1:20: error: %IB1500 lies beyond the %I image of 1024 bytes (its "
                       "last byte is 1500): plc-stc --input-bytes sets the size, up to 65536"),
              std::string::npos)
        << err;
    ASSERT_EQ(stc("--input-bytes 2048 --memory-bytes 2" + cpp + a, err, dir.path()), 0) << err;
    EXPECT_NE(read(dir.path() / "a.cpp")
                  .find("PLC_DEFINE_PROCESS_IMAGE(located_variables, 2048u, 1024u, 2u)"),
              std::string::npos);
    EXPECT_EQ(stc("--memory-bytes 1" + cpp + a, err, dir.path()), 1);  // %MW0 needs two
    // A size outside the permitted range is a wrong command line (2), while a variable that does
    // not fit a permitted size is an error in the source (1).
    EXPECT_EQ(stc("--output-bytes 65537" + cpp + a, err, dir.path()), 2);
    EXPECT_EQ(stc("--input-bytes -1" + cpp + a, err, dir.path()), 2);
}

TEST(CommandLine, SeveralFilesMakeOneProgram) {
    TempDirectory dir("stc");
    write(dir.path() / "types.st", "TYPE COLOR : (RED, GREEN); END_TYPE");
    write(dir.path() / "main.st", "PROGRAM P VAR C : COLOR; END_VAR C := GREEN; END_PROGRAM");
    std::string err;
    EXPECT_EQ(stc("--vars " + (dir.path() / "x.vars").string() + " " +
                      (dir.path() / "types.st").string() + " " + (dir.path() / "main.st").string(),
                  err, dir.path()),
              0)
        << err;
}

}  // namespace
