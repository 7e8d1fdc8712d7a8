// The variable table's walk, UnpackVar and the retained size, on a table with every kind of entry;
// the declared capacities of its STRINGs and what a value of each type may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "variables/plc_variables.h"

namespace {

// Builds a table of ten variables from hand-made cells and checks the functions that read it: the
// walk over its entries, UnpackVar, the size of the retained values and the STRING capacities.
// Separate checks cover the type codes, the layout of the cells and make_value_of_type, which
// works on plain bytes. The cells are globals shared by the tests, so a test that sets a flag
// byte, directly or through flags_of, clears it again before it ends. Entry numbers are positions
// in plc::dbgvardsc and are written as plain numbers in the tests, so reordering the table breaks
// them.
value_cell<IEC_BOOL> flag_cell;
IEC_INT int_value = 5;
// The pointer comes first, then the flag byte, then the forced value. The forced value is kept in
// the cell, apart from the variable pointed to.
ref_cell<IEC_INT> int_ref = {&int_value, 0, 0};
IEC_SINT output_value = 3;
ref_cell<IEC_SINT> output_ref = {&output_value, 0, 0};
value_cell<IEC_STRING> text_cell;
value_cell<IEC_LINT> lint_cell;
IEC_LREAL lreal_value = 1.5;
ref_cell<IEC_LREAL> lreal_ref = {&lreal_value, 0, 0.0};
IEC_TIME time_value = {1, 2};
ref_cell<IEC_TIME> time_output_ref = {&time_value, 0, {0, 0}};
// Gives an address to entries that have no real cell, and to pointers that must stay unchanged. It
// has to be larger than a pointer, because flags_of(4) writes the byte just after the first
// sizeof(void*) bytes.
uint8_t placeholder[32];

}  // namespace

namespace plc {
// A code is a base type from 0 to 19 plus its group: 0 for a value_cell, 20 for a ref_cell, 40 for
// a ref_cell of an output. So 42 is SINT (2) as an output, and 29 is LREAL (9) behind a pointer.
const dbgvar_desc dbgvardsc[] = {
    {&flag_cell, 15},        // 0: value_cell BOOL
    {&int_ref, 23},          // 1: ref_cell INT
    {placeholder, 60},       // 2: skipped by every walk
    {&output_ref, 42},       // 3: ref_cell of an output, SINT
    {placeholder, 61},       // 4: invalid code
    {&text_cell, 16},        // 5: value_cell STRING
    {&lint_cell, 1},         // 6: value_cell LINT
    {placeholder, -1},       // 7: negative code, invalid
    {&lreal_ref, 29},        // 8: ref_cell LREAL
    {&time_output_ref, 50},  // 9: ref_cell of an output, TIME
};
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);
// Entry 5 is declared STRING[8]; 11 is no entry, listed to show the lookup goes by entry.
constexpr string_capacity capacities[] = {{5, 8}, {11, 3}};
}  // namespace plc

// Stands at global scope, after the list it names, and makes these capacities the ones that
// string_capacity_of finds.
PLC_DEFINE_STRING_CAPACITIES(plc::capacities)

namespace {

// The walk passes its callback nothing but the descriptor, so the visited entries are collected in
// a global, which a test clears before it walks.
std::vector<ptrdiff_t> visited;
void record_visit(const dbgvar_desc* desc) {
    // The distance from the start of the table is the entry number; this holds only for
    // descriptors that lie in plc::dbgvardsc.
    visited.push_back(desc - plc::dbgvardsc);
}

// Entry 2 alone is left out. Entries 4 and 7 are visited although their codes are invalid, so a
// callback has to cope with such codes.
TEST(VariableTable, WalkSkipsCode60AndNothingElse) {
    visited.clear();
    __for_each_variable_do(record_visit);
    EXPECT_EQ(visited, (std::vector<ptrdiff_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

// expected_result is the pointer UnpackVar returns, to the value in force; expected_real is the
// one it stores, to the variable itself. They differ only for a forced ref_cell.
struct UnpackCase {
    int entry;
    uint8_t cell_flags;
    void* expected_result;
    void* expected_real;
    uint8_t expected_flags;
};

// Returns a reference to the flag byte inside the cell, for reading and for setting. In a
// value_cell it follows the value, so at offset 1 for BOOL and 127 for STRING; in a ref_cell it
// follows the pointer, whatever the type.
uint8_t& flags_of(int entry) {
    auto* cell = static_cast<uint8_t*>(plc::dbgvardsc[entry].address);
    int32_t code = plc::dbgvardsc[entry].type_code;
    return code < 20 ? cell[plc::type_size(code)] : cell[sizeof(void*)];
}

TEST(UnpackVar, ResolvesEveryKindOfCell) {
    void* sentinel = &placeholder[3];
    // For an output, 0x08 is added to the reported flags: 0x01 gives 0x09, 0x03 gives 0x0B and
    // 0x06 gives 0x0E. Bit 0x02 marks a forced value, which in a ref_cell switches the result to
    // fvalue.
    const UnpackCase cases[] = {
        {0, 0x03, &flag_cell.value, &flag_cell.value, 0x03},  // forced or not: the value itself
        {0, 0x04, &flag_cell.value, &flag_cell.value, 0x04},
        {1, 0x00, &int_value, &int_value, 0x00},
        {1, 0x02, &int_ref.fvalue, &int_value, 0x02},   // forced: the cell's own forced value
        {3, 0x01, &output_value, &output_value, 0x09},  // FLAG_OUTPUT reported, not stored
        {3, 0x03, &output_ref.fvalue, &output_value, 0x0B},
        {5, 0x01, &text_cell.value, &text_cell.value, 0x01},
        {6, 0x05, &lint_cell.value, &lint_cell.value, 0x05},
        {8, 0x02, &lreal_ref.fvalue, &lreal_value, 0x02},
        {9, 0x06, &time_output_ref.fvalue, &time_value, 0x0E},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.entry);
        flags_of(c.entry) = c.cell_flags;
        // The sentinel and the 0xFF below match no expected value, so a result that UnpackVar
        // failed to store would show.
        void* real = sentinel;
        uint8_t flags = 0xFF;
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[c.entry], &real, &flags), c.expected_result);
        EXPECT_EQ(real, c.expected_real);
        EXPECT_EQ(flags, c.expected_flags);
        EXPECT_EQ(flags_of(c.entry), c.cell_flags);  // the cell's byte is not changed
        // Later tests expect clear flag bytes; GetRetainSize has to start from 0.
        flags_of(c.entry) = 0;
    }
}

TEST(UnpackVar, InvalidCodeReportsNoFlagsAndLeavesTheRealValueAlone) {
    for (int entry : {4, 7}) {
        void* real = &placeholder[1];
        uint8_t flags = 0xFF;
        // With no type to go by, UnpackVar returns the pointer that `real` already held. A caller
        // that sets it to null first can therefore tell an invalid entry by the null result.
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[entry], &real, &flags), &placeholder[1]);
        EXPECT_EQ(real, &placeholder[1]);
        EXPECT_EQ(flags, 0);
        real = nullptr;  // the callers' pattern
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[entry], &real, &flags), nullptr);
    }
}

TEST(TypeCodes, SizesRepeatOverTheThreeGroups) {
    // A STRING takes 127 bytes, one for the length and 126 for the characters, in each of the
    // three groups.
    for (int32_t code : {16, 36, 56})
        EXPECT_EQ(plc::type_size(code), 127u);
    // Codes outside 0 to 59 have size 0, negative ones included.
    for (int32_t code : {60, 61, 1000, -1})
        EXPECT_EQ(plc::type_size(code), 0u);
    for (int32_t base = 0; base < 20; ++base) {
        EXPECT_EQ(plc::type_size(base), plc::type_size(base + 20));
        EXPECT_EQ(plc::type_size(base), plc::type_size(base + 40));
    }
    EXPECT_EQ(plc::type_size(15), 1u);
    EXPECT_EQ(plc::type_size(kBaseUINT), sizeof(IEC_UINT));
}

// The forced value lies where the generated ref_cell puts it, for every base type.
template <class T>
constexpr bool forced_value_where_the_cell_has_it(int32_t code) {
    // The offset depends on the type's alignment, as padding may follow the flag byte. With 8-byte
    // pointers the flag is at 8, so an SINT's forced value is at 9, an INT's at 10, a DINT's at 12
    // and a LINT's at 16.
    return plc::forced_value_offset(code) == offsetof(ref_cell<T>, fvalue) &&
           plc::type_size(code) == sizeof(T);
}
// Checked while compiling, for all twenty base types: eleven with the code of a plain ref_cell
// (+20) and nine with that of an output (+40).
static_assert(forced_value_where_the_cell_has_it<IEC_DINT>(kBaseDINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_LINT>(kBaseLINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_SINT>(kBaseSINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_INT>(kBaseINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_UDINT>(kBaseUDINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_ULINT>(kBaseULINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_USINT>(kBaseUSINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_UINT>(kBaseUINT + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_REAL>(kBaseREAL + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_LREAL>(kBaseLREAL + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_TIME>(kBaseTIME + 20));
static_assert(forced_value_where_the_cell_has_it<IEC_BYTE>(kBaseBYTE + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_WORD>(kBaseWORD + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_DWORD>(kBaseDWORD + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_LWORD>(kBaseLWORD + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_BOOL>(kBaseBOOL + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_STRING>(kBaseSTRING + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_DATE>(kBaseDATE + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_TOD>(kBaseTOD + 40));
static_assert(forced_value_where_the_cell_has_it<IEC_DT>(kBaseDT + 40));
// These two offsets equal the sizes of the values, which is what flags_of builds on when it uses
// type_size to find the flag byte.
static_assert(offsetof(value_cell<IEC_STRING>, flags) == 127);
static_assert(offsetof(value_cell<IEC_LINT>, flags) == 8);

TEST(GetRetainSize, SumsTheRetainedValuesWithFullStrings) {
    EXPECT_EQ(GetRetainSize(), 0u);
    // The STRING is empty but counts with its full 127 bytes, and the LINT adds 8, which makes
    // 135. The additional FLAG_DEBUG makes no difference.
    text_cell.flags = FLAG_RETAIN | FLAG_DEBUG;
    lint_cell.flags = FLAG_RETAIN;
    flags_of(4) = FLAG_RETAIN;  // an invalid code counts nothing
    EXPECT_EQ(GetRetainSize(), 135u);
    // A second call gives the same sum, so the total starts from zero each time instead of
    // growing; it is also left in retain_size.
    EXPECT_EQ(GetRetainSize(), 135u);
    EXPECT_EQ(retain_size, 135u);
    text_cell.flags = 0;
    lint_cell.flags = 0;
    flags_of(4) = 0;
}

TEST(StringCapacities, DeclaredOnesByEntryAndTheTypesOwnElsewhere) {
    EXPECT_EQ(plc::string_capacity_of(5), 8u);
    EXPECT_EQ(plc::string_capacity_of(11), 3u);
    // The default of 126 applies to entries that are not listed, be they invalid (4), of another
    // type (6) or beyond the end of the table (10, 12 and the largest uint32_t).
    for (uint32_t entry : {0u, 4u, 6u, 10u, 12u, 0xFFFFFFFFu})
        EXPECT_EQ(plc::string_capacity_of(entry), 126u) << entry;
}

struct ValueCase {
    const char* name;
    int32_t code;
    std::vector<uint8_t> bytes;  // the value's first bytes; the rest of its size are 0
    uint32_t capacity;
    bool value;
    std::vector<uint8_t> made;  // the first bytes after the call; empty: as they were
};

// Lays out a time value as two 32-bit integers in the machine's byte order, the seconds first and
// then the nanoseconds.
std::vector<uint8_t> time_record(int32_t seconds, int32_t nanoseconds) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &seconds, 4);
    std::memcpy(bytes.data() + 4, &nanoseconds, 4);
    return bytes;
}

TEST(ValuesOfTheirType, BoolsStringsAndTimeRecordsAreChecked) {
    // Nanoseconds must lie between 0 and 999999999 even for negative times, so -1.5 s is -2 s plus
    // 500000000 ns. A BOOL that is not 0 is accepted and rewritten as 1. A STRING is judged by its
    // length byte against the capacity, which plays no part for the other types.
    const ValueCase cases[] = {
        {"BOOL FALSE", 15, {0}, 126, true, {}},
        {"BOOL TRUE", 55, {1}, 126, true, {}},
        {"BOOL 2: TRUE", 15, {2}, 126, true, {1}},
        {"BOOL 0xFF: TRUE", 35, {0xFF}, 126, true, {1}},
        {"STRING empty", 16, {0}, 126, true, {}},
        {"STRING of 126", 36, {126}, 126, true, {}},
        {"STRING of 127", 16, {127}, 126, false, {}},
        {"STRING of 255", 16, {255}, 126, false, {}},
        {"STRING[5] of 5", 16, {5}, 5, true, {}},
        {"STRING[5] of 6", 56, {6}, 5, false, {}},
        {"STRING[5] of 100", 16, {100}, 5, false, {}},
        {"TIME of -1.5 s", 10, time_record(-2, 500000000), 126, true, {}},
        {"TIME nanoseconds 999999999", 30, time_record(0, 999999999), 126, true, {}},
        {"TIME nanoseconds 10^9", 10, time_record(0, 1000000000), 126, false, {}},
        {"DATE nanoseconds -1", 17, time_record(86400, -1), 126, false, {}},
        {"TOD", 18, time_record(3600, 0), 126, true, {}},
        {"DT nanoseconds 2^31-1", 59, time_record(0, 0x7FFFFFFF), 126, false, {}},
        {"DINT any", 0, {0xFF, 0xFF, 0xFF, 0xFF}, 126, true, {}},
        {"REAL NaN", 8, {0x00, 0x00, 0xC0, 0x7F}, 126, true, {}},
        {"LWORD any", 14, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 126, true, {}},
        {"no type (61)", 61, {0}, 126, false, {}},
    };
    for (const ValueCase& c : cases) {
        // 127 bytes hold the largest type, a STRING, so one buffer size serves every case.
        std::vector<uint8_t> value(127, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), value.begin());
        EXPECT_EQ(plc::make_value_of_type(c.code, value.data(), c.capacity), c.value) << c.name;
        // make_value_of_type works in place. Where `made` is empty, the bytes given must still be
        // there afterwards, and that includes the refused values.
        const std::vector<uint8_t>& made = c.made.empty() ? c.bytes : c.made;
        EXPECT_TRUE(std::equal(made.begin(), made.end(), value.begin())) << c.name;
    }
}

}  // namespace
