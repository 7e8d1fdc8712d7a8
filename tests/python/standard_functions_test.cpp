// The standard functions in their generated calling form: one table of cases per function.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "application/standard_functions.h"

namespace {

constexpr IEC_BOOL kUntouched = 0x5A;  // ENO's value before the call

// An operand list as the generated code passes it: the count, the first operand in its own type,
// up to three more widened to 32 bits. Operands beyond `count` are poisoned: a function that reads
// one of them gets a value that changes its result.
struct Call {
    const char* what;
    IEC_BOOL en;
    bool with_eno;
    IEC_UINT count;
    std::vector<uint32_t> operands;  // the first one included
};

template <class R, class First>
struct Case {
    Call call;
    R result;
};

template <class R, class First, class F>
void run_cases(F function, const std::vector<Case<R, First>>& cases) {
    for (const Case<R, First>& c : cases) {
        SCOPED_TRACE(c.call.what);
        std::vector<uint32_t> op = c.call.operands;
        op.resize(4, 0);
        IEC_BOOL eno = kUntouched;
        IEC_BOOL* eno_pointer = c.call.with_eno ? &eno : nullptr;
        R result = function(c.call.en, eno_pointer, c.call.count, static_cast<First>(op[0]), op[1],
                            op[2], op[3]);
        EXPECT_EQ(result, c.result);
        if (c.call.with_eno) {
            EXPECT_EQ(eno, (c.call.en & 0xFF) != 0 ? 1 : 0);
        } else {
            EXPECT_EQ(eno, kUntouched);
        }
    }
}

TEST(StandardFunctions, AddUintUint) {
    constexpr uint32_t kPoison = 1000;
    run_cases<IEC_UINT, IEC_UINT>(
        ADD__UINT__UINT, {
                             {{"two operands", 1, true, 2, {3, 4, kPoison}}, 7},
                             {{"three operands", 1, true, 3, {3, 4, 5, kPoison}}, 12},
                             {{"four operands", 1, true, 4, {1, 2, 3, 4}}, 10},
                             {{"wraps at 65536", 1, true, 2, {65535, 1}}, 0},
                             {{"wraps more than once", 1, true, 4, {65535, 65535, 65535, 3}}, 0},
                             {{"count 1: the first operand", 1, true, 1, {9, kPoison}}, 9},
                             {{"count 0: the first operand", 1, true, 0, {9, kPoison}}, 9},
                             {{"ENO null", 1, false, 2, {40, 2}}, 42},
                             {{"EN FALSE", 0, true, 2, {3, 4}}, 0},
                             {{"EN FALSE, ENO null", 0, false, 3, {3, 4, 5}}, 0},
                             {{"EN any non-zero byte", 0x80, true, 2, {3, 4}}, 7},
                         });
}

TEST(StandardFunctions, EqBoolUint) {
    constexpr uint32_t kPoison = 8;  // differs from the first operand in every case
    run_cases<IEC_BOOL, IEC_UINT>(
        EQ__BOOL__UINT,
        {
            {{"equal pair", 1, true, 2, {7, 7, kPoison}}, 1},
            {{"unequal pair", 1, true, 2, {7, 8}}, 0},
            {{"three, last differs", 1, true, 3, {7, 7, 8}}, 0},
            {{"three equal", 1, true, 3, {7, 7, 7, kPoison}}, 1},
            {{"a difference before equal operands", 1, true, 3, {7, 9, 7}}, 0},
            {{"only the low 16 bits of a widened operand", 1, true, 2, {7, 0x10007}}, 1},
            {{"count 1: TRUE", 1, true, 1, {7, kPoison}}, 1},
            {{"count 0: TRUE", 1, true, 0, {7, kPoison}}, 1},
            {{"ENO null", 1, false, 2, {5, 5}}, 1},
            {{"EN FALSE", 0, true, 2, {7, 7}}, 0},
            {{"EN FALSE, ENO null", 0, false, 2, {7, 7}}, 0},
        });
}

TEST(StandardFunctions, AndBoolBool) {
    constexpr uint32_t kPoison = 0;  // makes any result FALSE
    run_cases<IEC_BOOL, IEC_BOOL>(
        AND__BOOL__BOOL,
        {
            {{"TRUE and FALSE", 1, true, 2, {1, 0}}, 0},
            {{"TRUE and TRUE", 1, true, 2, {1, 1, kPoison}}, 1},
            {{"three TRUE", 1, true, 3, {1, 1, 1, kPoison}}, 1},
            {{"FALSE first, whatever follows", 1, true, 3, {0, 1, 1}}, 0},
            {{"non-zero words are TRUE, result is 1", 1, true, 3, {7, 0x100, 2}}, 1},
            {{"count 1: the first operand unchanged", 1, true, 1, {7, kPoison}}, 7},
            {{"count 0: the first operand unchanged", 1, true, 0, {0, 1}}, 0},
            {{"ENO null", 1, false, 2, {1, 1}}, 1},
            {{"EN FALSE", 0, true, 2, {1, 1}}, 0},
            {{"EN FALSE, ENO null", 0, false, 2, {1, 1}}, 0},
        });
}

}  // namespace
