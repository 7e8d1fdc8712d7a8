// Debug publication, registration and forcing on the simulated platform, with the test
// application's table of every kind of entry. The test thread is the debugger host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "debugger/plc_debugger.h"
#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "tests/debugger/test_app.h"
#include "tests/support/retain_file.h"
#include "tests/support/temp_directory.h"
#include "variables/plc_variables.h"

namespace {

using namespace std::chrono_literals;
using test_app::cells;
using Bytes = std::vector<uint8_t>;

// Every test runs in a fresh temporary directory (the retain files are relative names).
class Publication : public ::testing::Test {
  protected:
    // The simulator, the cells, the log and __DEBUG are global to the process, so each test begins
    // by putting them back to a known state.
    void SetUp() override {
        sim::reset();
        scratch_.emplace("publication");
        ResetLogCount();
        ResetDebugVariables();
        test_app::retain_all = false;
        __DEBUG = 0;
    }
    // The order counts: stopPLC ends the scans first, so nothing runs while the flags are cleared,
    // and the directory goes last because the final scan can still write the retain file into it.
    // ResetDebugVariables leaves the retain bit standing, so the loop zeroes the whole flag byte;
    // otherwise retention would leak into the next test.
    void TearDown() override {
        stopPLC();
        ResetDebugVariables();
        for (uint8_t* flags : all_flags())
            *flags = 0;
        __DEBUG = 0;
        scratch_.reset();
    }

    static std::vector<uint8_t*> all_flags() {
        return {&cells.flag.flags,   &cells.count.flags,   &cells.text.flags, &cells.input.flags,
                &cells.output.flags, &cells.message.flags, &cells.total.flags};
    }

    static void start() {
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }

    // Registers entries (with optional force values) the way a debugger does.
    static void register_entries(const std::vector<std::pair<uint32_t, const void*>>& entries) {
        // Holding the debug section around the whole list keeps a scan from sampling a half
        // registered set. The argument 0 leaves debugging on after resumeDebug, which is how
        // samples appear although SetUp cleared __DEBUG. Registration adds to what is already
        // there, so a second call extends the set.
        suspendDebug(0);
        for (const auto& [index, force] : entries)
            RegisterDebugVariable(index, force);
        resumeDebug();
    }

    // A sample that is already announced: GetDebugData returns at once.
    static Bytes take_sample(uint32_t* tick = nullptr) {
        uint32_t sample_tick = 0;
        uint32_t size = 0;
        void* buffer = nullptr;
        // GetDebugData blocks until a sample is announced, so it runs on its own thread and the
        // wait is bounded: a missing sample becomes a test failure after 5 s and not a hang.
        auto taking = std::async(std::launch::async,
                                 [&] { return GetDebugData(&sample_tick, &size, &buffer); });
        if (taking.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "no sample announced";
            InitiateDebugTransfer();  // let the waiting call return
            taking.wait();
            return {};
        }
        EXPECT_EQ(taking.get(), 0);
        if (tick != nullptr) *tick = sample_tick;
        auto* bytes = static_cast<uint8_t*>(buffer);
        // The bytes are copied out before FreeDebugData hands the buffer back for the next sample.
        // Its return value 1 confirms that a sample was being kept.
        Bytes sample(bytes, bytes + size);
        EXPECT_EQ(FreeDebugData(), 1);
        return sample;
    }

    // True when no sample is announced within a short while.
    static bool no_sample_announced() {
        uint32_t tick = 0;
        uint32_t size = 0;
        void* buffer = nullptr;
        auto taking =
            std::async(std::launch::async, [&] { return GetDebugData(&tick, &size, &buffer); });
        // The timeout is the expected result here. The call is then still blocked and holds
        // references to these locals, so InitiateDebugTransfer has to wake it before the wait
        // below can finish and the locals go out of scope.
        bool none = taking.wait_for(50ms) == std::future_status::timeout;
        if (none) InitiateDebugTransfer();
        taking.wait();
        return none;
    }

    std::optional<ScratchDirectory> scratch_;
};

Bytes bytes_of(const void* value, size_t size) {
    auto* first = static_cast<const uint8_t*>(value);
    return Bytes(first, first + size);
}

TEST_F(Publication, SampleHoldsRegisteredEntriesInTableOrderWithShortStrings) {
    start();
    IEC_STRING text = test_app::make_string("abc");
    IEC_STRING message = test_app::make_string("hello");
    IEC_INT forced_input = -2;
    // Registered as 7, 2, 0, 3, 6, 5 but sampled as 0, 2, 3, 6, 7, with each string cut to its
    // length byte and characters: 1 + 4 + 2 + 6 + 8 = 21 bytes.
    register_entries({{7, nullptr},
                      {2, &text},
                      {0, nullptr},
                      {3, &forced_input},
                      {6, &message},
                      {5, nullptr}});  // 5 has code 60: ignored
    cells.flag.value = 1;
    cells.total.value = 0x0102030405060708;
    ASSERT_TRUE(sim::step_tick());

    uint32_t tick = 0;
    Bytes sample = take_sample(&tick);
    EXPECT_EQ(tick, __tick);
    Bytes expected{1};                                 // 0: flag
    expected.push_back(3);                             // 2: text, length 3 ...
    expected.insert(expected.end(), {'a', 'b', 'c'});  // ... and its characters
    Bytes input = bytes_of(&forced_input, 2);          // 3: the forced value is visible
    expected.insert(expected.end(), input.begin(), input.end());
    expected.push_back(5);  // 6: message
    expected.insert(expected.end(), {'h', 'e', 'l', 'l', 'o'});
    Bytes total = bytes_of(&cells.total.value, 8);  // 7: total
    expected.insert(expected.end(), total.begin(), total.end());
    EXPECT_EQ(sample, expected);
    EXPECT_EQ(test_app::input_value, 0);  // a plain ref_cell is never written behind its pointer
}

TEST_F(Publication, NothingRegisteredGivesEmptySamplesWhileDebuggingIsOn) {
    start();
    // Set by hand because no registration has turned debugging on. A scan then still announces a
    // sample, of size 0, which is freed like any other.
    __DEBUG = 1;
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(take_sample(), Bytes{});
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(take_sample(), Bytes{});
}

TEST_F(Publication, ForcedOutputsArePushedAfterEveryScanWithOrWithoutASample) {
    start();
    IEC_SINT forced = 42;
    IEC_STRING message = test_app::make_string("forced");
    register_entries({{4, &forced}, {6, &message}});
    EXPECT_EQ(test_app::output_value, 42);  // at once, before any scan
    for (int scan = 0; scan < 3; ++scan) {
        // Both outputs are overwritten before each scan, the string with its length byte ('x' is
        // 120), so the forced values can only be back if the scan itself pushed them.
        test_app::output_value = static_cast<IEC_SINT>(scan);  // the program writing its output
        std::memset(&test_app::message_value, 'x', sizeof(IEC_STRING));
        ASSERT_TRUE(sim::step_tick());
        EXPECT_EQ(test_app::output_value, 42);
        // The string's value: its length byte and that many characters.
        EXPECT_EQ(std::memcmp(&test_app::message_value, &message, message.len + 1u), 0);
        // With the second sample never fetched, scan 2 cannot publish, which shows that pushing
        // forced outputs does not depend on a free buffer.
        if (scan == 0) take_sample();  // a sample in scan 0 and 1, then the buffer stays busy
    }
}

TEST_F(Publication, NoSampleWhileDebuggingIsOffTheSectionIsHeldOrTheBufferIsBusy) {
    start();
    register_entries({{0, nullptr}});
    suspendDebug(1);  // off
    ASSERT_TRUE(sim::step_tick());
    EXPECT_TRUE(no_sample_announced());

    suspendDebug(0);  // held by the host
    ASSERT_TRUE(sim::step_tick());
    EXPECT_TRUE(no_sample_announced());
    resumeDebug();

    ASSERT_TRUE(sim::step_tick());
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);  // kept: the buffer stays busy
    uint32_t sampled_tick = tick;
    ASSERT_TRUE(sim::step_tick());
    ASSERT_TRUE(sim::step_tick());
    EXPECT_TRUE(no_sample_announced());
    EXPECT_EQ(FreeDebugData(), 1);
    EXPECT_EQ(FreeDebugData(), 0);
    ASSERT_TRUE(sim::step_tick());
    Bytes sample = take_sample(&tick);
    EXPECT_EQ(sample.size(), 1u);
    // The scans that met a busy buffer left nothing queued: the next sample belongs to a later
    // tick.
    EXPECT_GT(tick, sampled_tick);
}

TEST_F(Publication, AHostKeepingASampleWaitsUntilTheStopForAnEmptyOne) {
    start();
    register_entries({{0, nullptr}, {1, nullptr}});
    ASSERT_TRUE(sim::step_tick());
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
    EXPECT_EQ(size, 3u);

    // 99 is no size a sample has here, so the 0 expected later proves that the call wrote it.
    uint32_t late_size = 99;
    uint32_t late_tick = 0;
    auto second = std::async(std::launch::async, [&] {
        void* late_buffer = nullptr;
        return GetDebugData(&late_tick, &late_size, &late_buffer);
    });
    ASSERT_TRUE(sim::step_tick());
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    // The stop has to wake the blocked host, which gets return value 0 with an empty sample
    // although the first sample was never freed.
    stopPLC();
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(late_size, 0u);
    EXPECT_EQ(late_tick, __tick);  // the final scan's tick

    // Once stopped, a call returns 1. The time limit tells an immediate refusal from one that
    // comes after a wait.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(GetDebugData(&tick, &size, &buffer), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(Publication, StringWhoseLengthByteIsTooBigIsCopiedAs126Characters) {
    start();
    IEC_STRING text{};
    std::memset(text.body, 'q', sizeof text.body);
    // 126 is the largest length that fits the body, the others lie beyond it. Each gives 1 + 126 =
    // 127 bytes: the copy is bounded, while the length byte is passed on as it is.
    for (uint8_t length : {uint8_t{126}, uint8_t{127}, uint8_t{200}, uint8_t{255}}) {
        text.len = length;
        register_entries({{2, &text}});
        ASSERT_TRUE(sim::step_tick());
        Bytes sample = take_sample();
        ASSERT_EQ(sample.size(), 127u) << int{length};
        EXPECT_EQ(sample[0], length);  // the length byte as it lies in memory
        EXPECT_EQ(sample[126], 'q');
    }
}

// One call of RegisterDebugVariable, with the flag byte of entry 0 before and after it.
struct Registration {
    const char* what;
    uint32_t index;
    bool with_force;
    uint8_t flags_before;
    uint8_t flags_after;
};

TEST_F(Publication, RegistrationOnlyAddsFlagsAndIgnoresWhatIsNotInTheTable) {
    IEC_BOOL one = 1;
    // Registering sets 0x01 and forcing sets 0x01 and 0x02, on top of what was there: 0x04 becomes
    // 0x07. A null force leaves an earlier force in place. The table ends at entry 7, so 8 is the
    // first index outside.
    const Registration cases[] = {
        {"register", 0, false, 0x00, 0x01},
        {"force", 0, true, 0x04, 0x07},
        {"register a forced cell: stays forced", 0, false, 0x03, 0x03},
        {"index beyond the table", 8, true, 0x00, 0x00},
        {"largest index", 0xFFFFFFFF, true, 0x00, 0x00},
    };
    for (const Registration& c : cases) {
        SCOPED_TRACE(c.what);
        cells.flag.flags = c.flags_before;
        RegisterDebugVariable(c.index, c.with_force ? &one : nullptr);
        EXPECT_EQ(cells.flag.flags, c.flags_after);
        cells.flag.flags = 0;
    }
    // A force value is passed on purpose: this entry is a single byte without flags or value, so
    // it must not be written like a cell.
    RegisterDebugVariable(5, &one);  // code 60
    EXPECT_EQ(cells.skipped, 0);
}

TEST_F(Publication, ForcingWritesTheValueTheForcedValueOrBothByGroup) {
    IEC_STRING text = test_app::make_string("ab");
    text.body[100] = 'z';  // beyond the length: copied all the same
    RegisterDebugVariable(2, &text);
    EXPECT_EQ(std::memcmp(&cells.text.value, &text, 127), 0);

    test_app::input_value = 7;
    IEC_INT input = 9;
    // An input's force goes to fvalue only, and the variable behind the pointer keeps 7. The
    // output below gets both, so its force shows without a scan.
    RegisterDebugVariable(3, &input);
    EXPECT_EQ(cells.input.fvalue, 9);
    EXPECT_EQ(test_app::input_value, 7);

    IEC_SINT output = -5;
    RegisterDebugVariable(4, &output);
    EXPECT_EQ(cells.output.fvalue, -5);
    EXPECT_EQ(test_app::output_value, -5);
    EXPECT_EQ(cells.output.flags, FLAG_DEBUG | FLAG_FORCED);  // FLAG_OUTPUT is never stored
}

TEST_F(Publication, ResetClearsDebugAndForcedOnlyAndTouchesNoValue) {
    cells.flag.flags = 0x07;
    cells.flag.value = 1;
    cells.output.flags = 0x03;
    cells.output.fvalue = 11;
    test_app::output_value = 11;
    // 0x07 keeps only 0x04, and 0x03 becomes 0. The 11 stays in fvalue and behind the pointer, so
    // ending a force does not put an older value back.
    ResetDebugVariables();
    EXPECT_EQ(cells.flag.flags, 0x04);
    EXPECT_EQ(cells.flag.value, 1);
    EXPECT_EQ(cells.output.flags, 0x00);
    EXPECT_EQ(cells.output.fvalue, 11);
    EXPECT_EQ(test_app::output_value, 11);
}

TEST_F(Publication, StartWithoutAValidRetainFileLogsTheWarningWhenValuesAreRetained) {
    test_app::retain_all = true;
    start();
    ASSERT_EQ(GetLogCount(1), 1u);
    char text[64] = {};
    uint32_t tick = 0, seconds = 0, nanoseconds = 0;
    EXPECT_EQ(GetLogMessage(1, 0, text, sizeof text, &tick, &seconds, &nanoseconds), 38u);
    EXPECT_EQ(std::memcmp(text, "RETAIN memory invalid - defaults used", 38), 0);  // with its zero
    stopPLC();

    test_app::retain_all = false;  // nothing retained: no file needed, no warning
    ResetLogCount();
    // config_init__ only adds the retain flag to the ref_cells and never takes it away, so without
    // this loop the second start would still find retained entries.
    for (uint8_t* flags : all_flags())
        *flags = 0;
    std::filesystem::remove("retain_buffer_file");
    std::filesystem::remove("retain_buffer_file.bak");
    start();
    EXPECT_EQ(GetLogCount(1), 0u);
}

// The retained data as saved: every retained entry in table order with its full size.
Bytes retained_data(const Bytes& file) {
    // The file begins with two 4-byte sizes, of the data and of an id, followed by the id and then
    // the data. With an id of 4 bytes, the data would start at 8 + 4 = 12.
    uint32_t data_size = 0;
    uint32_t id_size = 0;
    std::memcpy(&data_size, file.data(), 4);
    std::memcpy(&id_size, file.data() + 4, 4);
    return Bytes(file.begin() + 8 + id_size, file.begin() + 8 + id_size + data_size);
}

TEST_F(Publication, RetainedValuesAreSavedInTableOrderAndRestoredAtStart) {
    test_app::retain_all = true;
    start();
    IEC_STRING text = test_app::make_string("kept");
    IEC_SINT output = 17;
    register_entries({{2, &text}, {4, &output}});
    cells.flag.value = 1;
    cells.total.value = -3;
    test_app::input_value = 300;
    ASSERT_TRUE(sim::step_tick());
    stopPLC();  // the final scan saves whatever the time

    Bytes file = read_file_bytes("retain_buffer_file");
    ASSERT_FALSE(file.empty());
    Bytes data = retained_data(file);
    // flag 1 + count 2 + text 127 + input 2 + output 1 + message 127 + total 8
    ASSERT_EQ(data.size(), 268u);
    IEC_UINT count = cells.count.value;
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(Bytes(data.begin() + 1, data.begin() + 3), bytes_of(&count, 2));
    EXPECT_EQ(Bytes(data.begin() + 3, data.begin() + 130), bytes_of(&text, 127));
    EXPECT_EQ(Bytes(data.begin() + 130, data.begin() + 132), bytes_of(&test_app::input_value, 2));
    EXPECT_EQ(data[132], 17);  // the output's real value, which carries the force
    IEC_LINT total = -3;
    EXPECT_EQ(Bytes(data.begin() + 260, data.end()), bytes_of(&total, 8));

    // A restart restores every retained value; the forced text keeps its flags.
    test_app::input_value = 0;
    ResetLogCount();  // the first start found no file and said so
    start();
    EXPECT_EQ(cells.flag.value, 1);
    // Equality holds because no scan has counted since the restart.
    EXPECT_EQ(cells.count.value, count);
    EXPECT_EQ(std::memcmp(&cells.text.value, &text, 127), 0);
    EXPECT_EQ(cells.text.flags, FLAG_RETAIN | FLAG_DEBUG | FLAG_FORCED);
    EXPECT_EQ(test_app::input_value, 300);
    EXPECT_EQ(cells.total.value, -3);
    EXPECT_EQ(GetLogCount(1), 0u);
}

}  // namespace
