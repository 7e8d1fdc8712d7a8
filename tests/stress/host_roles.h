// Host roles that use the module all at once, as the threads of a host process do: a debugger
// (registering, forcing and sampling), log writers on all four levels and log readers, a Python
// worker with a source of extra wake-ups, a source of alignment events, and the lifecycle (start
// and stop) that they share.
//
// The roles reach the module only through an Api of its exported names: the tests fill it with
// dlsym from the loaded module, the scan-time benchmark with the names it links. They check what
// they see and collect what is wrong as failure texts, so that they run with or without
// GoogleTest.
//
// What the roles know of the application: PROGRAM0's nine BOOL cells, entries 0 to 8 of the
// variable table, with the latch logic over them. The five inputs are written only by forcing (and
// by the restore at start, which brings back the values of the final scan), so the debugger always
// knows their values; the four outputs follow from the inputs in every scan unless forced.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/latch_entries.h"

namespace stress {

using Clock = std::chrono::steady_clock;

// ---- The module ------------------------------------------------------------------------------

struct Api {
    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    int32_t (*suspendDebug)(int32_t);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(uint32_t, const void*);
    void (*ResetDebugVariables)();
    int32_t (*GetDebugData)(uint32_t*, uint32_t*, void**);
    int32_t (*FreeDebugData)();
    int32_t (*LogMessage)(uint8_t, const char*, uint32_t);
    uint32_t (*GetLogCount)(uint8_t);
    uint32_t (*GetLogMessage)(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*);
    const char* (*PythonIterator)(const char*, void**);
    void (*UnBlockPythonCommands)();
    void (*align_tick)(int32_t);
    uint32_t* tick;      // __tick
    uint8_t* program;    // RES0__INSTANCE0: nine BOOL cells, each a value byte and a flags byte
    char** plc_id;       // PLC_ID
    uint64_t* ticktime;  // common_ticktime__
};

constexpr uint8_t kFlagDebug = 0x01;
constexpr uint8_t kFlagForced = 0x02;
constexpr uint8_t kFlagRetain = 0x04;

uint32_t current_tick(const Api& api);
uint8_t cell_value(const Api& api, uint32_t entry);
uint8_t cell_flags(const Api& api, uint32_t entry);
// ORs `bits` into the flags byte of every cell (before a start: initialisation never clears them).
void mark_cells(const Api& api, uint8_t bits);

// Entries of /proc/self/task and /proc/self/fd.
int thread_count();
int fd_count();

// ---- Failures --------------------------------------------------------------------------------

class Failures {
  public:
    void add(std::string what);
    size_t count() const;
    std::vector<std::string> kept() const;  // the first ones, for the report

  private:
    static constexpr size_t kKept = 50;
    mutable std::mutex lock_;
    std::vector<std::string> kept_;
    size_t count_ = 0;
};

// ---- Lifecycle -------------------------------------------------------------------------------

// Start and stop, and the rules the roles follow around them. startPLC and stopPLC run under an
// exclusive lock; a role takes it shared around what must not overlap them: a registration
// bracket (suspendDebug(0) .. resumeDebug, which must not hold a semaphore that a stop closes), an
// align_tick call (not allowed while startPLC or stopPLC is in progress), and the read of a sample
// up to its FreeDebugData (the next start hands the buffer back to the PLC thread).
class Lifecycle {
  public:
    explicit Lifecycle(const Api& api) : api_(api) {}

    // startPLC; on success the runtime runs with a new generation. `then` runs after a successful
    // startPLC, before any role may act on the new run.
    int32_t start(const std::function<void()>& then = {});
    struct Stop {
        int32_t result;
        Clock::duration took;
    };
    Stop stop();  // the runtime no longer runs before stopPLC is called

    bool running() const { return running_.load(std::memory_order_acquire); }
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Runs `fn` under the shared lock if the runtime runs; false if it does not.
    template <class F>
    bool while_running(F&& fn) {
        std::shared_lock<std::shared_mutex> hold(lock_);
        if (!running()) return false;
        fn();
        return true;
    }
    std::shared_lock<std::shared_mutex> hold() {
        return std::shared_lock<std::shared_mutex>(lock_);
    }

    // Blocks until a run of a generation above `seen` has begun (it may have ended since, before
    // the caller woke); the newest generation, or 0 once quit() was called.
    uint64_t wait_for_run_after(uint64_t seen);
    void quit();
    bool quitting() const { return quit_.load(std::memory_order_acquire); }
    // Sleeps for `d` at most, less when quit() is called.
    void nap(Clock::duration d);

  private:
    const Api& api_;
    std::shared_mutex lock_;
    std::mutex wait_lock_;
    std::condition_variable changed_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> quit_{false};
};

// Declared after the roles: on every way out of a test it stops the runtime if it still runs and
// quits the lifecycle, so that the roles' threads end before they are joined.
class QuitOnExit {
  public:
    explicit QuitOnExit(Lifecycle& lifecycle) : lifecycle_(lifecycle) {}
    ~QuitOnExit() {
        if (lifecycle_.running()) lifecycle_.stop();
        lifecycle_.quit();
    }
    QuitOnExit(const QuitOnExit&) = delete;
    QuitOnExit& operator=(const QuitOnExit&) = delete;

  private:
    Lifecycle& lifecycle_;
};

// ---- Debugger --------------------------------------------------------------------------------

struct DebuggerSettings {
    bool change_registrations = true;  // a new set (and forces) every few samples
    bool malformed_booleans = true;    // force inputs with non-zero bytes other than 1, too
    int samples_per_set = 8;           // at most, before the next change
    uint32_t seed = 1;
};

struct DebuggerStats {
    uint64_t brackets = 0;
    uint64_t samples = 0;    // checked against one registration set
    uint64_t straddled = 0;  // taken in the scan of a registration change: either set's may fit
    uint64_t discarded = 0;  // a start came between GetDebugData and the read
    uint64_t runs_ended = 0;
};

// The debugger thread: registration brackets and GetDebugData/FreeDebugData in a loop.
//
// Registration epochs make every sample checkable exactly. A bracket reads __tick right after
// suspendDebug(0) returns (ta) and right before resumeDebug (tb). No sample is filled while the
// bracket holds the debug section, so a sample of a scan with a tick above tb was filled after the
// change and from a scan whose program ran after it: it holds exactly the new set, and every value
// follows from the new forces and inputs. A sample with a tick below ta was filled before the
// change. A sample with a tick from ta to tb comes from a scan that overlapped the change: it holds
// either the old set with the old rules, or the new set, of whose values only the forced ones and
// the inputs are then known.
class DebuggerRole {
  public:
    DebuggerRole(const Api& api, Lifecycle& lifecycle, Failures& failures,
                 DebuggerSettings settings);
    ~DebuggerRole();
    void start();
    void join();  // after lifecycle.quit()

    // A start initialises every cell's value (forced ones too) and may restore retained ones: the
    // test calls this within Lifecycle::start's `then`, and the model goes on from the forced
    // values and inputs that the cells now hold (which the test checks on its own).
    void run_started();
    // The cells' values after a stop, those of the final scan: consistent with the registrations
    // and forces in effect; `where` names the check in a failure text.
    void check_final_values(const uint8_t values[kEntries], const std::string& where);
    DebuggerStats stats() const;

  private:
    struct Epoch {
        uint32_t ta = 0, tb = 0;
        uint16_t registered = 0;  // bit per entry
        uint16_t forced = 0;
        uint8_t forced_value[kEntries] = {};
        uint8_t value[kEntries] = {};  // the inputs' values (the last forced ones)
        int latch = -1;                // LATCH where the inputs hold it: known once seen
    };
    enum class Fit { kExact, kInputsAndForced };

    void run();
    void bracket();
    bool sample_once(uint64_t generation);
    void check_sample(uint32_t tick, const std::vector<uint8_t>& bytes);
    // Empty when the values fit; otherwise what does not. `latch` takes the value seen where the
    // epoch does not know it yet.
    std::string mismatch(const Epoch& epoch, const std::vector<uint8_t>& bytes, Fit fit,
                         int* latch) const;

    const Api& api_;
    Lifecycle& lifecycle_;
    Failures& failures_;
    DebuggerSettings settings_;
    mutable std::mutex lock_;  // the epochs and the stats
    std::deque<Epoch> epochs_;
    uint32_t last_sample_tick_ = 0;
    bool any_sample_ = false;
    DebuggerStats stats_;
    uint32_t random_;
    std::thread thread_;
};

// ---- Log -------------------------------------------------------------------------------------

struct LogSettings {
    int writers = 4;  // each on all four levels
    int readers = 2;
    uint32_t seed = 7;
};

struct LogStats {
    uint64_t written = 0;
    uint64_t refused = 0;      // too big, as meant
    uint64_t read_whole = 0;   // found and checked whole
    uint64_t unchecked = 0;    // found, but newer records may have overwritten it during the copy
    uint64_t not_found = 0;    // overwritten, or being written
    uint64_t late_writes = 0;  // damaged by a writer that stored its record a lap late
};

// Writers log self-checking messages (writer, sequence number, payload, checksum) on random levels;
// readers read recent messages on random levels and check that each one found is whole: one of the
// writers' messages or one of the module's own texts, never a mix. A message that newer records
// may have overwritten while it was being copied out proves nothing and is not checked; so is one
// that a writer preempted for a whole lap of the ring stored its record over (the rings' contract
// allows both).
class LogRoles {
  public:
    LogRoles(const Api& api, Failures& failures, LogSettings settings);
    ~LogRoles();
    void start();
    void stop();
    LogStats stats() const;

  private:
    struct Late {
        uint32_t before, after;  // the level's count before and after the call
    };
    struct Damaged {
        uint8_t level;
        uint32_t number;
        std::string what;
    };
    void write(int writer);
    void read(int reader);
    bool explained_by_late_write(uint8_t level, uint32_t number) const;

    const Api& api_;
    Failures& failures_;
    LogSettings settings_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;  // stats and late writes
    LogStats stats_;
    std::vector<Late> late_[4];
    std::vector<Damaged> damaged_;  // judged when all writers are done
    std::vector<std::thread> threads_;
};

// ---- Python worker ---------------------------------------------------------------------------

// The worker calls PythonIterator from each start on until it returns null. This application
// queues no request, so the worker waits through every run; the waker, a thread of its own,
// releases the worker's wake-up now and then, so that the worker keeps taking the bridge lock that
// the PLC thread tries in every scan. PythonIterator must never hand out a request, and must
// return null only once the runtime is being stopped.
class PythonRole {
  public:
    PythonRole(const Api& api, Lifecycle& lifecycle, Failures& failures, bool waker);
    ~PythonRole();
    void start();
    void join();  // after lifecycle.quit()
    // Waits until the worker's PythonIterator of run `generation` has returned; false on time-out.
    // A host lets it return before the next start: the start reinitialises the bridge.
    bool wait_returned(uint64_t generation, Clock::duration timeout);
    uint64_t wakes() const { return wakes_.load(); }

  private:
    void work();
    void wake();

    const Api& api_;
    Lifecycle& lifecycle_;
    Failures& failures_;
    bool waker_;
    std::mutex lock_;
    std::condition_variable returned_;
    uint64_t returned_generation_ = 0;
    std::atomic<uint64_t> wakes_{0};
    std::thread worker_;
    std::thread waker_thread_;
};

// ---- Tick alignment ---------------------------------------------------------------------------

// A source of external events: rounds of calibration events and alignment events at a random
// phase, with an event period longer than the tick (100 ms) or shorter (7 ms), calling align_tick
// once per event while the runtime runs.
class AlignRole {
  public:
    AlignRole(const Api& api, Lifecycle& lifecycle, uint32_t seed);
    ~AlignRole();
    void start();
    void join();  // after lifecycle.quit()
    uint64_t events() const { return events_.load(); }

  private:
    void run();
    const Api& api_;
    Lifecycle& lifecycle_;
    uint32_t random_;
    std::atomic<uint64_t> events_{0};
    std::thread thread_;
};

// ---- Percentiles -----------------------------------------------------------------------------

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
};
Percentiles percentiles(std::vector<double> values);

}  // namespace stress
