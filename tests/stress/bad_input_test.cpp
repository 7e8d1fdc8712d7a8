// Bad input across the exported surface of the real module, loaded with dlopen: every exported
// function that takes an index, a level, a size, a string value or a reply text, fed values out of
// range, empty, maximal and malformed. Each gives its documented outcome and leaves the module
// working, which the test shows at the end with a run in which a debugger, a log reader and a
// Python worker all do their part.
//
// Touching nothing outside its objects: what the caller hands in is an allocation of exactly the
// bytes the call may use (none at all where it must not read or write), so that AddressSanitizer,
// in the asan build, reports any byte beyond; the module's own arrays carry its redzones. Between
// the rows the test compares the program's cells, the debug buffer and the four log counts with
// their values before the row, except where the row is meant to change them.
//
// One row drives a Python request by hand: the runtime is started with a base tick of an hour, so
// that its PLC thread waits, and the test thread plays the PLC thread's part of a scan
// (__retrieve_py_ext, the block's body, __publish_py_ext), one call at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/library_blocks.h"
#include "debugger/plc_debugger.h"
#include "python/py_ext.h"
#include "runtime/plc_main.h"
#include "tests/stress/module_host.h"
#include "tests/support/module.h"
#include "variables/plc_variables.h"

namespace {

using namespace std::chrono_literals;
using stress::Clock;

// Exactly `size` bytes on the heap: AddressSanitizer reports any access beyond them (any access at
// all for a size of 0).
class Exact {
  public:
    // The bytes start at zero even without a fill, so a function block laid over them begins in a
    // known state before its init function runs. The fill is skipped for a size of 0 because
    // calloc may then return a null pointer, which memset must not be given.
    explicit Exact(size_t size, uint8_t fill = 0)
        : size_(size), bytes_(static_cast<uint8_t*>(std::calloc(size, 1))) {
        if (size != 0 && fill != 0) std::memset(bytes_, fill, size);
    }
    // Without the terminator the allocation ends at the last character: "hello" takes 5 bytes, and
    // a callee that looks for a closing zero reads past them. The empty text skips memcpy, since
    // the pointer of a zero-size allocation may be null.
    Exact(const std::string& text, bool terminated) : Exact(text.size() + (terminated ? 1 : 0)) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        if (terminated) bytes_[text.size()] = 0;
    }
    ~Exact() { std::free(bytes_); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    uint8_t* data() const { return bytes_; }
    char* chars() const { return reinterpret_cast<char*>(bytes_); }
    size_t size() const { return size_; }
    // No constructor runs here. The caller either passes the zeroed bytes to the block's init
    // function or sets the fields itself, and must ask for at least sizeof(T) bytes.
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(bytes_);
    }

  private:
    size_t size_;
    uint8_t* bytes_;
};

// The module's exported names that the rows use.
struct Surface {
    // The macro takes the type of each name from its header and the symbol to look up from its
    // spelling, so a changed signature changes the pointer's type too. The leading :: is needed
    // because the member of the same name would otherwise hide the global function.
    explicit Surface(const Module& m)
#define NAME(name) name(m.get<decltype(::name)>(#name))
        : NAME(startPLC),
          NAME(stopPLC),
          NAME(suspendDebug),
          NAME(resumeDebug),
          NAME(RegisterDebugVariable),
          NAME(ResetDebugVariables),
          NAME(GetDebugData),
          NAME(FreeDebugData),
          NAME(LogMessage),
          NAME(GetLogCount),
          NAME(GetLogMessage),
          NAME(ResetLogCount),
          NAME(LOGGER_init__),
          NAME(LOGGER_body__),
          NAME(PYTHON_EVAL_init__),
          NAME(PYTHON_EVAL_body__),
          NAME(PythonIterator),
          NAME(__retrieve_py_ext),
          NAME(__publish_py_ext),
          NAME(UnpackVar),
          NAME(DebugIterator),
          NAME(RetainIterator),
          NAME(RemindIterator),
          NAME(ResetDebugVariablesIterator),
          NAME(GetRetainSizeIterator),
          NAME(Retain),
          NAME(Remind),
          NAME(GenerateCRC32Sum),
          NAME(CheckRetainFile),
          NAME(align_tick),
#undef NAME
          program(m.get<uint8_t>("RES0__INSTANCE0")),
          debug_buffer(m.get<uint8_t>("debug_buffer")),
          retain_info(m.get<retain_info_t>("retain_info")),
          retain_buffer(m.get<std::FILE*>("retain_buffer")),
          retain_size(m.get<uint32_t>("retain_size")),
          PLC_ID(m.get<char*>("PLC_ID")),
          ticktime(m.get<uint64_t>("common_ticktime__")),
          tick(m.get<uint32_t>("__tick")) {
    }

    decltype(&::startPLC) startPLC;
    decltype(&::stopPLC) stopPLC;
    decltype(&::suspendDebug) suspendDebug;
    decltype(&::resumeDebug) resumeDebug;
    decltype(&::RegisterDebugVariable) RegisterDebugVariable;
    decltype(&::ResetDebugVariables) ResetDebugVariables;
    decltype(&::GetDebugData) GetDebugData;
    decltype(&::FreeDebugData) FreeDebugData;
    decltype(&::LogMessage) LogMessage;
    decltype(&::GetLogCount) GetLogCount;
    decltype(&::GetLogMessage) GetLogMessage;
    decltype(&::ResetLogCount) ResetLogCount;
    decltype(&::LOGGER_init__) LOGGER_init__;
    decltype(&::LOGGER_body__) LOGGER_body__;
    decltype(&::PYTHON_EVAL_init__) PYTHON_EVAL_init__;
    decltype(&::PYTHON_EVAL_body__) PYTHON_EVAL_body__;
    decltype(&::PythonIterator) PythonIterator;
    decltype(&::__retrieve_py_ext) __retrieve_py_ext;
    decltype(&::__publish_py_ext) __publish_py_ext;
    decltype(&::UnpackVar) UnpackVar;
    decltype(&::DebugIterator) DebugIterator;
    decltype(&::RetainIterator) RetainIterator;
    decltype(&::RemindIterator) RemindIterator;
    decltype(&::ResetDebugVariablesIterator) ResetDebugVariablesIterator;
    decltype(&::GetRetainSizeIterator) GetRetainSizeIterator;
    decltype(&::Retain) Retain;
    decltype(&::Remind) Remind;
    decltype(&::GenerateCRC32Sum) GenerateCRC32Sum;
    decltype(&::CheckRetainFile) CheckRetainFile;
    decltype(&::align_tick) align_tick;
    uint8_t* program;  // nine BOOL cells: value byte, flags byte
    uint8_t* debug_buffer;
    // These point at the module's own variables and are no copies: what a row reads through them
    // is the value after the call, and what it writes is what the next start sees.
    retain_info_t* retain_info;
    std::FILE** retain_buffer;
    uint32_t* retain_size;
    // The module is handed the caller's characters by pointer, so a row that sets this keeps its
    // text alive over the run and puts null back before the text is freed.
    char** PLC_ID;
    uint64_t* ticktime;
    uint32_t* tick;
};

constexpr uint32_t kDebugBufferBytes = 12;  // nine 1-byte entries, in whole 32-bit words
constexpr uint32_t kTableEntries = 9;
constexpr uint32_t kMessageMax = 16363;
// The module logs this note with its terminating zero. The array's size therefore is the right
// length to compare: 31 characters and the zero, 32 bytes.
constexpr char kTooBigNote[] = "Logging error : message too big";

// The tick is a plain integer in the module, advanced by the PLC thread while the test thread
// polls it. The atomic_ref makes this side's read a real load on each turn of a waiting loop.
uint32_t tick_of(const Surface& s) {
    return std::atomic_ref<uint32_t>(*s.tick).load(std::memory_order_acquire);
}

// What the rows compare before and after: the program's cells, the debug buffer, the log counts.
enum Touches : unsigned { kNothing = 0, kProgram = 1, kDebugBuffer = 2, kLog = 4 };

// It holds copies, since the module goes on writing to the originals. The counts stand in the
// order of levels 0 to 3.
struct Snapshot {
    std::vector<uint8_t> program;
    std::vector<uint8_t> debug_buffer;
    std::vector<uint32_t> log_counts;
};

// The worker: PythonIterator on a thread of its own, the first call with null, every later one
// with the reply that the test gives for the previous request.
class Worker {
  public:
    // The thread starts inside this initializer and uses the lock, the condition and both queues
    // at once. They are ready because thread_ is the last member declared, and it has to stay
    // last.
    explicit Worker(const Surface& s) : s_(s), thread_([this] { run(); }) {}
    // A row that ends early leaves the worker waiting: the stop (which does nothing when the
    // runtime is not running) and a last empty reply release it.
    ~Worker() {
        s_.stopPLC();
        // The order matters: the released worker calls PythonIterator once more, and that call
        // returns null only after the stop. With the reply first, the worker could wait for a
        // request that never comes, and the join would hang.
        reply(nullptr);
        thread_.join();
    }

    // The next request's text; nothing when PythonIterator returned null or nothing came in time.
    std::optional<std::string> next_request(void** id = nullptr) {
        std::unique_lock<std::mutex> guard(lock_);
        // The wait also ends when the worker has ended, so a closed bridge is reported at once and
        // not after 10 seconds. A request still in the queue goes first: it is handed out even if
        // the end came right after it.
        if (!changed_.wait_for(guard, 10s, [&] { return !requests_.empty() || ended_; }))
            return std::nullopt;
        if (requests_.empty()) return std::nullopt;
        std::string text = requests_.front().first;
        if (id != nullptr) *id = requests_.front().second;
        requests_.pop_front();
        return text;
    }
    // The reply to the request taken last: null, or a text of exactly its length and terminator.
    void reply(std::unique_ptr<Exact> text) {
        std::lock_guard<std::mutex> guard(lock_);
        // A null reply is an entry of the queue like any other. The worker waits for an entry, not
        // for a text, so null can be told from "no reply yet".
        replies_.push_back(std::move(text));
        has_reply_ = true;
        changed_.notify_all();
    }
    // The stop may return before the worker has been scheduled again to note the null it received,
    // hence a wait with a limit and not a plain read of the flag.
    bool ended() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return ended_; });
    }

  private:
    // The lock is not held during PythonIterator, which blocks until a request comes; holding it
    // would shut out next_request and reply. The reply object stays alive over the call that reads
    // it and is replaced only afterwards. The request is copied into a string before the worker
    // waits again, so the test never touches the module's text.
    void run() {
        std::unique_ptr<Exact> reply;
        for (;;) {
            void* id = nullptr;
            const char* request = s_.PythonIterator(reply ? reply->chars() : nullptr, &id);
            std::unique_lock<std::mutex> guard(lock_);
            if (request == nullptr) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            requests_.emplace_back(request, id);
            changed_.notify_all();
            changed_.wait(guard, [&] { return has_reply_; });
            reply = std::move(replies_.front());
            replies_.pop_front();
            // The flag stays set while another reply is queued, as when the destructor adds its
            // empty one behind a reply not yet taken. Clearing it regardless would leave that
            // entry unseen and the thread waiting.
            has_reply_ = !replies_.empty();
        }
    }

    const Surface& s_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, void*>> requests_;
    std::deque<std::unique_ptr<Exact>> replies_;
    bool has_reply_ = false;
    bool ended_ = false;
    std::thread thread_;
};

class BadInput : public ::testing::Test {
  protected:
    // The outputs change once, from their initial values to those of the first scans. Without this
    // run, a row that starts the runtime would differ from its snapshot for that reason alone. The
    // non-zero return of stopPLC confirms that there was a run to stop.
    void SetUp() override {
        ASSERT_TRUE(module_.loaded()) << dlerror();
        s_ = std::make_unique<Surface>(module_);
        // One run first, so that the program's outputs hold the values that every later scan
        // gives them (nothing is forced or registered until the end).
        ASSERT_EQ(s_->startPLC(0, nullptr), 0);
        wait_for_scans(2);
        ASSERT_NE(s_->stopPLC(), 0);
    }
    // A row that ended early may have left the runtime running, the tick at an hour or PLC_ID
    // pointing into freed memory. The stop comes first, so that the PLC thread is gone before the
    // variables change.
    void TearDown() override {
        s_->stopPLC();
        *s_->PLC_ID = nullptr;
        *s_->ticktime = 20000000;
    }

    // The cells and the buffer are read without atomics, so this belongs where no PLC thread
    // writes them: before and after a row, when the runtime is stopped. Nine cells of a value byte
    // and a flags byte give the 18 bytes copied.
    Snapshot snapshot() const {
        Snapshot shot;
        shot.program.assign(s_->program, s_->program + 2 * kTableEntries);
        shot.debug_buffer.assign(s_->debug_buffer, s_->debug_buffer + kDebugBufferBytes);
        for (uint8_t level = 0; level < 4; ++level)
            shot.log_counts.push_back(s_->GetLogCount(level));
        return shot;
    }
    // The unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 is 2
    // scans. On a timeout the expectation fails without ending the caller, which therefore still
    // reaches its own stop.
    void wait_for_scans(uint32_t scans) const {
        uint32_t from = tick_of(*s_);
        Clock::time_point deadline = Clock::now() + 10s;
        while (tick_of(*s_) - from < scans && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_GE(tick_of(*s_) - from, scans) << "the PLC does not scan";
    }
    // The newest message of a level, whole.
    std::string newest(uint8_t level) const {
        // Messages are numbered from 0, so the newest one is the count less 1. With no message
        // that would be 0xFFFFFFFF, hence the early return.
        uint32_t count = s_->GetLogCount(level);
        if (count == 0) return "<none>";
        std::vector<char> buffer(kMessageMax);
        uint32_t tick = 0, sec = 0, nsec = 0;
        uint32_t size = s_->GetLogMessage(level, count - 1, buffer.data(),
                                          static_cast<uint32_t>(buffer.size()), &tick, &sec, &nsec);
        // GetLogMessage returns the whole length of the message, even where it copied less. The
        // minimum keeps the string within the buffer if that length were ever larger.
        return std::string(buffer.data(), std::min<size_t>(size, buffer.size()));
    }
    // One scan's part of the bridge, played by the test thread while the PLC thread waits.
    void bridge_scan(PYTHON_EVAL* fb) const {
        // The block's body has to stand between the two bridge calls, as in a real scan. A scan
        // that does not get the bridge lock leaves the request where it was, so the callers repeat
        // this until the phase moves.
        s_->__retrieve_py_ext();
        s_->PYTHON_EVAL_body__(fb);
        s_->__publish_py_ext();
    }
    // The worker's thread changes the phase from inside PythonIterator while the test thread polls
    // it, so these cells are read atomically. The const_cast is there because atomic_ref takes a
    // non-const object; nothing is written through it.
    static uint32_t load(const value_cell<IEC_UDINT>& cell) {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(cell.value)).load();
    }
    static uint8_t load(const value_cell<IEC_BOOL>& cell) {
        return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(cell.value)).load();
    }
    // A request of `fb` through the worker: returns the text the worker received.
    std::optional<std::string> request(PYTHON_EVAL* fb, Worker& worker, void** id) const {
        // The scan with SUBMIT at 0 comes first because the block reacts to the rising edge. Left
        // at 1 from the request before, it would start nothing. If the phase does not leave idle
        // in 1000 tries, next_request times out and the caller gets nothing.
        fb->SUBMIT.value = 0;
        bridge_scan(fb);
        fb->SUBMIT.value = 1;
        // Armed at the rising edge; queued in the first scan that gets the bridge lock.
        for (int i = 0; i < 1000 && load(fb->PHASE) == EVAL_IDLE; ++i) {
            bridge_scan(fb);
            if (load(fb->PHASE) == EVAL_IDLE) std::this_thread::sleep_for(1ms);
        }
        return worker.next_request(id);
    }
    // Replies with `text` (null: no text) and publishes the reply to REPLY.
    bool reply(PYTHON_EVAL* fb, Worker& worker, std::unique_ptr<Exact> text) const {
        // The reply goes through two steps. The worker's next PythonIterator call takes it over
        // and sets EVAL_REPLIED, which needs no scan; then scans carry it into REPLY, back to
        // EVAL_IDLE with DONE at 1. Both loops share one deadline of 10 seconds, and missing it
        // gives false.
        worker.reply(std::move(text));
        Clock::time_point deadline = Clock::now() + 10s;
        while (load(fb->PHASE) != EVAL_REPLIED && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        while (load(fb->PHASE) != EVAL_IDLE && Clock::now() < deadline) {
            bridge_scan(fb);
            if (load(fb->PHASE) != EVAL_IDLE) std::this_thread::sleep_for(1ms);
        }
        return load(fb->PHASE) == EVAL_IDLE && load(fb->DONE) == 1;
    }

    // Declared before the module, it is set up first and removed last, so it is there for as long
    // as the module is loaded. The rows name their files relative to the current directory.
    ScratchDirectory directory_{"stress"};
    Module module_;
    std::unique_ptr<Surface> s_;
};

// A row is only described here and runs later, after all of them have been collected. Its lambda
// must therefore copy loop variables and may refer only to what lives until the end of the test.
struct Row {
    std::string function;
    std::string input;
    // The Touches bits, combined with |, of what the row may change. A bit that is not set is a
    // check: that part has to be equal before and after.
    unsigned touches;
    std::function<void()> run;
};

std::string hex32(uint32_t value) {
    // The longest result, such as 0x80000000, takes 10 characters and the terminator, so 16 bytes
    // are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// A text of `length` characters cycling through the letters and digits.
std::string text_of(size_t length) {
    // The 36 characters repeat only after a full cycle, so a text that is shifted, cut or copied
    // twice differs from the expected one. The terminator is left out of the cycle by taking 1
    // from the array's size.
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = kCharacters[i % (sizeof kCharacters - 1)];
    return text;
}

TEST_F(BadInput, EveryEntryPointGivesItsDocumentedOutcomeAndTheModuleKeepsWorking) {
    // The rows run in the order in which they are added, on one loaded module. Each leaves the
    // runtime stopped and puts back the settings it changed, because the next row starts from
    // there.
    Surface& s = *s_;
    std::vector<Row> rows;

    // ---- Indexes of the variable table ------------------------------------------------------
    for (uint32_t index : {9u, 10u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        // 9 is the first index past the table's last entry. 0x7FFFFFFF and 0x80000000 stand on
        // both sides of the sign bit, which shows a bound check made on a signed value, and the
        // last two would wrap in a check that adds to the index.
        rows.push_back({"RegisterDebugVariable", "index " + hex32(index), kNothing, [&s, index] {
                            Exact never_read(0);
                            // Both forms of the call are tried: null registers without forcing,
                            // and a pointer carries the value to force. For an index outside the
                            // table that pointer must not be followed, so it has no byte behind
                            // it.
                            s.RegisterDebugVariable(index, nullptr);
                            s.RegisterDebugVariable(index, never_read.data());
                        }});
    }
    rows.push_back(
        {"RegisterDebugVariable", "index 8, the last, forced to the byte 0xFF", kNothing, [&s] {
             // Entry 8 has its value byte at 2 * 8 = 16 in the program and its flags byte at 17.
             Exact force(1, 0xFF);
             s.RegisterDebugVariable(8, force.data());
             EXPECT_EQ(s.program[16], 0xFF);  // copied as it is: any non-zero is TRUE
             EXPECT_EQ(s.program[17], 0x03);
             // Forcing zero puts the value byte back, and the reset then clears the flags. Without
             // the first step the cell would keep 0xFF and the row would fail its own comparison.
             Exact released(1, 0x00);
             s.RegisterDebugVariable(8, released.data());
             s.ResetDebugVariables();
         }});

    // ---- Levels -----------------------------------------------------------------------------
    rows.push_back(
        {"LogMessage, GetLogCount, GetLogMessage", "levels 4 to 255", kNothing, [&s] {
             Exact message(std::string("hello"), false);
             // The counter is wider than a level on purpose: a uint8_t would wrap from 255 to 0
             // and the loop would not end.
             for (unsigned level = 4; level <= 255; ++level) {
                 SCOPED_TRACE("level " + std::to_string(level));
                 auto l = static_cast<uint8_t>(level);
                 EXPECT_EQ(s.LogMessage(l, message.chars(), 5), 0);
                 EXPECT_EQ(s.GetLogCount(l), 0u);
                 // The pattern 0xA5 and the three sevens show any write: a refused level leaves
                 // the 16 bytes and the stamps as they were, so the sevens still add up to 21.
                 Exact out(16, 0xA5);
                 uint32_t tick = 7, sec = 7, nsec = 7;
                 for (uint32_t wanted : {0u, 1u, 0xFFFFFFFFu}) {
                     EXPECT_EQ(s.GetLogMessage(l, wanted, out.chars(), 16, &tick, &sec, &nsec), 0u);
                 }
                 EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + 16),
                           std::vector<uint8_t>(16, 0xA5));
                 EXPECT_EQ(tick + sec + nsec, 21u);  // no stamp written
             }
         }});
    // An expected level of -1 stands for no message at all: it equals none of the levels 0 to 3,
    // so each of the four counts has to stay. Otherwise exactly one count grows by 1.
    auto logger_row = [&](int32_t severity, int expected_level) {
        rows.push_back({"LOGGER_body__", "SEVERITY " + std::to_string(severity), kLog,
                        [this, &s, severity, expected_level] {
                            Exact memory(sizeof(LOGGER));
                            LOGGER* fb = memory.as<LOGGER>();
                            s.LOGGER_init__(fb, 0);
                            fb->TEXT.value.len = 3;
                            std::memcpy(fb->TEXT.value.body, "abc", 3);
                            fb->SEVERITY.value = severity;
                            // Right after the init this is a rising edge, so a single call of the
                            // body sends the text.
                            fb->SEND.value = 1;
                            Snapshot before = snapshot();
                            s.LOGGER_body__(fb);
                            for (uint8_t level = 0; level < 4; ++level) {
                                uint32_t grown = level == expected_level ? 1 : 0;
                                EXPECT_EQ(s.GetLogCount(level), before.log_counts[level] + grown)
                                    << +level;
                            }
                            if (expected_level >= 0) {
                                EXPECT_EQ(newest(static_cast<uint8_t>(expected_level)), "abc");
                            }
                        }});
    };
    // The low 8 bits of SEVERITY are the level: 256 is level 0, 259 level 3, -1 (0xFF) and 260
    // (4) have no ring.
    for (int32_t severity : {4, 5, 100, 127, 128, 255, -1, 260, 0x7FFFFFFF})
        logger_row(severity, -1);
    logger_row(256, 0);
    logger_row(259, 3);
    rows.push_back({"LOGGER_body__", "TEXT length bytes 0, 126 and 127 to 255", kLog, [this, &s] {
                        Exact memory(sizeof(LOGGER));
                        LOGGER* fb = memory.as<LOGGER>();
                        s.LOGGER_init__(fb, 0);
                        const std::string text = text_of(126);
                        // All 126 characters are filled once and only the length byte changes
                        // afterwards. A body that believed a length byte of 200 would read 74
                        // bytes past the text.
                        std::memcpy(fb->TEXT.value.body, text.data(), 126);
                        fb->SEVERITY.value = 3;
                        std::vector<unsigned> lengths = {0, 126};
                        for (unsigned length = 127; length <= 255; ++length)
                            lengths.push_back(length);
                        for (unsigned length : lengths) {
                            SCOPED_TRACE("length byte " + std::to_string(length));
                            fb->TEXT.value.len = static_cast<uint8_t>(length);
                            // A scan with SEND at 0 comes before each message, since the block
                            // sends on the edge only. The count is read between the two scans, so
                            // the growth by 1 belongs to this edge.
                            fb->SEND.value = 0;
                            s.LOGGER_body__(fb);
                            uint32_t count = s.GetLogCount(3);
                            fb->SEND.value =
                                1;  // a rising edge: one message of the characters, at most 126
                            s.LOGGER_body__(fb);
                            ASSERT_EQ(s.GetLogCount(3), count + 1);
                            // An empty TEXT still counts as a message, which the count above has
                            // shown; it has no characters to compare.
                            if (length > 0) {
                                EXPECT_EQ(newest(3), text.substr(0, std::min(length, 126u)));
                            }
                        }
                    }});

    // ---- Sizes ------------------------------------------------------------------------------
    rows.push_back(
        {"LogMessage, GetLogMessage", "a message of 0 bytes", kLog, [&s] {
             Exact never_read(0);
             uint32_t count = s.GetLogCount(3);
             EXPECT_EQ(s.LogMessage(3, never_read.chars(), 0), 1);
             ASSERT_EQ(s.GetLogCount(3), count + 1);
             // The stamps start at a value that a real one does not have. The nanoseconds are
             // whole milliseconds, and 0xFFFFFFFF leaves 967295 when divided by 1000000, so the
             // last check also fails if they were not written.
             uint32_t tick = 0xFFFFFFFF, sec = 0xFFFFFFFF, nsec = 0xFFFFFFFF;
             // Found: size 0, like a missing one, but with its stamps.
             EXPECT_EQ(s.GetLogMessage(3, count, never_read.chars(), 0, &tick, &sec, &nsec), 0u);
             EXPECT_NE(sec, 0xFFFFFFFFu);
             EXPECT_EQ(nsec % 1000000, 0u);
         }});
    rows.push_back(
        {"LogMessage, GetLogMessage", "a message of 16363 bytes, read with every capacity", kLog,
         [&s] {
             Exact message(kMessageMax);
             // Neighbouring bytes differ, and zeros are among them: i = 73 gives 512, which is the
             // byte 0. A copy that stopped at a terminator instead of using the size would be
             // found out.
             for (uint32_t i = 0; i < kMessageMax; ++i)
                 message.data()[i] = static_cast<uint8_t>(i * 7 + 1);
             uint32_t count = s.GetLogCount(2);
             ASSERT_EQ(s.LogMessage(2, message.chars(), kMessageMax), 1);
             uint32_t tick, sec, nsec;
             // The second capacity claims far more room than the buffer has. The call may write
             // only as many bytes as the message holds, so the exact buffer has to be enough for
             // it.
             for (uint32_t capacity : {kMessageMax, 0xFFFFFFFFu}) {
                 Exact out(kMessageMax);
                 EXPECT_EQ(s.GetLogMessage(2, count, out.chars(), capacity, &tick, &sec, &nsec),
                           kMessageMax);
                 EXPECT_EQ(std::memcmp(out.data(), message.data(), kMessageMax), 0);
             }
             // With too little room the call copies what fits and still returns the whole length,
             // so a reader can tell that the message was cut. Asked with a capacity of 0, it gives
             // the length alone and needs no buffer.
             Exact part(100);
             EXPECT_EQ(s.GetLogMessage(2, count, part.chars(), 100, &tick, &sec, &nsec),
                       kMessageMax);
             EXPECT_EQ(std::memcmp(part.data(), message.data(), 100), 0);
             EXPECT_EQ(s.GetLogMessage(2, count, nullptr, 0, &tick, &sec, &nsec), kMessageMax);
             // A second one overwrites the first: only it is found.
             ASSERT_EQ(s.LogMessage(2, message.chars(), kMessageMax), 1);
             // The level has no room for two messages of this size. The number of the older one is
             // still below the count but is no longer found, so a reader must expect 0 for it.
             Exact out(kMessageMax);
             EXPECT_EQ(s.GetLogMessage(2, count, out.chars(), kMessageMax, &tick, &sec, &nsec), 0u);
             EXPECT_EQ(s.GetLogMessage(2, count + 1, out.chars(), kMessageMax, &tick, &sec, &nsec),
                       kMessageMax);
         }});
    for (uint8_t level : {uint8_t{0}, uint8_t{2}}) {
        // These are the first size refused, one beyond 16 bits (its low 16 bits are zero, so a
        // shortened size would look like an empty message), and the largest, to which nothing can
        // be added without wrapping.
        for (uint32_t size : {kMessageMax + 1, 0x10000u, 0xFFFFFFFFu}) {
            rows.push_back({"LogMessage",
                            "a message of " + std::to_string(size) + " bytes at level " +
                                std::to_string(level),
                            kLog, [this, &s, level, size] {
                                // A buffer of the size the call names where it can exist, else a
                                // single byte.
                                Exact message(size <= 0x10000u ? size : 1, 'x');
                                Snapshot before = snapshot();
                                EXPECT_EQ(s.LogMessage(level, message.chars(), size), 0);
                                // Level 0 is left out because the note goes there. When the
                                // refused message itself was meant for level 0, its count still
                                // grows by only 1, for the note.
                                for (uint8_t l = 1; l < 4; ++l)
                                    EXPECT_EQ(s.GetLogCount(l), before.log_counts[l]) << +l;
                                // The note instead, at level 0.
                                EXPECT_EQ(s.GetLogCount(0), before.log_counts[0] + 1);
                                EXPECT_EQ(newest(0), std::string(kTooBigNote, sizeof kTooBigNote));
                            }});
        }
    }
    rows.push_back(
        {"GetLogMessage", "numbers not yet written and 0xFFFFFFFF", kLog, [&s] {
             Exact message(std::string("n"), false);
             ASSERT_EQ(s.LogMessage(3, message.chars(), 1), 1);
             uint32_t count = s.GetLogCount(3);
             // Numbers begin at 0, so the count is itself the first number not yet written. After
             // each miss the three stamps still read 1, 2 and 3, which makes 123.
             for (uint32_t wanted : {count, count + 1, 0xFFFFFFFFu}) {
                 Exact out(8, 0x5A);
                 uint32_t tick = 1, sec = 2, nsec = 3;
                 EXPECT_EQ(s.GetLogMessage(3, wanted, out.chars(), 8, &tick, &sec, &nsec), 0u)
                     << wanted;
                 EXPECT_EQ(out.data()[0], 0x5A);
                 EXPECT_EQ(tick * 100 + sec * 10 + nsec, 123u);
             }
             char out[8];
             uint32_t tick, sec, nsec;
             EXPECT_EQ(s.GetLogMessage(3, count - 1, out, 8, &tick, &sec, &nsec), 1u);
         }});
    rows.push_back({"ResetLogCount, GetLogMessage", "any number after a reset", kLog, [&s] {
                        // A reset starts the numbering again. Old numbers must not be found even
                        // where their bytes are still in the ring, and the next message gets the
                        // number 0.
                        s.ResetLogCount();
                        char out[8];
                        uint32_t tick, sec, nsec;
                        for (uint8_t level = 0; level < 4; ++level) {
                            EXPECT_EQ(s.GetLogCount(level), 0u);
                            for (uint32_t wanted : {0u, 1u, 0xFFFFFFFFu})
                                EXPECT_EQ(
                                    s.GetLogMessage(level, wanted, out, 8, &tick, &sec, &nsec), 0u);
                        }
                        Exact message(std::string("first"), false);
                        ASSERT_EQ(s.LogMessage(1, message.chars(), 5), 1);
                        EXPECT_EQ(s.GetLogCount(1), 1u);
                        EXPECT_EQ(s.GetLogMessage(1, 0, out, 8, &tick, &sec, &nsec), 5u);
                    }});
    rows.push_back(
        {"Retain, Remind", "counts of 0xFFFFFFFF with no retain file open", kNothing, [&s] {
             ASSERT_EQ(*s.retain_buffer, nullptr);
             // The extreme value stands once in the second argument and once in the first. With no
             // file open neither call may touch the caller's memory, so there is none.
             Exact untouched(0);
             s.Retain(0, 0xFFFFFFFF, untouched.data());
             s.Retain(0xFFFFFFFF, 1, untouched.data());
             s.Remind(0, 0xFFFFFFFF, untouched.data());
             s.Remind(0xFFFFFFFF, 1, untouched.data());
             EXPECT_EQ(*s.retain_buffer, nullptr);
         }});
    rows.push_back({"GenerateCRC32Sum", "a length of 0", kNothing, [&s] {
                        Exact never_read(0);
                        // The third argument is the sum so far. No bytes leave it as it is, so a
                        // sum can be built up over several pieces. 0xCBF43926 is the standard
                        // check value of CRC-32 for the text "123456789".
                        EXPECT_EQ(s.GenerateCRC32Sum(never_read.data(), 0, 0), 0u);
                        EXPECT_EQ(s.GenerateCRC32Sum(never_read.data(), 0, 0xDEADBEEF),
                                  0xDEADBEEFu);
                        Exact check(std::string("123456789"), false);
                        EXPECT_EQ(s.GenerateCRC32Sum(check.data(), 9, 0), 0xCBF43926u);
                    }});

    // ---- Type codes and string values in the walks' iterators -------------------------------
    for (int32_t code : {60, 61, 1000, -1, INT32_MIN}) {
        rows.push_back({"UnpackVar and the iterators", "type code " + std::to_string(code),
                        kNothing, [&s, code] {
                            Exact cell(0);  // an invalid entry's cell is never reached
                            dbgvar_desc desc{cell.data(), code};
                            // For such a code the caller's pointer stays as it was and the same
                            // address comes back. The flags start at 0xEE to show that they are
                            // written as 0 and not merely left alone.
                            void* kept = &desc;
                            void* real = kept;
                            uint8_t flags = 0xEE;
                            EXPECT_EQ(s.UnpackVar(&desc, &real, &flags), kept);
                            EXPECT_EQ(real, kept);
                            EXPECT_EQ(flags, 0);
                            // The size must not grow for an entry that has no known type, or the
                            // space counted for the retained variables would no longer match what
                            // is saved.
                            uint32_t size = *s.retain_size;
                            s.GetRetainSizeIterator(&desc);
                            EXPECT_EQ(*s.retain_size, size);
                            s.ResetDebugVariablesIterator(&desc);
                            s.RemindIterator(&desc);
                            s.DebugIterator(&desc);
                            s.RetainIterator(&desc);
                        }});
    }
    rows.push_back(
        {"DebugIterator", "a registered string whose length byte is 127 to 255, then one of 3",
         kDebugBuffer, [&s] {
             // Right after a stop the cursor stands at the buffer's start.
             ASSERT_EQ(s.startPLC(0, nullptr), 0);
             ASSERT_NE(s.stopPLC(), 0);
             std::vector<uint8_t> before(s.debug_buffer, s.debug_buffer + kDebugBufferBytes);
             Exact cell(sizeof(value_cell<IEC_STRING>));
             auto* text = cell.as<value_cell<IEC_STRING>>();
             std::memcpy(text->value.body, text_of(126).data(), 126);
             text->flags = FLAG_DEBUG;
             dbgvar_desc desc{text, kBaseSTRING};
             // The length byte is cut to 126 characters, and the byte itself is added: 127 against
             // the buffer's 12. An entry goes in whole or not at all, so the buffer keeps its
             // earlier content.
             for (unsigned length = 127; length <= 255; ++length) {
                 text->value.len = static_cast<uint8_t>(length);
                 s.DebugIterator(&desc);  // 127 bytes: more than the buffer holds, so none
                 ASSERT_EQ(std::vector<uint8_t>(s.debug_buffer, s.debug_buffer + kDebugBufferBytes),
                           before)
                     << "length byte " << length;
             }
             text->value.len = 3;
             // The refused entries have not moved the cursor, so this one lands at the very start.
             // It takes 4 bytes, the length and its three characters, not the string's full 127.
             s.DebugIterator(&desc);
             EXPECT_EQ(std::vector<uint8_t>(s.debug_buffer, s.debug_buffer + 4),
                       (std::vector<uint8_t>{3, 'a', 'b', 'c'}));
             // The retained size counts a string whole, whatever its length byte says.
             text->value.len = 200;
             text->flags = FLAG_RETAIN;
             uint32_t size = *s.retain_size;
             s.GetRetainSizeIterator(&desc);
             // 127 is the length byte and the 126 characters. Counting a string whole keeps the
             // retained size the same whatever the strings hold at the moment. The row then puts
             // the old size back.
             EXPECT_EQ(*s.retain_size, size + 127);
             *s.retain_size = size;
             s.RemindIterator(&desc);  // no retain file open: nothing read into it
             EXPECT_EQ(text->value.len, 200);
         }});
    for (auto code : {static_cast<int32_t>(kOutputGroupStart + kBaseSTRING),
                      static_cast<int32_t>(kRefCellGroupStart + kBaseSTRING)}) {
        rows.push_back(
            {"DebugIterator, RetainIterator",
             "a forced string ref_cell of code " + std::to_string(code) +
                 " whose length byte is 127 to 255",
             kNothing, [&s, code] {
                 // This relies on the output codes lying above those of the other ref_cells: only
                 // the first code of the list is at or above the start of the output group.
                 const bool output = code >= static_cast<int32_t>(kOutputGroupStart);
                 // The real value is a separate allocation of exactly one string, so a copy led by
                 // a length byte above 126 would run past its end.
                 Exact real(127, 0x11);
                 Exact cell(sizeof(ref_cell<IEC_STRING>));
                 auto* ref = cell.as<ref_cell<IEC_STRING>>();
                 ref->value = real.as<IEC_STRING>();
                 // The entry is registered as well as forced, so DebugIterator also tries to
                 // sample it. Its 127 bytes do not fit, which is why the row can promise an
                 // unchanged debug buffer.
                 ref->flags = FLAG_DEBUG | FLAG_FORCED;
                 std::memcpy(ref->fvalue.body, text_of(126).data(), 126);
                 dbgvar_desc desc{ref, code};
                 for (unsigned length = 127; length <= 255; ++length) {
                     ref->fvalue.len = static_cast<uint8_t>(length);
                     for (auto iterator : {s.DebugIterator, s.RetainIterator}) {
                         // The real value is put back before each iterator. Otherwise the second
                         // one would pass on what the first had written.
                         std::memset(real.data(), 0x11, 127);
                         iterator(&desc);
                         // An output's real value takes the forced value, all 127 bytes of it;
                         // another ref_cell's is never written.
                         auto* forced = reinterpret_cast<const uint8_t*>(&ref->fvalue);
                         std::vector<uint8_t> expected =
                             output ? std::vector<uint8_t>(forced, forced + 127)
                                    : std::vector<uint8_t>(127, 0x11);
                         ASSERT_EQ(std::vector<uint8_t>(real.data(), real.data() + 127), expected)
                             << "length byte " << length;
                     }
                 }
             }});
    }

    // ---- String values and reply texts through the Python bridge ----------------------------
    rows.push_back(
        {"PYTHON_EVAL_body__, PythonIterator",
         "SCRIPT length bytes 0, 126 and 127 to 255; replies of null, 0, 126, 127 and 100,000 "
         "characters; a forced EXCHANGE whose length byte is 200",
         kNothing, [this, &s] {
             *s.ticktime = 3600ull * 1000000000;  // the PLC thread waits; this thread scans
             // The ull in the line above makes the product 64 bits wide: an hour is
             // 3,600,000,000,000 ns, too much for 32 bits.
             ASSERT_EQ(s.startPLC(0, nullptr), 0);
             Exact memory(sizeof(PYTHON_EVAL));
             PYTHON_EVAL* fb = memory.as<PYTHON_EVAL>();
             s.PYTHON_EVAL_init__(fb, 0);
             {
                 // The worker stands in an inner scope, after the block's memory. If an assertion
                 // leaves the row early, its destructor stops the runtime and joins the thread
                 // while the block that the bridge refers to still exists.
                 Worker worker(s);
                 const std::string script = text_of(126);
                 std::memcpy(fb->SCRIPT.value.body, script.data(), 126);
                 std::vector<unsigned> lengths = {0, 126};
                 for (unsigned length = 127; length <= 255; ++length)
                     lengths.push_back(length);
                 for (unsigned length : lengths) {
                     SCOPED_TRACE("SCRIPT length byte " + std::to_string(length));
                     fb->SCRIPT.value.len = static_cast<uint8_t>(length);
                     void* id = nullptr;
                     std::optional<std::string> text = request(fb, worker, &id);
                     ASSERT_TRUE(text.has_value());
                     // A length byte of 200 hands out 126 characters, and one of 0 an empty text,
                     // which is still a request and not a null.
                     EXPECT_EQ(*text, script.substr(0, std::min(length, 126u)));
                     // The worker is given the block's address, by which a request can be told
                     // from that of another block.
                     EXPECT_EQ(id, fb);
                     ASSERT_TRUE(
                         reply(fb, worker, std::make_unique<Exact>(std::string("ok"), true)));
                     EXPECT_EQ(fb->REPLY.value.len, 2);
                 }
                 struct Reply {
                     const char* what;
                     std::optional<size_t> length;  // nothing: a null reply
                 };
                 for (const Reply& r : {Reply{"null", std::nullopt}, Reply{"0", size_t{0}},
                                        Reply{"126", size_t{126}}, Reply{"127", size_t{127}},
                                        Reply{"100,000", size_t{100000}}}) {
                     SCOPED_TRACE(std::string("a reply of ") + r.what + " characters");
                     fb->SCRIPT.value.len = 1;
                     ASSERT_TRUE(request(fb, worker, nullptr).has_value());
                     std::string text = r.length ? text_of(*r.length) : std::string();
                     ASSERT_TRUE(reply(fb, worker,
                                       r.length ? std::make_unique<Exact>(text, true) : nullptr));
                     // Null and the empty text both keep 0 characters; 126, 127 and 100,000 all
                     // keep 126, the most a string can hold.
                     size_t kept = std::min<size_t>(text.size(), 126);
                     EXPECT_EQ(fb->REPLY.value.len, kept);
                     EXPECT_EQ(std::string(fb->REPLY.value.body, kept), text.substr(0, kept));
                 }
                 {
                     SCOPED_TRACE("a forced EXCHANGE with the length byte 200");
                     // SCRIPT still has the length byte 1 from the replies above. A request of 126
                     // characters can therefore only have come from the forced EXCHANGE.
                     fb->EXCHANGE.value.len = 200;
                     std::memcpy(fb->EXCHANGE.value.body, script.data(), 126);
                     fb->EXCHANGE.flags = FLAG_FORCED;
                     std::optional<std::string> text = request(fb, worker, nullptr);
                     ASSERT_TRUE(text.has_value());
                     EXPECT_EQ(*text, script);  // its own text, cut to 126 characters
                     ASSERT_TRUE(
                         reply(fb, worker, std::make_unique<Exact>(std::string("abc"), true)));
                     EXPECT_EQ(fb->EXCHANGE.value.len, 200);  // kept, and the reply padded
                     std::string body(fb->EXCHANGE.value.body, 126);
                     // The 3 characters and 123 zeros fill the 126 of the body, so nothing of the
                     // earlier text is left behind the reply.
                     EXPECT_EQ(body, std::string("abc") + std::string(123, '\0'));
                     // REPLY takes all 127 bytes of EXCHANGE, the length byte 200 included.
                     // Whoever reads REPLY after such a forced exchange cannot take that byte for
                     // the number of characters.
                     EXPECT_EQ(std::memcmp(&fb->REPLY.value, &fb->EXCHANGE.value, 127), 0);
                 }
                 EXPECT_NE(s.stopPLC(), 0);
                 EXPECT_TRUE(worker.ended());
             }
             // Closed: a reply passed now is dropped and nothing is handed out.
             void* id = &memory;
             Exact late(std::string("late"), true);
             EXPECT_EQ(s.PythonIterator(late.chars(), &id), nullptr);
             EXPECT_EQ(id, &memory);
             *s.ticktime = 20000000;
         }});

    // ---- File names -------------------------------------------------------------------------
    rows.push_back({"CheckRetainFile",
                    "an empty name, a missing file, a name of 100,000 characters, a directory, "
                    "files too short for their header",
                    kNothing, [&s] {
                        std::FILE* four = std::fopen("four_zero_bytes", "wb");
                        std::fwrite("\0\0\0\0", 4, 1, four);
                        std::fclose(four);
                        // Right CRC (of 8 header bytes), an identity size no program has.
                        uint8_t header[12] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
                        // With a correct sum the header cannot be turned down for its CRC, so the
                        // refusal has to come from the identity size.
                        uint32_t crc = reference_crc32(header, 8);
                        std::memcpy(header + 8, &crc, 4);
                        std::FILE* odd = std::fopen("huge_identity", "wb");
                        std::fwrite(header, sizeof header, 1, odd);
                        std::fclose(odd);
                        std::string long_name(100000, 'r');
                        for (const std::string& name :
                             {std::string(), std::string("no_such_file"), long_name,
                              std::string("."), std::string("four_zero_bytes"),
                              std::string("huge_identity")}) {
                            SCOPED_TRACE(name.substr(0, 20));
                            // The name is an exact allocation with its terminator, so building a
                            // path from it must not read further, not even for the empty name.
                            Exact text(name, true);
                            EXPECT_EQ(s.CheckRetainFile(text.chars()), 0);
                            // A refused file must not stay open: a null retain_buffer is how the
                            // rows see that the module holds none.
                            EXPECT_EQ(*s.retain_buffer, nullptr);
                        }
                    }});

    // ---- The program identity ---------------------------------------------------------------
    struct Identity {
        std::string what;
        std::optional<std::string> text;
        std::vector<uint8_t> bytes;
    };
    // The bytes of the long identity are worked out next to its digits. Byte i has the high digit
    // i % 16 and the low digit (i / 16) % 16: byte 1 is "10" and 0x10, byte 16 is "01" and 0x01.
    // All 256 values occur, so a pair read the wrong way round shows.
    std::string long_hex;
    std::vector<uint8_t> long_bytes;
    for (int i = 0; i < 50000; ++i) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        long_hex += kDigits[i % 16];
        long_hex += kDigits[(i / 16) % 16];
        long_bytes.push_back(static_cast<uint8_t>((i % 16) << 4 | (i / 16) % 16));
    }
    // Digits are read in pairs, and a last one without a partner is dropped: "ABC" gives only
    // 0xAB. A bad first digit makes the byte 0x00. A bad second one leaves the first digit's value
    // unshifted, so "1G" is 0x01 and not 0x10.
    std::vector<Identity> identities = {
        {"null", std::nullopt, {}},
        {"empty", std::string(), {}},
        {"of odd length", std::string("ABC"), {0xAB}},
        {"of mixed case and odd length", std::string("0a1B2"), {0x0A, 0x1B}},
        {"not hexadecimal", std::string("zz12"), {0x00, 0x12}},
        {"with a pair that starts badly", std::string("G1"), {0x00}},
        {"with a pair that ends badly", std::string("1G"), {0x01}},
        {"of 100,000 characters", long_hex, long_bytes},
        {"of 100,001 characters", long_hex + "F", long_bytes},
    };
    for (const Identity& identity : identities) {
        // The identity is captured by reference, which holds because the list stays unchanged
        // until the rows have run.
        rows.push_back({"startPLC (PLC_ID)", "a PLC_ID " + identity.what, kLog, [&s, &identity] {
                            // The text lives until the end of the row, after the stop, and PLC_ID
                            // is back at null before it is freed.
                            std::unique_ptr<Exact> text;
                            if (identity.text) text = std::make_unique<Exact>(*identity.text, true);
                            *s.PLC_ID = text ? text->chars() : nullptr;
                            ASSERT_EQ(s.startPLC(0, nullptr), 0);
                            EXPECT_EQ(s.retain_info->id_size, identity.bytes.size());
                            // The offset is the identity's size and 8 more: "ABC" gives 1 and 9,
                            // the long one 50,000 and 50,008.
                            EXPECT_EQ(s.retain_info->data_offset, identity.bytes.size() + 8);
                            // The bytes are compared only when the sizes agree; otherwise memcmp
                            // could read past the shorter of the two.
                            if (s.retain_info->id_size == identity.bytes.size() &&
                                !identity.bytes.empty()) {
                                EXPECT_EQ(std::memcmp(s.retain_info->id_bytes,
                                                      identity.bytes.data(), identity.bytes.size()),
                                          0);
                            }
                            EXPECT_NE(s.stopPLC(), 0);
                            *s.PLC_ID = nullptr;
                        }});
    }
    rows.push_back(
        {"startPLC (PLC_ID)", "100,000 characters with retained variables, saved and restored",
         kLog, [this, &s, &long_hex, &long_bytes] {
             for (uint32_t k = 0; k < kTableEntries; ++k)
                 s.program[2 * k + 1] |= FLAG_RETAIN;
             Exact text(long_hex, true);
             *s.PLC_ID = text.chars();
             ASSERT_EQ(s.startPLC(0, nullptr), 0);  // no file yet: defaults, with the warning
             wait_for_scans(2);
             ASSERT_NE(s.stopPLC(), 0);
             // The file is read after the stop, when the run that wrote it has ended.
             RetainFile file = read_retain_file("retain_buffer_file");
             EXPECT_TRUE(file.well_formed);
             EXPECT_EQ(file.identity, long_bytes);
             // The first start warned that there was no file to restore from. An unchanged count
             // after the second start shows that this time the file was accepted.
             uint32_t warnings = s.GetLogCount(1);
             ASSERT_EQ(s.startPLC(0, nullptr), 0);  // the same identity: restored
             EXPECT_EQ(s.GetLogCount(1), warnings);
             ASSERT_NE(s.stopPLC(), 0);
             // The retain flags are part of the snapshot, and later rows would save and restore
             // with them. The cast is needed because ~ works on an int.
             for (uint32_t k = 0; k < kTableEntries; ++k)
                 s.program[2 * k + 1] &= static_cast<uint8_t>(~FLAG_RETAIN);
             *s.PLC_ID = nullptr;
         }});

    // ---- The lifecycle and the debugger outside a run ---------------------------------------
    rows.push_back({"startPLC, stopPLC", "opaque arguments, a start while running, a second stop",
                    kNothing, [this, &s] {
                        EXPECT_EQ(s.stopPLC(), 0);  // not running: nothing to release
                        // The pointer leads to no memory, so following it would crash: the
                        // arguments may only be accepted, not looked at.
                        ASSERT_EQ(s.startPLC(-1, reinterpret_cast<char**>(uintptr_t{1})), 0);
                        // A start during a run is refused with 1 and leaves that run alone, which
                        // the wait for two more scans then shows.
                        EXPECT_EQ(s.startPLC(0, nullptr), 1);
                        wait_for_scans(2);  // the first run goes on
                        EXPECT_NE(s.stopPLC(), 0);
                        EXPECT_EQ(s.stopPLC(), 0);
                    }});
    rows.push_back({"GetDebugData, FreeDebugData", "outside a run", kNothing, [&s] {
                        uint32_t tick = 0xFFFFFFFF, size = 0xABCD;
                        // Any pointer would do here; its own address makes it easy to see that the
                        // call did not store another one.
                        void* buffer = &size;
                        EXPECT_EQ(s.GetDebugData(&tick, &size, &buffer), 1);
                        EXPECT_NE(tick, 0xFFFFFFFFu);  // the tick is written all the same
                        EXPECT_EQ(size, 0xABCDu);
                        EXPECT_EQ(buffer, &size);
                        EXPECT_EQ(s.FreeDebugData(), 0);
                    }});
    rows.push_back(
        {"align_tick", "phases of 101, 1000 and 2147483647 percent", kNothing, [this, &s] {
             ASSERT_EQ(s.startPLC(0, nullptr), 0);
             s.align_tick(-1);
             std::this_thread::sleep_for(50ms);
             s.align_tick(-1);
             std::this_thread::sleep_for(50ms);
             for (int32_t phase : {101, 1000, 2147483647})
                 s.align_tick(phase);
             Clock::time_point before = Clock::now();
             EXPECT_NE(s.stopPLC(), 0);
             // The wait that a phase leads to must not hold up the stop. The limit of 2 seconds is
             // a hundred ticks of 20 ms.
             EXPECT_LT(Clock::now() - before, 2s);
             ASSERT_EQ(s.startPLC(0, nullptr), 0);  // a fresh timer scans again
             wait_for_scans(2);
             EXPECT_NE(s.stopPLC(), 0);
         }});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.function + ": " + row.input);
        // The snapshot is taken anew for each row, so what an earlier row was allowed to change,
        // such as the log counts, does not count against this one.
        Snapshot before = snapshot();
        row.run();
        Snapshot after = snapshot();
        if ((row.touches & kProgram) == 0) {
            EXPECT_EQ(after.program, before.program);
        }
        if ((row.touches & kDebugBuffer) == 0) {
            EXPECT_EQ(after.debug_buffer, before.debug_buffer);
        }
        if ((row.touches & kLog) == 0) {
            EXPECT_EQ(after.log_counts, before.log_counts);
        }
        // A failed ASSERT inside a row returns only from its lambda. Without this line the test
        // would go on with a runtime that may still be running.
        if (HasFatalFailure()) return;
    }

    // ---- Still working: a debugger, a log reader and a Python worker in one run -------------
    SCOPED_TRACE("the module after every row");
    *s.ticktime = 20000000;
    ASSERT_EQ(s.startPLC(0, nullptr), 0);
    // The worker is created after the start. On a closed bridge PythonIterator returns null at
    // once, and the thread would have ended before the run began.
    std::unique_ptr<Worker> worker = std::make_unique<Worker>(s);
    // The PLC thread is scanning now, so the registrations are made between suspendDebug and
    // resumeDebug, unlike in the rows above, where nothing ran.
    s.suspendDebug(0);
    const uint8_t malformed_true[] = {0xFF, 0x80, 0x02};
    for (uint32_t entry = 0; entry < 3; ++entry)  // ENABLE, PERMIT, SET_A: any non-zero is TRUE
        s.RegisterDebugVariable(entry, &malformed_true[entry]);
    for (uint32_t entry : {3u, 5u, 6u})  // DISABLED, LATCH_OUT, LATCH
        s.RegisterDebugVariable(entry, nullptr);
    // The tick is noted before the debugger resumes. A sample with this tick or an earlier one may
    // come from before the registrations, so the loop takes samples until it has a later one.
    const uint32_t changed_at = tick_of(s);
    s.resumeDebug();
    std::vector<uint8_t> sample;
    for (int i = 0; i < 100; ++i) {
        uint32_t tick = 0, size = 0;
        void* buffer = nullptr;
        ASSERT_EQ(s.GetDebugData(&tick, &size, &buffer), 0);
        auto* bytes = static_cast<uint8_t*>(buffer);
        // The bytes belong to the module until FreeDebugData gives them back, so they are copied
        // first. Each GetDebugData that returned 0 is followed by exactly one FreeDebugData.
        sample.assign(bytes, bytes + size);
        EXPECT_EQ(s.FreeDebugData(), 1);
        if (tick > changed_at) break;
    }
    // One byte for each registered entry, in the order of the table: the forced bytes of 0, 1 and
    // 2 unchanged, not turned into 1, and then the values the program worked out from them, 0 for
    // DISABLED and 1 for the two others.
    EXPECT_EQ(sample, (std::vector<uint8_t>{0xFF, 0x80, 0x02, 0, 1, 1}));
    for (uint8_t level = 0; level < 4; ++level) {
        std::string text = "level " + std::to_string(level);
        ASSERT_EQ(s.LogMessage(level, text.data(), static_cast<uint32_t>(text.size())), 1);
        EXPECT_EQ(newest(level), text);
    }
    EXPECT_NE(s.stopPLC(), 0);
    // The worker never got a request in this run. It was waiting inside PythonIterator, and the
    // stop made that call return null.
    EXPECT_TRUE(worker->ended());
    worker.reset();
    // The registrations are dropped first, then the three inputs are forced to zero and released
    // again, so the cells do not keep 0xFF, 0x80 and 0x02. The runtime is stopped by now, so no
    // suspendDebug is needed.
    s.ResetDebugVariables();
    const uint8_t released = 0;
    for (uint32_t entry = 0; entry < 3; ++entry)
        s.RegisterDebugVariable(entry, &released);
    s.ResetDebugVariables();
}

}  // namespace
