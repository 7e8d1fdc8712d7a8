// The command layer and the console's table on their own: what a name and a value text give, the
// errors in their one wording, what a page may not force, and the help that comes from the table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "host/commands.h"
#include "host/console.h"
#include "host/options.h"

namespace host {
namespace {

// Each entry's first number equals its index here, so the tests use one number both as an entry
// number and as a subscript. The errors expected below show code 15 as BOOL and 7 as UINT; 16
// takes text. The six PY entries must stay adjacent at 2 to 7, because the group test walks them
// from index 2.
const std::vector<Variable> kVariables = {
    {0, "RES0.INSTANCE0.ENABLE", 15},
    {1, "RES0.INSTANCE0.COUNT", 7},
    {2, "RES0.INSTANCE0.PY.SUBMIT", 15},
    {3, "RES0.INSTANCE0.PY.SCRIPT", 16},
    {4, "RES0.INSTANCE0.PY.DONE", 15},
    {5, "RES0.INSTANCE0.PY.REPLY", 16},
    {6, "RES0.INSTANCE0.PY.EXCHANGE", 16},
    {7, "RES0.INSTANCE0.PY.PENDING", 16},
    {8, "-", 60},
    {9, "RES0.INSTANCE0.LABEL", 16},
};

TEST(HostCommands, NamesAndValuesGiveTheRequestOrOneError) {
    Commands commands(kVariables, {});
    std::string error;
    // A name matches the end of a path whatever its case, and a number selects by entry. The
    // result is compared by address, so Commands has to refer to the caller's vector rather than
    // to a copy of it.
    EXPECT_EQ(commands.find("enable", error), &kVariables[0]);
    EXPECT_EQ(commands.find("1", error), &kVariables[1]);
    EXPECT_EQ(commands.find("NOPE", error), nullptr);
    EXPECT_EQ(error, "unknown variable NOPE");

    std::optional<Command> force = commands.force(kVariables[1], "16#FF", Asker::console, error);
    ASSERT_TRUE(force);
    EXPECT_EQ(force->kind, Command::Kind::force);
    EXPECT_EQ(force->variable, &kVariables[1]);
    // The value holds the variable's raw bytes, low byte first: 16#FF is 255, which as a two-byte
    // UINT is FF 00.
    EXPECT_EQ(force->value, (Value{0xFF, 0}));
    EXPECT_FALSE(commands.force(kVariables[1], "70000", Asker::command_line, error));
    EXPECT_EQ(error,
              "RES0.INSTANCE0.COUNT: cannot parse '70000' as UINT (a whole number from 0 to "
              "65535)");
    // An empty STRING is written as one; no text is no value.
    ASSERT_TRUE(commands.force(kVariables[9], "''", Asker::console, error));
    // Byte 0 of a STRING value is its length, hence 0 for the empty text.
    EXPECT_EQ(commands.force(kVariables[9], "''", Asker::console, error)->value[0], 0);

    EXPECT_TRUE(commands.watch(kVariables[0], Asker::console, error));
    EXPECT_EQ(commands.watch(kVariables[0], Asker::page, error)->asker, Asker::page);
    EXPECT_FALSE(commands.watch(kVariables[8], Asker::console, error));
    EXPECT_EQ(error, "- cannot be watched (type code 60)");
    EXPECT_FALSE(commands.unwatch(kVariables[8], Asker::page, error));
    EXPECT_EQ(error, "- cannot be watched (type code 60)");
    // The entry with code 60 is left out silently here, although naming it is an error: 10 entries
    // give 9 commands.
    EXPECT_EQ(commands.watch_all().size(), kVariables.size() - 1);
    EXPECT_EQ(commands.release().kind, Command::Kind::release);
    // A release that names no variable carries a null pointer, so code that handles the command
    // must test it before use.
    EXPECT_EQ(commands.release().variable, nullptr);
    EXPECT_EQ(commands.release(kVariables[1]).variable, &kVariables[1]);

    // A set is checked as a force is, and carries the value the same way.
    std::optional<Command> set = commands.set(kVariables[1], "8#17", Asker::page, error);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->kind, Command::Kind::set);
    // Octal 17 is 1 * 8 + 7 = 15.
    EXPECT_EQ(set->value, (Value{15, 0}));
    EXPECT_FALSE(commands.set(kVariables[0], "maybe", Asker::console, error));
    EXPECT_EQ(error, "RES0.INSTANCE0.ENABLE: cannot parse 'maybe' as BOOL (TRUE, FALSE, 1 or 0)");
    // The bare value check leaves the same error text as set does.
    EXPECT_EQ(commands.value(kVariables[0], "maybe", error), std::nullopt);
    EXPECT_EQ(error, "RES0.INSTANCE0.ENABLE: cannot parse 'maybe' as BOOL (TRUE, FALSE, 1 or 0)");
}

TEST(HostCommands, APageMayNotForceWhatThePythonBridgeRuns) {
    Commands strict(kVariables, {});
    Commands allowing(kVariables, {.page_may_force_python_code = true});
    std::string error;
    // SCRIPT, EXCHANGE and PENDING. REPLY, at 5, is a STRING of the same block but is not
    // restricted, as the loop over the other entries checks.
    for (size_t code : {3u, 6u, 7u}) {
        const Variable& variable = kVariables[code];
        SCOPED_TRACE(variable.path);
        EXPECT_FALSE(strict.may_force(variable, Asker::page));
        EXPECT_FALSE(strict.force(variable, "1", Asker::page, error));
        EXPECT_EQ(error, variable.path +
                             " is text that the Python bridge runs as Python code: the page may "
                             "not force it (plc-run --http-allow-python-code allows that, which "
                             "gives the page a shell)");
        // The restriction depends on who asks: with the same strict policy, the console and the
        // command line may still force these texts.
        for (Asker own : {Asker::console, Asker::command_line}) {
            EXPECT_TRUE(strict.may_force(variable, own));
            EXPECT_TRUE(strict.force(variable, "1", own, error));
        }
        EXPECT_TRUE(allowing.may_force(variable, Asker::page));
        EXPECT_TRUE(allowing.force(variable, "1", Asker::page, error));
        // Set once, the text runs all the same.
        EXPECT_FALSE(strict.set(variable, "1", Asker::page, error));
        EXPECT_NE(error.find("the page may not set it"), std::string::npos) << error;
        EXPECT_TRUE(strict.set(variable, "1", Asker::console, error));
    }
    for (size_t other : {0u, 5u, 9u})
        EXPECT_TRUE(strict.may_force(kVariables[other], Asker::page)) << kVariables[other].path;
    // Refused for its type code rather than by the page policy, so even the console cannot force
    // it.
    EXPECT_FALSE(strict.may_force(kVariables[8], Asker::console));
}

TEST(HostCommands, AGroupIsWatchedAsAWholeAndForcedOnlyByItsMembers) {
    Commands commands(kVariables, {});
    std::string error;
    std::optional<Found> block = commands.find_all("py", error);
    ASSERT_TRUE(block) << error;
    EXPECT_TRUE(block->group);
    EXPECT_EQ(block->path, "RES0.INSTANCE0.PY");
    std::optional<std::vector<Command>> watches = commands.watch(*block, Asker::page, error);
    ASSERT_TRUE(watches) << error;
    ASSERT_EQ(watches->size(), 6u);
    for (size_t i = 0; i < watches->size(); ++i) {
        // The commands come in table order, so member i of the group is entry 2 + i.
        EXPECT_EQ((*watches)[i].variable, &kVariables[2 + i]);
        EXPECT_EQ((*watches)[i].kind, Command::Kind::watch);
        EXPECT_EQ((*watches)[i].asker, Asker::page);
    }
    // One variable found by find_all is itself.
    std::optional<Found> one = commands.find_all("COUNT", error);
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->group);
    // A single variable goes through the same call as a group and gives a list of one command.
    EXPECT_EQ(commands.unwatch(*one, Asker::console, error)->size(), 1u);
    // Where one variable is wanted, a group is refused with its first members.
    EXPECT_EQ(commands.find("PY", error), nullptr);
    EXPECT_EQ(error,
              "PY is RES0.INSTANCE0.PY (6 variables), not one variable: name one of them "
              "(RES0.INSTANCE0.PY.SUBMIT, RES0.INSTANCE0.PY.SCRIPT, RES0.INSTANCE0.PY.DONE, ...)");
}

// The usages in the first column of the README's table of console commands.
std::vector<std::string> readme_console_forms() {
    std::ifstream file(QUENBAR_SOURCE_DIR "/README.md");
    std::string line;
    // Skips to the table's header row. If the file or that row is missing, the stream runs out and
    // the returned list is empty, which shows up as a mismatch in the comparison with the
    // console's forms.
    while (std::getline(file, line) && line != "| Command | Meaning |") {
    }
    std::vector<std::string> forms;
    std::getline(file, line);  // |---|---|
    // Captures the text between the backticks of the first column. A backslash takes the next
    // character with it, so an escaped pipe inside a usage does not end the match.
    std::regex row(R"(^\| `((?:[^`\\]|\\.)+)` \|)");
    // Reading stops at the first line that is not such a row, so the table must have no gaps. The
    // escaped pipes are then turned back into plain ones, as the console's own usages have them.
    for (std::smatch match; std::getline(file, line) && std::regex_search(line, match, row);)
        forms.push_back(std::regex_replace(match[1].str(), std::regex(R"(\\\|)"), "|"));
    return forms;
}

TEST(HostConsoleTable, HelpTheHelpOptionAndTheReadmeListEveryForm) {
    std::string help = console_help();
    std::string usage = usage_text("build/libquenbar.so");
    EXPECT_NE(usage.find(help), std::string::npos) << usage;
    std::vector<std::string> forms;
    for (const ConsoleForm& form : console_forms()) {
        forms.push_back(form.usage);
        // The newline and two spaces tie the usage to the start of a help line, so a mention
        // inside another form's summary does not count.
        EXPECT_NE(help.find("\n  " + form.usage + " "), std::string::npos) << form.usage;
        EXPECT_FALSE(form.summary.empty()) << form.usage;
    }
    // Compares whole lists, so the README must keep the console's order as well as its wording,
    // with no form extra or repeated.
    EXPECT_EQ(readme_console_forms(), forms);
}

}  // namespace
}  // namespace host
