// What plc-run learns of a variable beyond its path and type, from the list file and from the
// module's own details (variables/variable_list_format.h, quenbar_variable_details), and the lookup
// of a located variable by its address.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/enumerations.h"
#include "host/variable_list.h"
#include "tests/support/temp_directory.h"

namespace host {
namespace {

std::string write_list(const TempDirectory& dir, const std::string& lines) {
    std::string path = (dir.path() / "m.vars").string();
    std::ofstream(path) << plc::list_header() << lines;
    return path;
}

TEST(HostVariableDetails, ReadFromTheListFile) {
    TempDirectory dir("details");
    std::vector<Variable> list;
    std::string error;
    // The columns after the type name are address, enumeration and comment, told apart by
    // position. An empty one keeps its tab: entry 0 has two tabs before its comment because it has
    // no enumeration, entry 1 two before E_STEP because it has no address.
    ASSERT_TRUE(read_variable_list(
        write_list(dir,
                   "0\tRES0.INSTANCE0.START\t15\tBOOL\t%IX0.0\t\tstart button, NO\n"
                   "1\tRES0.INSTANCE0.STEP\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5)\n"
                   "2\tRES0.INSTANCE0.NEXT\t3\tINT\t\tE_STEP(IDLE=0,FILLING=5)\tafter\n"
                   "3 RES0.INSTANCE0.COUNT 4 UDINT\n"),
        list, error))
        << error;
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].details.address, "%IX0.0");
    EXPECT_EQ(list[0].details.comment, "start button, NO");
    EXPECT_EQ(list[0].details.enumeration, nullptr);
    ASSERT_NE(list[1].details.enumeration, nullptr);
    EXPECT_EQ(list[1].details.enumeration->name, "E_STEP");
    EXPECT_EQ(*list[1].details.enumeration->name_of(5), "FILLING");
    // name_of gives a pointer, null for a number without a name, so a caller must check it before
    // reading the name.
    EXPECT_EQ(list[1].details.enumeration->name_of(7), nullptr);
    // This compares the pointers, not the contents: two entries with the same enumeration text
    // must share one object.
    EXPECT_EQ(list[1].details.enumeration, list[2].details.enumeration);  // one description
    EXPECT_EQ(list[2].details.comment, "after");
    EXPECT_TRUE(list[3].details.empty());  // four columns, also apart by spaces: a list as ever

    // Each line stands alone after the header. The expected error is only a part of the message,
    // as the path of the temporary directory comes before m.vars.
    struct Bad {
        const char* line;
        const char* error;
    } bad[] = {
        {"0\tRES0.X\t15\tBOOL\t%IX0.9",
         "m.vars: entry 0 has the address %IX0.9, which is not a "
         "direct address"},
        {"0\tRES0.X\t3\tINT\t\tE_STEP(IDLE)",
         "m.vars:2: the enumeration E_STEP(IDLE) is not "
         "NAME(VALUE=NUMBER,...)"},
        {"0\tRES0.X\t3\tINT\t\tE(A=1,)", "m.vars:2: the enumeration E(A=1,) is not "},
        {"0\tRES0.X\t3\tINT %IX0.0",
         "m.vars:2: the details of an entry follow its type after a "
         "tab"},
        {"0\tRES0.X\t3", "m.vars:2: not an entry of a variable list"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.line);
        // list and error are reused from case to case. No expected text equals the one before it,
        // so a message left over from the previous case would not pass.
        EXPECT_FALSE(read_variable_list(write_list(dir, std::string(b.line) + "\n"), list, error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

TEST(HostVariableDetails, FromTheModule) {
    const quenbar_enum_value values[] = {{"IDLE", 0}, {"FILLING", 5}};
    const quenbar_enumeration step = {"E_STEP", 2, values};
    // A record names its entry by number, in rising order, and entries may be left out: entry 1
    // has no record and must keep empty details. A null pointer means that the detail is absent.
    const quenbar_variable_detail records[] = {
        {0, "%IX0.0", "start\tbutton", nullptr},
        {2, nullptr, nullptr, &step},
        {3, nullptr, nullptr, &step},
    };
    // The call fills in the details of an existing list in place, so each part of the test starts
    // from a fresh one.
    auto plain = [] {
        return std::vector<Variable>{{0, "A", 15}, {1, "B", 3}, {2, "C", 3}, {3, "D", 3}};
    };
    std::vector<Variable> list = plain();
    std::string error;
    ASSERT_TRUE(module_variable_details(records, 3, sizeof(quenbar_variable_detail), list, error))
        << error;
    EXPECT_EQ(list[0].details.address, "%IX0.0");
    // The tab given by the module has become a space, since a tab separates columns in the list
    // file.
    EXPECT_EQ(list[0].details.comment, "start button");  // as the list file keeps it
    EXPECT_TRUE(list[1].details.empty());
    ASSERT_NE(list[2].details.enumeration, nullptr);
    EXPECT_EQ(list[2].details.enumeration, list[3].details.enumeration);
    EXPECT_EQ(*list[3].details.enumeration->name_of(5), "FILLING");

    // Records of a later, larger size: the fields known are read, the rest skipped.
    struct Larger {
        // The known fields must come first, because the address of this member is passed as the
        // start of the records. The size passed is the step from one record to the next: with
        // sizeof(quenbar_variable_detail) instead of sizeof(Larger), the second record would be
        // read from later, the 99.
        quenbar_variable_detail known;
        uint64_t later;
    } larger[] = {{{1, "%QW1", nullptr, nullptr}, 99}, {{3, nullptr, "d", nullptr}, 99}};
    list = plain();
    ASSERT_TRUE(module_variable_details(&larger[0].known, 2, sizeof(Larger), list, error)) << error;
    EXPECT_EQ(list[1].details.address, "%QW1");
    EXPECT_EQ(list[3].details.comment, "d");

    // Claims one value but has no array of them, which must be refused before the array is read.
    const quenbar_enumeration nameless = {"E", 1, nullptr};
    struct Bad {
        // Cases that give one record leave the second zeroed, which would read as a record for
        // entry 0; count keeps the call away from it.
        quenbar_variable_detail records[2];
        uint32_t count;
        const char* error;
    } bad[] = {
        {{{4, nullptr, "x", nullptr}}, 1, "record 0 names entry 4, which the list does not have"},
        {{{2, nullptr, "x", nullptr}, {1, nullptr, "y", nullptr}},
         2,
         "record 1 names entry 1, out of order"},
        {{{0, "%QX0", nullptr, nullptr}},
         1,
         "entry 0 has the address %QX0, which is not a direct "
         "address"},
        {{{0, nullptr, nullptr, &nameless}}, 1, "record 0 has an enumeration without its names"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        list = plain();
        EXPECT_FALSE(module_variable_details(b.records, b.count, sizeof(quenbar_variable_detail),
                                             list, error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
        // The last two cases name entry 0 itself, so they would show a detail stored before the
        // record was refused.
        EXPECT_TRUE(list[0].details.empty());  // left as it was
    }
    // Here the size of a record is 8 bytes, less than the known fields take, so reading them would
    // run into the next record.
    EXPECT_FALSE(module_variable_details(records, 3, 8, list, error));  // records too small
}

TEST(HostNames, LocatedVariablesFoundByTheirAddress) {
    auto located = [](uint32_t number, const char* path, int32_t code, const char* address) {
        Variable variable{number, path, code};
        variable.details.address = address;
        return variable;
    };
    const std::vector<Variable> list = {
        located(0, "RES0.INSTANCE0.START", 15, "%IX0.0"),
        located(1, "RES0.INSTANCE0.SPEED", 3, "%IW1"),
        located(2, "RES0.INSTANCE1.SPEED", 3, "%IW1"),  // a second instance of the program
        located(3, "RES0.INSTANCE0.LAMP", 15, "%QX2.7"),
        {4, "RES0.INSTANCE0.PLAIN", 3},
    };
    // Spelling does not matter: %I0.0 and %ix0.0 both find %IX0.0. Overlap does not count: %IB0 is
    // the byte that holds %IX0.0, yet nothing is located at %IB0 itself. An address shared by two
    // variables, such as %IW1, is refused with both paths named.
    struct Case {
        const char* name;
        int number;  // -1: not found
        const char* error;
    } cases[] = {
        {"%IX0.0", 0, ""},
        {"%I0.0", 0, ""},
        {"%ix0.0", 0, ""},
        {"%qx2.7", 3, ""},
        {"%Q2.7", 3, ""},
        {"%IB0", -1, "unknown variable %IB0 (no variable is located at %IB0)"},
        {"%QX2.6", -1, "unknown variable %QX2.6 (no variable is located at %QX2.6)"},
        {"%IW1", -1,
         "ambiguous name %IW1: %IW1 is the address of RES0.INSTANCE0.SPEED, "
         "RES0.INSTANCE1.SPEED (give its path)"},
        {"%IX0.8", -1, "unknown variable %IX0.8 (not a direct address: the bit number is 0 to 7)"},
        {"%", -1, "unknown variable % (not a direct address: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Variable* found = find_variable(list, c.name, error);
        if (c.number < 0) {
            EXPECT_EQ(found, nullptr);
            // rfind from position 0 matches only at the start, so the text in the table may be
            // just the beginning of the message, as it is for "%".
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            ASSERT_NE(found, nullptr) << error;
            EXPECT_EQ(found->number, static_cast<uint32_t>(c.number));
        }
    }
}

// An enumeration-typed variable's value is shown by its name and taken by it.
TEST(HostVariableDetails, EnumerationValuesByTheirNames) {
    auto step_type = std::make_shared<plc::Enumeration>();
    step_type->name = "E_STEP";
    step_type->values = {{"IDLE", 0}, {"FILLING", 5}, {"DRAINING", 6}};
    Variable step{0, "RES0.INSTANCE0.STEP", kBaseINT};
    step.details.enumeration = step_type;
    Variable plain{1, "RES0.INSTANCE0.N", kBaseINT};
    // Builds the two bytes of an INT in the byte order of the host, as the functions under test
    // take raw memory.
    auto bytes = [](int16_t v) {
        Value value(2);
        std::memcpy(value.data(), &v, 2);
        return value;
    };
    std::optional<int64_t> integer;
    Value filling = bytes(5);
    EXPECT_EQ(format_variable_value(step, filling.data(), 2), "FILLING");
    // The JSON value is the name, so the number behind it is handed out separately through
    // integer.
    EXPECT_EQ(json_variable_value(step, filling.data(), 2, &integer), "FILLING");
    EXPECT_EQ(integer, 5);
    Value unnamed = bytes(7);  // no name: the number
    EXPECT_EQ(format_variable_value(step, unnamed.data(), 2), "7");
    EXPECT_EQ(json_variable_value(step, unnamed.data(), 2, &integer), 7);
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(format_variable_value(plain, filling.data(), 2), "5");
    EXPECT_EQ(json_variable_value(plain, filling.data(), 2, &integer), 5);
    // integer still held 7 from the call before, so this shows that a variable without an
    // enumeration clears it.
    EXPECT_EQ(integer, std::nullopt);
    EXPECT_EQ(format_variable_value(step, filling.data(), 1), "?");  // too few bytes

    // Names match in any case, alone or after the type name with # or a dot. A bare number is
    // taken even without a name, as 7 is, and may have a base: 16#6 is 6. After the type name only
    // a name will do, so E_STEP#7 is refused, as are a shortened name and another type's prefix.
    struct Case {
        const char* text;
        int value;  // -1: refused
    } cases[] = {
        {"FILLING", 5}, {"filling", 5}, {"E_STEP#DRAINING", 6}, {"e_step.idle", 0}, {"7", 7},
        {"16#6", 6},    {"FILLIN", -1}, {"E_STEP#7", -1},       {"OTHER#IDLE", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<Value> value = parse_variable_value(step, c.text, error);
        if (c.value < 0) {
            EXPECT_FALSE(value);
            // The whole message is compared: it quotes the text as typed and lists the names in
            // the order of the enumeration's values.
            EXPECT_EQ(error, std::string("'") + c.text +
                                 "' is not a value of E_STEP (IDLE, FILLING, DRAINING) nor a "
                                 "number of its INT");
        } else {
            ASSERT_TRUE(value) << error;
            EXPECT_EQ(*value, bytes(static_cast<int16_t>(c.value)));
        }
    }
    std::string error;
    EXPECT_FALSE(parse_variable_value(plain, "FILLING", error));  // a name only for its type
}

}  // namespace
}  // namespace host
