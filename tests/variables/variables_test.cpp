// The variable table's walk, UnpackVar and the retained size, on a table with every kind of entry.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "variables/plc_variables.h"

namespace {

value_cell<IEC_BOOL> flag_cell;
IEC_INT int_value = 5;
ref_cell<IEC_INT> int_ref = {&int_value, 0, 0};
IEC_SINT output_value = 3;
ref_cell<IEC_SINT> output_ref = {&output_value, 0, 0};
value_cell<IEC_STRING> text_cell;
value_cell<IEC_LINT> lint_cell;
IEC_LREAL lreal_value = 1.5;
ref_cell<IEC_LREAL> lreal_ref = {&lreal_value, 0, 0.0};
IEC_TIME time_value = {1, 2};
ref_cell<IEC_TIME> time_output_ref = {&time_value, 0, {0, 0}};
// Backs the entries that have no real cell, and lends the UnpackVar tests addresses that belong to
// no variable.
uint8_t placeholder[32];

}  // namespace

namespace plc {
// Codes below 20 mark a value_cell, 20 to 39 a ref_cell, and 40 to 59 a ref_cell of an output; the
// remainder modulo 20 is the base type. So 23 is INT (3) in a ref_cell and 42 is SINT (2) as an
// output. The tests address entries by position, so a new one belongs at the end.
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
}  // namespace plc

namespace {

// The callback receives nothing but the entry, so the indexes it finds go into this shared list,
// which a test clears first.
std::vector<ptrdiff_t> visited;
void record_visit(const dbgvar_desc* desc) {
    visited.push_back(desc - plc::dbgvardsc);
}

TEST(VariableTable, WalkSkipsCode60AndNothingElse) {
    visited.clear();
    __for_each_variable_do(record_visit);
    // Entries 4 and 7 are visited despite their invalid codes, so a callback has to cope with
    // them.
    EXPECT_EQ(visited, (std::vector<ptrdiff_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

// expected_result is what UnpackVar returns, the value in effect; expected_real is what it stores
// through its second argument, the variable's own value even while forced.
struct UnpackCase {
    int entry;
    uint8_t cell_flags;
    void* expected_result;
    void* expected_real;
    uint8_t expected_flags;
};

// Finds the flags byte from the type code alone. In a value_cell it follows the value, at offset 1
// for BOOL and 127 for STRING; in a ref_cell it follows the pointer. For entry 4 this gives a byte
// inside placeholder, so writing it is harmless.
uint8_t& flags_of(int entry) {
    auto* cell = static_cast<uint8_t*>(plc::dbgvardsc[entry].address);
    int32_t code = plc::dbgvardsc[entry].type_code;
    return code < 20 ? cell[plc::type_size(code)] : cell[sizeof(void*)];
}

TEST(UnpackVar, ResolvesEveryKindOfCell) {
    void* sentinel = &placeholder[3];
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
        // Neither the sentinel nor 0xFF is an expected answer, so an output that UnpackVar failed
        // to write shows up. For output cells the reported flags gain 0x08: a stored 0x03 comes
        // back as 0x0B.
        void* real = sentinel;
        uint8_t flags = 0xFF;
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[c.entry], &real, &flags), c.expected_result);
        EXPECT_EQ(real, c.expected_real);
        EXPECT_EQ(flags, c.expected_flags);
        EXPECT_EQ(flags_of(c.entry), c.cell_flags);  // the cell's byte is not changed
        // The cells are shared by all tests, and GetRetainSize expects to find none of them
        // retained at first.
        flags_of(c.entry) = 0;
    }
}

// With an invalid code the result is whatever the real pointer held on entry, so a caller that
// sets it to null beforehand can recognise such an entry by the null result.
TEST(UnpackVar, InvalidCodeReportsNoFlagsAndLeavesTheRealValueAlone) {
    for (int entry : {4, 7}) {
        void* real = &placeholder[1];
        uint8_t flags = 0xFF;
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[entry], &real, &flags), &placeholder[1]);
        EXPECT_EQ(real, &placeholder[1]);
        EXPECT_EQ(flags, 0);
        real = nullptr;  // the callers' pattern
        EXPECT_EQ(UnpackVar(&plc::dbgvardsc[entry], &real, &flags), nullptr);
    }
}

TEST(TypeCodes, SizesRepeatOverTheThreeGroups) {
    for (int32_t code : {16, 36, 56})
        EXPECT_EQ(plc::type_size(code), 127u);
    for (int32_t code : {60, 61, 1000, -1})
        EXPECT_EQ(plc::type_size(code), 0u);
    // Adding 20 or 40 changes the kind of cell but not the type of the value, so the size must
    // stay the same.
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
    // offsetof takes the compiler's own layout, including any padding before the forced value,
    // which can differ from type to type.
    return plc::forced_value_offset(code) == offsetof(ref_cell<T>, fvalue) &&
           plc::type_size(code) == sizeof(T);
}
// Each of the twenty base types is checked once, eleven with the ref_cell codes and nine with the
// output codes, so both groups are covered. A mismatch stops the build.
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
// flags_of relies on this: in a value_cell the flags come straight after the value, at an offset
// equal to its size.
static_assert(offsetof(value_cell<IEC_STRING>, flags) == 127);
static_assert(offsetof(value_cell<IEC_LINT>, flags) == 8);

// The sum is 127 for the string, counted at full size whatever its text, plus 8 for the LINT.
// FLAG_DEBUG adds nothing, and entry 4 has size 0.
TEST(GetRetainSize, SumsTheRetainedValuesWithFullStrings) {
    EXPECT_EQ(GetRetainSize(), 0u);
    text_cell.flags = FLAG_RETAIN | FLAG_DEBUG;
    lint_cell.flags = FLAG_RETAIN;
    flags_of(4) = FLAG_RETAIN;  // an invalid code counts nothing
    EXPECT_EQ(GetRetainSize(), 135u);
    // The second call must give the same number: each call counts afresh instead of adding to the
    // last total.
    EXPECT_EQ(GetRetainSize(), 135u);
    EXPECT_EQ(retain_size, 135u);
    text_cell.flags = 0;
    lint_cell.flags = 0;
    flags_of(4) = 0;
}

}  // namespace
