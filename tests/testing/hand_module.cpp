// The test module of counter/counter.st and counter/counter_test.st in the generated form of a test
// build with coverage (testing/README.md), written by hand: what the runner is tested against
// independently of the compiler. Built with HAND_NO_COVERAGE, it is the same module without
// coverage. COUNTER_DIR names the folder of the two files.
#include "application/iec_functions.h"
#include "application/library_blocks.h"
#include "application/standard_blocks.h"
#include "debugger/plc_debugger.h"
#include "testing/assertions.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

#ifndef HAND_NO_COVERAGE
// The argument is a row number of coverage_points and is not checked against the array's size, so
// a new point needs a larger coverage_counts too.
#define PLC_COVER(n) ++::app::coverage_counts[n]
#else
// Still an expression, so each use stays a complete statement with its semicolon and the bodies
// read the same in both builds.
#define PLC_COVER(n) (void)0
#endif

namespace app {

#ifndef HAND_NO_COVERAGE
// One counter per point of coverage_points below.
uint64_t coverage_counts[8];
#endif

// The block under test. It adds STEP to COUNT in each call while ENABLE is true and clears COUNT
// otherwise; LAMP follows TIMER, which runs on ENABLE with DELAY as its preset. COUNT and the
// timer's state live in the instance, so they carry over from one scan to the next.
struct COUNTER {
    ::value_cell< ::IEC_BOOL> ENABLE;
    ::value_cell< ::IEC_INT> STEP;
    ::value_cell< ::IEC_TIME> DELAY;
    ::value_cell< ::IEC_INT> COUNT;
    ::value_cell< ::IEC_BOOL> LAMP;
    ::TON TIMER;
};

// State of a test that needs many scans: its own COUNTER, so no other test's counting reaches it,
// and SCANS, the number of body calls so far. EN and ENO are the pair that every test body hands
// to enter() first.
struct TEST_COUNTS_FIFTY {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::app::COUNTER C;
    ::value_cell< ::IEC_INT> SCANS;
};

// WATCH is a second timer beside the one inside C. It supplies the elapsed time that the lamp's
// moment is compared with.
struct TEST_LAMP_AFTER_TEN_MINUTES {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::app::COUNTER C;
    ::TON WATCH;
};

// There is no scan counter, because this test finishes in its first scan.
struct TEST_DISABLED_COUNTS_NOTHING {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::app::COUNTER C;
};

struct TEST_COUNT_WRONG {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::app::COUNTER C;
    ::value_cell< ::IEC_INT> SCANS;
};

struct TEST_LOOP_FAILS {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::value_cell< ::IEC_INT> I;
};

struct TEST_NEVER_DONE {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::app::COUNTER C;
};

// SCANS lets the body hold back its assertions until the second scan.
struct TEST_VALUES_DIFFER {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
    ::value_cell< ::IEC_INT> SCANS;
};

struct TEST_NOT_NEAR {
    ::value_cell< ::IEC_BOOL> EN;
    ::value_cell< ::IEC_BOOL> ENO;
};

extern "C" {
// C linkage gives these functions plain exported names although they are declared inside namespace
// app. Declaring them all up front also lets a body call another block's functions wherever those
// are defined.
PLC_EXPORT void COUNTER_init__(COUNTER* instance, ::IEC_BOOL retain);
PLC_EXPORT void COUNTER_body__(COUNTER* instance);
PLC_EXPORT void TEST_COUNTS_FIFTY_init__(TEST_COUNTS_FIFTY* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_COUNTS_FIFTY_body__(TEST_COUNTS_FIFTY* instance);
PLC_EXPORT void TEST_LAMP_AFTER_TEN_MINUTES_init__(TEST_LAMP_AFTER_TEN_MINUTES* instance,
                                                   ::IEC_BOOL retain);
PLC_EXPORT void TEST_LAMP_AFTER_TEN_MINUTES_body__(TEST_LAMP_AFTER_TEN_MINUTES* instance);
PLC_EXPORT void TEST_DISABLED_COUNTS_NOTHING_init__(TEST_DISABLED_COUNTS_NOTHING* instance,
                                                    ::IEC_BOOL retain);
PLC_EXPORT void TEST_DISABLED_COUNTS_NOTHING_body__(TEST_DISABLED_COUNTS_NOTHING* instance);
PLC_EXPORT void TEST_COUNT_WRONG_init__(TEST_COUNT_WRONG* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_COUNT_WRONG_body__(TEST_COUNT_WRONG* instance);
PLC_EXPORT void TEST_LOOP_FAILS_init__(TEST_LOOP_FAILS* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_LOOP_FAILS_body__(TEST_LOOP_FAILS* instance);
PLC_EXPORT void TEST_NEVER_DONE_init__(TEST_NEVER_DONE* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_NEVER_DONE_body__(TEST_NEVER_DONE* instance);
PLC_EXPORT void TEST_VALUES_DIFFER_init__(TEST_VALUES_DIFFER* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_VALUES_DIFFER_body__(TEST_VALUES_DIFFER* instance);
PLC_EXPORT void TEST_NOT_NEAR_init__(TEST_NOT_NEAR* instance, ::IEC_BOOL retain);
PLC_EXPORT void TEST_NOT_NEAR_body__(TEST_NOT_NEAR* instance);
}  // extern "C"

// ---- counter.st ----

extern "C" void COUNTER_init__(COUNTER* instance, ::IEC_BOOL retain) {
    // ENABLE starts true and STEP at 1, so a test that sets no inputs counts up by one per scan.
    // DELAY is 600000000000 ns, which is 600 s or ten minutes. The attribute on self avoids a
    // warning in a function that touches no variable.
    [[maybe_unused]] COUNTER& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.ENABLE, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_INT>(self.STEP, ::IEC_INT(1), retain);
    ::plc::cell_init< ::IEC_TIME>(
        self.DELAY, ::plc::st::timespec_of(static_cast< ::int64_t>(600000000000LL)), retain);
    ::plc::cell_init< ::IEC_INT>(self.COUNT, ::IEC_INT(0), retain);
    ::plc::cell_init< ::IEC_BOOL>(self.LAMP, ::IEC_BOOL{0}, retain);
    ::TON_init__(&self.TIMER, retain);
}

// An enabled call raises counters 0, 1, 2, 3, 6 and 7; a disabled one raises 0, 1, 4, 5, 6 and 7.
// The counters go up before the statement they stand for runs.
extern "C" void COUNTER_body__(COUNTER* instance) {
    [[maybe_unused]] COUNTER& self = *instance;
    // Two points for one place: 0 counts entries into the block, 1 counts the IF statement's line.
    // Both rise in every call.
    PLC_COVER(0);
    PLC_COVER(1);
    if (::plc::cell_true(self.ENABLE)) {
        // Again a pair, first the branch taken, then the line of the statement inside it.
        PLC_COVER(2);
        PLC_COVER(3);
        ::plc::cell_set< ::IEC_INT>(self.COUNT,
                                    static_cast< ::IEC_INT>(::plc::st::add< ::IEC_INT>(
                                        ::plc::cell_get(self.COUNT), ::plc::cell_get(self.STEP))));
    } else {
        // The ELSE branch has its own pair, so a run that never disables the counter leaves 4 and
        // 5 at zero.
        PLC_COVER(4);
        PLC_COVER(5);
        ::plc::cell_set< ::IEC_INT>(self.COUNT, static_cast< ::IEC_INT>(::IEC_INT(0)));
    }
    // The timer call stands outside the IF on purpose: an on-delay timer resets only when it is
    // called with IN false, so it has to run in the disabled case as well.
    PLC_COVER(6);
    {
        // IN and PT are stored before the body call because TON_body__ takes its inputs from the
        // instance. Storing them afterwards would make the timer act on the previous scan's
        // values.
        auto& fb_1 = self.TIMER;
        ::plc::cell_set_bool(fb_1.IN, ::plc::cell_true(self.ENABLE));
        ::plc::cell_set< ::IEC_TIME>(
            fb_1.PT, ::plc::st::timespec_of(::plc::st::ns_of(::plc::cell_get(self.DELAY))));
        ::TON_body__(&fb_1);
    }
    // Q is read after the timer's body has run, so LAMP changes in the same scan as the timer and
    // not one scan later.
    PLC_COVER(7);
    ::plc::cell_set_bool(self.LAMP, ::plc::cell_true(self.TIMER.Q));
}

// ---- counter_test.st ----

extern "C" void TEST_COUNTS_FIFTY_init__(TEST_COUNTS_FIFTY* instance, ::IEC_BOOL retain) {
    // The nested COUNTER has to be initialised here too. The instance is a zeroed static object,
    // and without this call STEP, DELAY and ENABLE would all be 0 and nothing would be counted.
    [[maybe_unused]] TEST_COUNTS_FIFTY& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::app::COUNTER_init__(&self.C, retain);
    ::plc::cell_init< ::IEC_INT>(self.SCANS, ::IEC_INT(0), retain);
}

// The counter is called before SCANS goes up, so both have seen the same number of scans at the
// comparison. With STEP at 1, COUNT is 50 in the fiftieth scan and the assertion holds.
extern "C" void TEST_COUNTS_FIFTY_body__(TEST_COUNTS_FIFTY* instance) {
    [[maybe_unused]] TEST_COUNTS_FIFTY& self = *instance;
    // When enter() returns false the whole body is skipped, done() included. EN starts at 1 and
    // nothing in this module clears it.
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        auto& fb_2 = self.C;
        ::app::COUNTER_body__(&fb_2);
    }
    ::plc::cell_set< ::IEC_INT>(self.SCANS,
                                static_cast< ::IEC_INT>(::plc::st::add< ::IEC_INT>(
                                    ::plc::cell_get(self.SCANS), static_cast< ::IEC_INT>(1LL))));
    // The earlier scans end here without calling done(), which leaves the test open for the next
    // scan.
    if ((::plc::cell_get(self.SCANS) == static_cast< ::IEC_INT>(50LL))) {
        // A site refers to a place in counter_test.st, so it must be updated when that file's
        // lines move. The number after each literal is its length, here 23 characters, and has to
        // change with the text.
        static constexpr ::plc::test::Site site_3{COUNTER_DIR "counter_test.st", 12, 9};
        ::plc::test::assert_eq< ::IEC_INT>(site_3, kBaseINT, static_cast< ::IEC_INT>(50LL),
                                           ::plc::cell_get(self.C.COUNT),
                                           ::plc::st::literal("fifty scans count fifty", 23));
        ::plc::test::done();
    }
}

extern "C" void TEST_LAMP_AFTER_TEN_MINUTES_init__(TEST_LAMP_AFTER_TEN_MINUTES* instance,
                                                   ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_LAMP_AFTER_TEN_MINUTES& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::app::COUNTER_init__(&self.C, retain);
    ::TON_init__(&self.WATCH, retain);
}

// C's timer and WATCH both start in the first scan, so WATCH.ET reads 600 s when the lamp lights.
// That is 30000 base ticks of 20 ms; COUNT, rising by one per scan, stays below INT's limit of
// 32767 on the way.
extern "C" void TEST_LAMP_AFTER_TEN_MINUTES_body__(TEST_LAMP_AFTER_TEN_MINUTES* instance) {
    [[maybe_unused]] TEST_LAMP_AFTER_TEN_MINUTES& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        auto& fb_4 = self.C;
        ::app::COUNTER_body__(&fb_4);
    }
    {
        // The preset is 3600 s, well beyond the ten minutes, because an on-delay timer stops ET at
        // PT. The call must precede the read of ET below, or the value would be one scan old.
        auto& fb_5 = self.WATCH;
        ::plc::cell_set_bool(fb_5.IN, true);
        ::plc::cell_set< ::IEC_TIME>(
            fb_5.PT, ::plc::st::timespec_of(static_cast< ::int64_t>(3600000000000LL)));
        ::TON_body__(&fb_5);
    }
    if (::plc::cell_true(self.C.LAMP)) {
        static constexpr ::plc::test::Site site_6{COUNTER_DIR "counter_test.st", 26, 9};
        ::plc::test::assert_eq< ::IEC_TIME>(
            site_6, kBaseTIME, ::plc::st::timespec_of(static_cast< ::int64_t>(600000000000LL)),
            ::plc::cell_get(self.WATCH.ET),
            ::plc::st::literal("the lamp lights after ten minutes", 33));
        ::plc::test::done();
    }
}

extern "C" void TEST_DISABLED_COUNTS_NOTHING_init__(TEST_DISABLED_COUNTS_NOTHING* instance,
                                                    ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_DISABLED_COUNTS_NOTHING& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::app::COUNTER_init__(&self.C, retain);
}

// ENABLE is overwritten before the call, since COUNTER_init__ sets it to 1 and the very first call
// would otherwise make COUNT 1. Among the tests here, only this one reaches the counter's ELSE
// branch, and so coverage points 4 and 5.
extern "C" void TEST_DISABLED_COUNTS_NOTHING_body__(TEST_DISABLED_COUNTS_NOTHING* instance) {
    [[maybe_unused]] TEST_DISABLED_COUNTS_NOTHING& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        auto& fb_7 = self.C;
        ::plc::cell_set_bool(fb_7.ENABLE, false);
        ::app::COUNTER_body__(&fb_7);
    }
    static constexpr ::plc::test::Site site_8{COUNTER_DIR "counter_test.st", 37, 5};
    ::plc::test::assert_eq< ::IEC_INT>(site_8, kBaseINT, static_cast< ::IEC_INT>(0LL),
                                       ::plc::cell_get(self.C.COUNT),
                                       ::plc::st::literal("nothing counted", 15));
    // The difference is 0.005, inside the tolerance of 0.01, so this assertion passes.
    static constexpr ::plc::test::Site site_9{COUNTER_DIR "counter_test.st", 38, 5};
    ::plc::test::assert_near< ::IEC_LREAL>(site_9, kBaseLREAL, 1.5, 1.505, 0.01,
                                           ::plc::st::literal("near enough", 11));
    ::plc::test::done();
}

extern "C" void TEST_COUNT_WRONG_init__(TEST_COUNT_WRONG* instance, ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_COUNT_WRONG& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::app::COUNTER_init__(&self.C, retain);
    ::plc::cell_init< ::IEC_INT>(self.SCANS, ::IEC_INT(0), retain);
}

// Takes the same path as TEST_COUNTS_FIFTY but expects 100. COUNT is 50 in the fiftieth scan, so
// the assertion fails.
extern "C" void TEST_COUNT_WRONG_body__(TEST_COUNT_WRONG* instance) {
    [[maybe_unused]] TEST_COUNT_WRONG& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        auto& fb_10 = self.C;
        ::app::COUNTER_body__(&fb_10);
    }
    ::plc::cell_set< ::IEC_INT>(self.SCANS,
                                static_cast< ::IEC_INT>(::plc::st::add< ::IEC_INT>(
                                    ::plc::cell_get(self.SCANS), static_cast< ::IEC_INT>(1LL))));
    if ((::plc::cell_get(self.SCANS) == static_cast< ::IEC_INT>(50LL))) {
        static constexpr ::plc::test::Site site_11{COUNTER_DIR "counter_test.st", 51, 9};
        ::plc::test::assert_eq< ::IEC_INT>(site_11, kBaseINT, static_cast< ::IEC_INT>(100LL),
                                           ::plc::cell_get(self.C.COUNT),
                                           ::plc::st::literal("a second counts a hundred", 25));
        ::plc::test::done();
    }
}

extern "C" void TEST_LOOP_FAILS_init__(TEST_LOOP_FAILS* instance, ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_LOOP_FAILS& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_INT>(self.I, ::IEC_INT(0), retain);
}

// Runs the complete loop within one scan. The index goes from 1 to 10000 and is never below zero,
// so the condition is false in every pass.
extern "C" void TEST_LOOP_FAILS_body__(TEST_LOOP_FAILS* instance) {
    [[maybe_unused]] TEST_LOOP_FAILS& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        ::IEC_INT count_12 = static_cast< ::IEC_INT>(1LL);
        // End and step are fixed before the first pass, as a FOR statement evaluates them once.
        const ::IEC_INT end_13 = static_cast< ::IEC_INT>(10000LL);
        const ::IEC_INT step_14 = ::IEC_INT(1);
        for (bool more_15 = ::plc::st::for_enter< ::IEC_INT>(count_12, end_13, step_14); more_15;
             more_15 = ::plc::st::for_next< ::IEC_INT>(count_12, end_13, step_14)) {
            ::plc::cell_set< ::IEC_INT>(self.I, static_cast< ::IEC_INT>(count_12));
            // One static object serves all passes, so each failure in the loop carries the same
            // site.
            static constexpr ::plc::test::Site site_16{COUNTER_DIR "counter_test.st", 62, 9};
            ::plc::test::assert_true(site_16,
                                     (::plc::cell_get(self.I) < static_cast< ::IEC_INT>(0LL)),
                                     ::plc::st::literal("every index is negative", 23));
        }
        ::plc::cell_set< ::IEC_INT>(self.I, static_cast< ::IEC_INT>(count_12));
    }
    ::plc::test::done();
}

extern "C" void TEST_NEVER_DONE_init__(TEST_NEVER_DONE* instance, ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_NEVER_DONE& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::app::COUNTER_init__(&self.C, retain);
}

// Only calls the counter: there is no assertion and no done(), so the body never ends the test by
// itself. Its row in test_cases is the one whose last field is not 0.
extern "C" void TEST_NEVER_DONE_body__(TEST_NEVER_DONE* instance) {
    [[maybe_unused]] TEST_NEVER_DONE& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    {
        auto& fb_17 = self.C;
        ::app::COUNTER_body__(&fb_17);
    }
}

extern "C" void TEST_VALUES_DIFFER_init__(TEST_VALUES_DIFFER* instance, ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_VALUES_DIFFER& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_INT>(self.SCANS, ::IEC_INT(0), retain);
}

// Compares three pairs of unequal values in the second scan, each of a different type, so all
// three assertions fail.
extern "C" void TEST_VALUES_DIFFER_body__(TEST_VALUES_DIFFER* instance) {
    [[maybe_unused]] TEST_VALUES_DIFFER& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    ::plc::cell_set< ::IEC_INT>(self.SCANS,
                                static_cast< ::IEC_INT>(::plc::st::add< ::IEC_INT>(
                                    ::plc::cell_get(self.SCANS), static_cast< ::IEC_INT>(1LL))));
    if ((::plc::cell_get(self.SCANS) == static_cast< ::IEC_INT>(2LL))) {
        // The texts are four and three characters long and differ only in the apostrophe, which
        // must survive as a character of the value.
        static constexpr ::plc::test::Site site_18{COUNTER_DIR "counter_test.st", 83, 9};
        ::plc::test::assert_eq< ::IEC_STRING>(site_18, kBaseSTRING, ::plc::st::literal("it's", 4),
                                              ::plc::st::literal("its", 3),
                                              ::plc::st::literal("the quote is kept", 17));
        // 1.5 s against 1 s, both given in nanoseconds.
        static constexpr ::plc::test::Site site_19{COUNTER_DIR "counter_test.st", 84, 9};
        ::plc::test::assert_eq< ::IEC_TIME>(
            site_19, kBaseTIME, ::plc::st::timespec_of(static_cast< ::int64_t>(1500000000LL)),
            ::plc::st::timespec_of(static_cast< ::int64_t>(1000000000LL)),
            ::plc::st::literal("a time", 6));
        // The two values are 86400000000000 ns apart, exactly one day, and each is a whole number
        // of days since the epoch. The kBase argument names the type, as TIME and DATE values are
        // both built with timespec_of.
        static constexpr ::plc::test::Site site_20{COUNTER_DIR "counter_test.st", 85, 9};
        ::plc::test::assert_eq< ::IEC_DATE>(
            site_20, kBaseDATE,
            ::plc::st::timespec_of(static_cast< ::int64_t>(1705276800000000000LL)),
            ::plc::st::timespec_of(static_cast< ::int64_t>(1705363200000000000LL)),
            ::plc::st::literal("a date", 6));
        ::plc::test::done();
    }
}

extern "C" void TEST_NOT_NEAR_init__(TEST_NOT_NEAR* instance, ::IEC_BOOL retain) {
    [[maybe_unused]] TEST_NOT_NEAR& self = *instance;
    ::plc::cell_init< ::IEC_BOOL>(self.EN, ::IEC_BOOL{1}, retain);
    ::plc::cell_init< ::IEC_BOOL>(self.ENO, ::IEC_BOOL{1}, retain);
}

// The counterpart of the passing near check: 1.625 is 0.125 away from 1.5, more than the tolerance
// of 0.01, so this one fails in the first scan.
extern "C" void TEST_NOT_NEAR_body__(TEST_NOT_NEAR* instance) {
    [[maybe_unused]] TEST_NOT_NEAR& self = *instance;
    if (!::plc::st::enter(self.EN, self.ENO)) return;
    static constexpr ::plc::test::Site site_21{COUNTER_DIR "counter_test.st", 92, 5};
    ::plc::test::assert_near< ::IEC_LREAL>(site_21, kBaseLREAL, 1.5, 1.625, 0.01,
                                           ::plc::st::literal("within a hundredth", 18));
    ::plc::test::done();
}

// ---- The harness: one instance per test; the selected one is initialised and run ----

namespace {
// The number in each name is the test's index. It must agree with the case labels in RES0_init__
// and RES0_run__ and with the row order of test_cases.
TEST_COUNTS_FIFTY test_0;
TEST_LAMP_AFTER_TEN_MINUTES test_1;
TEST_DISABLED_COUNTS_NOTHING test_2;
TEST_COUNT_WRONG test_3;
TEST_LOOP_FAILS test_4;
TEST_NEVER_DONE test_5;
TEST_VALUES_DIFFER test_6;
TEST_NOT_NEAR test_7;
}  // namespace

extern "C" {

PLC_EXPORT ::IEC_BOOL TASK0 = 0;

// Initialises the selected test alone; the other instances stay zeroed, which does no harm as
// their bodies are not run. An index outside 0 to 7 matches no case and initialises nothing.
PLC_EXPORT void RES0_init__() {
    ::plc::shared_store(TASK0, ::IEC_BOOL{0});
    switch (::plc::test::selected()) {
        case 0:
            // The retain argument is 0 for each test, matching a module that keeps nothing between
            // runs.
            TEST_COUNTS_FIFTY_init__(&test_0, ::IEC_BOOL{0});
            break;
        case 1:
            TEST_LAMP_AFTER_TEN_MINUTES_init__(&test_1, ::IEC_BOOL{0});
            break;
        case 2:
            TEST_DISABLED_COUNTS_NOTHING_init__(&test_2, ::IEC_BOOL{0});
            break;
        case 3:
            TEST_COUNT_WRONG_init__(&test_3, ::IEC_BOOL{0});
            break;
        case 4:
            TEST_LOOP_FAILS_init__(&test_4, ::IEC_BOOL{0});
            break;
        case 5:
            TEST_NEVER_DONE_init__(&test_5, ::IEC_BOOL{0});
            break;
        case 6:
            TEST_VALUES_DIFFER_init__(&test_6, ::IEC_BOOL{0});
            break;
        case 7:
            TEST_NOT_NEAR_init__(&test_7, ::IEC_BOOL{0});
            break;
    }
}

// Runs one scan of the selected test and then reports its end with end_scan(). The tick is
// ignored, since the single task runs in every scan.
PLC_EXPORT void RES0_run__(uint32_t) {
    // Returning here skips the body, the TASK0 store and end_scan() together, so a scan outside a
    // running test leaves the test's state as it was.
    if (!::plc::test::running()) return;
    ::plc::shared_store(TASK0, ::IEC_BOOL{1});
    switch (::plc::test::selected()) {
        case 0:
            TEST_COUNTS_FIFTY_body__(&test_0);
            break;
        case 1:
            TEST_LAMP_AFTER_TEN_MINUTES_body__(&test_1);
            break;
        case 2:
            TEST_DISABLED_COUNTS_NOTHING_body__(&test_2);
            break;
        case 3:
            TEST_COUNT_WRONG_body__(&test_3);
            break;
        case 4:
            TEST_LOOP_FAILS_body__(&test_4);
            break;
        case 5:
            TEST_NEVER_DONE_body__(&test_5);
            break;
        case 6:
            TEST_VALUES_DIFFER_body__(&test_6);
            break;
        case 7:
            TEST_NOT_NEAR_body__(&test_7);
            break;
    }
    ::plc::test::end_scan();
}

}  // extern "C"

}  // namespace app

extern "C" {

// The base tick in nanoseconds, 20 ms. Fifty scans therefore make one second, which is what the
// scan counts in the tests rely on.
uint64_t common_ticktime__ = 20000000ULL;
uint32_t greatest_tick_count__ = 0u;

// begin() comes before RES0_init__, which asks for the selected test and sets up its instance.
void config_init__() {
    ::plc::test::begin();
    ::app::RES0_init__();
}

void config_run__(uint32_t tick) {
    ::app::RES0_run__(tick);
}

}  // extern "C"

// No variable table: a test module is not debugged and retains nothing.
namespace plc {
// An array needs at least one element, so a skip entry fills the table while the count of 0 tells
// readers that there is nothing in it. The extern is needed because a const at namespace scope is
// otherwise local to its source file.
extern const dbgvar_desc dbgvardsc[] = {{nullptr, kTypeCodeSkip}};
extern const uint32_t dbgvardsc_count = 0;
// Must equal the size of debug_buffer, which is defined separately below.
extern const uint32_t debug_buffer_length = 4u;
constexpr quenbar_variable variable_list[] = {{"-", kTypeCodeSkip}};
}  // namespace plc

extern "C" {
uint8_t debug_buffer[4];
// Writes the count without a null check, so the caller has to pass a valid pointer. The returned
// pointer is not null even though the list is empty; the count decides.
const quenbar_variable* quenbar_variable_list(uint32_t* count) {
    *count = 0;
    return plc::variable_list;
}
// Either output may be null here. The record size is reported even with no records, so a caller
// can still compare it with its own.
const quenbar_variable_detail* quenbar_variable_details(uint32_t* count, uint32_t* record_size) {
    if (count != nullptr) *count = 0;
    if (record_size != nullptr) *record_size = sizeof(quenbar_variable_detail);
    return nullptr;
}
}

namespace {
// Row order is the test index: row 3 is TEST_COUNT_WRONG, which selected() value 3 initialises and
// runs. A new test needs a row here, an instance and a case in both switches.
constexpr quenbar_test_case test_cases[] = {
    {"TEST_COUNTS_FIFTY", COUNTER_DIR "counter_test.st", 4, 1, 0},
    {"TEST_LAMP_AFTER_TEN_MINUTES", COUNTER_DIR "counter_test.st", 18, 1, 0},
    {"TEST_DISABLED_COUNTS_NOTHING", COUNTER_DIR "counter_test.st", 32, 1, 0},
    {"TEST_COUNT_WRONG", COUNTER_DIR "counter_test.st", 43, 1, 0},
    {"TEST_LOOP_FAILS", COUNTER_DIR "counter_test.st", 57, 1, 0},
    {"TEST_NEVER_DONE", COUNTER_DIR "counter_test.st", 69, 1, 60000000000LL},
    {"TEST_VALUES_DIFFER", COUNTER_DIR "counter_test.st", 77, 1, 0},
    {"TEST_NOT_NEAR", COUNTER_DIR "counter_test.st", 91, 1, 0},
};
}  // namespace
QUENBAR_DEFINE_TEST_LIST(test_cases)

#ifndef HAND_NO_COVERAGE
namespace {
// Holds the block's source alone; the test bodies contain no PLC_COVER, so counter_test.st has no
// points.
constexpr const char* coverage_files[] = {COUNTER_DIR "counter.st"};
constexpr quenbar_coverage_point coverage_points[] = {
    {QUENBAR_COVERAGE_FUNCTION, 0, 3, 0, 0, "COUNTER"},
    {QUENBAR_COVERAGE_LINE, 0, 16, 0, 0, nullptr},
    {QUENBAR_COVERAGE_BRANCH, 0, 16, 0, 0, "THEN"},
    {QUENBAR_COVERAGE_LINE, 0, 17, 0, 0, nullptr},
    {QUENBAR_COVERAGE_BRANCH, 0, 16, 0, 1, "ELSE"},
    {QUENBAR_COVERAGE_LINE, 0, 19, 0, 0, nullptr},
    {QUENBAR_COVERAGE_LINE, 0, 21, 0, 0, nullptr},
    {QUENBAR_COVERAGE_LINE, 0, 22, 0, 0, nullptr},
};
}  // namespace
// The counters are handed over together with their descriptions, so this sits under the same
// condition as coverage_counts, which does not exist in the other build.
QUENBAR_DEFINE_COVERAGE(coverage_files, coverage_points, ::app::coverage_counts)
#endif
