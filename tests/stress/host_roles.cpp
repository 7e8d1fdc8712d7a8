/*
 * Runs the host's side of a PLC runtime from several threads at once and checks what the runtime
 * hands back. Lifecycle numbers the successful starts, and the debugger, Python and alignment
 * threads follow those generations until quit() is called, which must happen before they are
 * joined; the log threads have a stop flag of their own. The debugger records each registration
 * change as an epoch with a tick range and matches every checked sample against the epochs it
 * could belong to. Log messages can be rebuilt from their first five bytes, so readers verify them
 * without talking to the writers. Wrong results go to a shared Failures object instead of ending a
 * thread.
 */
#include "tests/stress/host_roles.h"

#include <dirent.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace stress {
namespace {

// A state of zero would stay zero for good, so the debugger and alignment roles start from their
// seed with the lowest bit set.
uint32_t next_random(uint32_t& state) {  // xorshift32: reproducible per seed, no shared state
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Returns -1 when the directory cannot be opened. For /proc/self/fd the count includes the
// descriptor opendir itself holds, so only differences between two calls are meaningful.
int count_entries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// These entries keep the last value forced on them after the force is gone, so Epoch::value is
// tracked for them alone; the other entries are worked out from them.
bool is_input(uint32_t entry) {
    return entry == ENABLE || entry == PERMIT || entry == SET_A || entry == SET_B || entry == RESET;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        text += part;
    }
    return text;
}

}  // namespace

// The tick is a plain integer that another thread may be writing; atomic_ref makes this read
// atomic without changing its type.
uint32_t current_tick(const Api& api) {
    return std::atomic_ref<uint32_t>(*api.tick).load(std::memory_order_acquire);
}

// An entry takes two bytes in the table, value first and flags second: entry 3 has its value at
// byte 6 and its flags at byte 7.
uint8_t cell_value(const Api& api, uint32_t entry) {
    return std::atomic_ref<uint8_t>(api.program[2 * entry]).load(std::memory_order_relaxed);
}

uint8_t cell_flags(const Api& api, uint32_t entry) {
    return std::atomic_ref<uint8_t>(api.program[2 * entry + 1]).load(std::memory_order_relaxed);
}

// fetch_or sets the bits in one atomic step, so flags set by another thread at the same moment are
// kept. Nothing is cleared here.
void mark_cells(const Api& api, uint8_t bits) {
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        std::atomic_ref<uint8_t>(api.program[2 * entry + 1]).fetch_or(bits);
    }
}

int thread_count() {
    return count_entries("/proc/self/task");
}

int fd_count() {
    return count_entries("/proc/self/fd");
}

// ---- Failures --------------------------------------------------------------------------------

void Failures::add(std::string what) {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
    // Only the first kKept texts are stored, while the count goes on, so count() may exceed the
    // size of kept().
    if (kept_.size() < kKept) kept_.push_back(std::move(what));
}

size_t Failures::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

// Returns a copy, so the caller can walk through it while other threads still add failures.
std::vector<std::string> Failures::kept() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_;
}

// ---- Lifecycle -------------------------------------------------------------------------------

int32_t Lifecycle::start(const std::function<void()>& then) {
    // Exclusive, so a start cannot overlap a stop, another start, or a role that holds the lock
    // shared.
    std::unique_lock<std::shared_mutex> exclusive(lock_);
    int32_t result = api_.startPLC(0, nullptr);
    if (result == 0) {
        // Runs before the new generation is published, so a role blocked in wait_for_run_after()
        // does not act on this run until the callback is done. After a failed start neither the
        // callback nor the generation change happens.
        if (then) then();
        // A waiter tests its condition under this mutex. Without it the change and its
        // notification could fall between that test and the sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> guard(wait_lock_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        running_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    return result;
}

Lifecycle::Stop Lifecycle::stop() {
    std::unique_lock<std::shared_mutex> exclusive(lock_);
    {
        std::lock_guard<std::mutex> guard(wait_lock_);
        // Cleared before stopPLC, so a role that the stop releases already sees running() as
        // false; PythonRole::work() relies on this to tell a proper return from an early one.
        running_.store(false, std::memory_order_release);
    }
    // Taken after the lock is held, so the duration covers stopPLC alone and not the wait for the
    // roles to let go.
    Clock::time_point before = Clock::now();
    int32_t result = api_.stopPLC();
    Stop stop{result, Clock::now() - before};
    changed_.notify_all();
    return stop;
}

// Returns the newest generation, not the next one: with seen 3 and two starts since, it gives 5. A
// run that has already stopped still counts. Zero means quit and cannot be mistaken for a run,
// since a run's number is above seen.
uint64_t Lifecycle::wait_for_run_after(uint64_t seen) {
    std::unique_lock<std::mutex> guard(wait_lock_);
    changed_.wait(guard, [&] { return quitting() || generation() > seen; });
    return quitting() ? 0 : generation();
}

void Lifecycle::quit() {
    {
        std::lock_guard<std::mutex> guard(wait_lock_);
        quit_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

// Starts and stops notify the same condition variable, but the predicate sends the sleeper back
// for the rest of its time; only quit() ends the nap early.
void Lifecycle::nap(Clock::duration d) {
    std::unique_lock<std::mutex> guard(wait_lock_);
    changed_.wait_for(guard, d, [&] { return quitting(); });
}

// ---- Debugger --------------------------------------------------------------------------------

DebuggerRole::DebuggerRole(const Api& api, Lifecycle& lifecycle, Failures& failures,
                           DebuggerSettings settings)
    : api_(api), lifecycle_(lifecycle), failures_(failures), settings_(settings) {
    random_ = settings.seed | 1;
    // Before any registration: nothing registered or forced, the inputs as the cells hold them.
    Epoch initial;
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        if (is_input(entry)) initial.value[entry] = cell_value(api, entry);
    }
    // From here on epochs_ is never empty, because trimming starts above 64 entries; the calls to
    // back() depend on that.
    epochs_.push_back(initial);
}

// Joining does not ask the thread to end: it returns only once Lifecycle::quit() has been called,
// and would block here until then.
DebuggerRole::~DebuggerRole() {
    if (thread_.joinable()) thread_.join();
}

void DebuggerRole::start() {
    thread_ = std::thread([this] { run(); });
}

void DebuggerRole::join() {
    if (thread_.joinable()) thread_.join();
}

DebuggerStats DebuggerRole::stats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
}

void DebuggerRole::run() {
    uint64_t ended = 0;  // the last run whose end this thread has seen
    bool registered = false;
    for (;;) {
        // While a run lasts, ended stays below its generation and this returns at once. It blocks
        // only after a sample has reported the end of the newest run.
        uint64_t generation = lifecycle_.wait_for_run_after(ended);
        if (generation == 0) return;
        // Without change_registrations, one bracket that succeeds serves all later runs, and until
        // then each round tries again.
        if (settings_.change_registrations || !registered) {
            registered = lifecycle_.while_running([&] { bracket(); }) || registered;
        }
        // With samples_per_set at 8 this gives 1 to 8 samples. The setting must be positive, as it
        // is the divisor.
        int samples = 1 + static_cast<int>(next_random(random_) %
                                           static_cast<uint32_t>(settings_.samples_per_set));
        for (int i = 0; i < samples; ++i) {
            if (!sample_once(generation)) {
                ended = generation;
                std::lock_guard<std::mutex> guard(lock_);
                ++stats_.runs_ended;
                break;
            }
        }
    }
}

// One registration change, holding the debug section (and the shared lifecycle lock).
void DebuggerRole::bracket() {
    // Paired with resumeDebug() at the end. ta is read before the first change and tb after the
    // last, so the change lies within ta..tb.
    api_.suspendDebug(0);
    uint32_t ta = current_tick(api_);

    Epoch epoch;
    {
        std::lock_guard<std::mutex> guard(lock_);
        epoch = epochs_.back();
    }
    // The inputs may be about to change, so a held value learnt earlier no longer applies; -1
    // marks it unknown until an exact sample shows it.
    epoch.latch = -1;
    // Now and then only add to the registrations: registering again only adds flags, and a new
    // force replaces the forced value.
    if (next_random(random_) % 4 != 0 || epoch.registered == 0) {
        // Drops the registrations and forces but leaves epoch.value alone: an input that was
        // forced to 1 is still expected to read 1 afterwards.
        api_.ResetDebugVariables();
        epoch.registered = 0;
        epoch.forced = 0;
    }
    // The result lies in 1..511, one bit for each of the nine entries; 5, for instance, picks
    // entries 0 and 2.
    uint32_t chosen = 1 + next_random(random_) % 0x1FF;  // a non-empty set of entries
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        if ((chosen >> entry & 1) == 0) continue;
        uint32_t r = next_random(random_);
        bool force = is_input(entry) ? r % 2 == 0 : r % 3 == 0;
        epoch.registered |= static_cast<uint16_t>(1u << entry);
        if (!force) {
            api_.RegisterDebugVariable(entry, nullptr);
            continue;
        }
        // Any non-zero byte reads as TRUE.
        static constexpr uint8_t kMalformedTrue[] = {0x80, 0xFF, 0x02};
        // One draw settles everything about the entry. For an input, r = 256 is even, so it is
        // forced; bit 8 gives the value 1; and with malformed_booleans on, (256 >> 9) % 4 is 0, so
        // the first malformed byte, 0x80, is used.
        uint8_t value = static_cast<uint8_t>(r >> 8 & 1);
        if (settings_.malformed_booleans && value == 1 && (r >> 9) % 4 == 0) {
            value = kMalformedTrue[(r >> 11) % 3];
        }
        api_.RegisterDebugVariable(entry, &value);
        epoch.forced |= static_cast<uint16_t>(1u << entry);
        epoch.forced_value[entry] = value;
        // Other entries need only forced_value, since their unforced values are derived from the
        // inputs in mismatch().
        if (is_input(entry)) epoch.value[entry] = value;
    }

    epoch.ta = ta;
    epoch.tb = current_tick(api_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        epochs_.push_back(epoch);
        if (epochs_.size() > 64) epochs_.pop_front();
        ++stats_.brackets;
    }
    api_.resumeDebug();
}

// One GetDebugData and FreeDebugData; false when the run has ended (or was replaced by another).
bool DebuggerRole::sample_once(uint64_t generation) {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    if (api_.GetDebugData(&tick, &size, &buffer) != 0) return false;  // not running
    std::vector<uint8_t> bytes;
    {
        // Keeps a start from slipping in between the generation check and FreeDebugData, so the
        // buffer copied and freed is the one this sample was given.
        auto hold = lifecycle_.hold();
        if (lifecycle_.generation() != generation) {
            // A start came in between: the buffer belongs to the new run's PLC thread.
            std::lock_guard<std::mutex> guard(lock_);
            ++stats_.discarded;
            return false;
        }
        if (size == 0) return false;  // the empty sample of the stop (something is registered)
        if (buffer == nullptr || size > kEntries) {
            failures_.add("GetDebugData gave a sample of " + std::to_string(size) + " bytes at " +
                          (buffer == nullptr ? "null" : "the buffer") +
                          "; this table holds nine 1-byte entries");
            return true;
        }
        auto* from = static_cast<const uint8_t*>(buffer);
        // Copied before FreeDebugData gives the buffer up, so the check below can work on it after
        // the lifecycle lock is released and does not delay a start or stop.
        bytes.assign(from, from + size);
        int32_t freed = api_.FreeDebugData();
        if (freed != 1) {
            failures_.add("FreeDebugData after a sample returned " + std::to_string(freed) +
                          ", not 1");
        }
    }
    check_sample(tick, bytes);
    return true;
}

// Ticks must rise strictly from sample to sample, across runs as well, because the last tick is
// not reset on a new start. The sample then has to fit at least one epoch whose range allows it.
void DebuggerRole::check_sample(uint32_t tick, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (any_sample_ && tick <= last_sample_tick_) {
        failures_.add("sample of tick " + std::to_string(tick) + " after one of tick " +
                      std::to_string(last_sample_tick_));
    }
    any_sample_ = true;
    last_sample_tick_ = tick;

    // The epochs whose registrations the sample may carry: j with ta_j <= tick <= ta_{j+1}.
    struct Candidate {
        size_t index;
        Fit fit;
    };
    std::vector<Candidate> candidates;
    for (size_t j = 0; j < epochs_.size(); ++j) {
        const Epoch& e = epochs_[j];
        // Take epochs with ta 10, tb 10 and ta 20, tb 21. Tick 15 fits only the first, exactly.
        // Tick 20 may belong to either, and for the second only inputs and forces can be checked.
        // Tick 22 fits only the second, exactly.
        bool before_next = j + 1 == epochs_.size() || tick <= epochs_[j + 1].ta;
        if (e.ta <= tick && before_next) {
            candidates.push_back({j, tick > e.tb ? Fit::kExact : Fit::kInputsAndForced});
        }
    }
    if (candidates.empty()) {
        failures_.add("sample of tick " + std::to_string(tick) +
                      " is older than every registration kept");
        return;
    }
    bool straddled = candidates.size() > 1 || candidates[0].fit != Fit::kExact;
    ++(straddled ? stats_.straddled : stats_.samples);

    std::string reasons;
    for (const Candidate& c : candidates) {
        int latch = epochs_[c.index].latch;
        // One fitting candidate is enough; the reasons of the others are used only if none fits.
        std::string why = mismatch(epochs_[c.index], bytes, c.fit, &latch);
        if (why.empty()) {
            // Only a sample with a single exact candidate may fix the held LATCH. A straddled one
            // might belong to a neighbouring epoch, and its value would make later samples fail
            // wrongly.
            if (!straddled) epochs_[c.index].latch = latch;
            return;
        }
        reasons += " [registration " + std::to_string(c.index) + ", ticks " +
                   std::to_string(epochs_[c.index].ta) + ".." +
                   std::to_string(epochs_[c.index].tb) + "] " + why;
    }
    failures_.add("sample of tick " + std::to_string(tick) + " (" + hex(bytes) +
                  ") fits no registration:" + reasons);
}

// Returns an empty string when the bytes fit the epoch, else the first difference found. latch
// carries the held LATCH value in and out, with -1 for unknown; it is written only when this
// sample reveals it.
std::string DebuggerRole::mismatch(const Epoch& epoch, const std::vector<uint8_t>& bytes, Fit fit,
                                   int* latch) const {
    uint32_t registered = epoch.registered;
    if (bytes.size() != static_cast<size_t>(std::popcount(registered))) {
        return "size " + std::to_string(bytes.size()) + " for " +
               std::to_string(std::popcount(registered)) + " registered";
    }
    int seen[kEntries];
    size_t next = 0;
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        // A sample holds one byte per registered entry, in ascending order. With entries 0 and 2
        // registered, bytes {1, 0} give seen[0] = 1 and seen[2] = 0; the rest become -1, not
        // visible.
        seen[entry] = (registered >> entry & 1) != 0 ? bytes[next++] : -1;
    }
    auto forced = [&](uint32_t entry) { return (epoch.forced >> entry & 1) != 0; };
    auto wrong = [&](uint32_t entry, int expected) {
        return "entry " + std::to_string(entry) + " is " + std::to_string(seen[entry]) +
               ", expected " + std::to_string(expected);
    };

    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        if (seen[entry] < 0) continue;
        // Compared as raw bytes, not as booleans: an entry forced to 0x80 must read back as 0x80.
        if (forced(entry) && seen[entry] != epoch.forced_value[entry]) {
            return wrong(entry, epoch.forced_value[entry]);
        }
        if (is_input(entry) && seen[entry] != epoch.value[entry]) {
            return wrong(entry, epoch.value[entry]);
        }
    }
    // Around a change, the derived entries may come from a scan over the earlier inputs, so only
    // inputs and forces can be held against the sample.
    if (fit != Fit::kExact) return "";

    // The program over these inputs (any non-zero byte reads as TRUE; it writes 1 and 0).
    bool enable = epoch.value[ENABLE] != 0;
    bool reset = epoch.value[RESET] != 0;
    bool set = (epoch.value[SET_A] != 0 || epoch.value[SET_B] != 0) && epoch.value[PERMIT] != 0;
    if (!forced(ALWAYS_TRUE) && seen[ALWAYS_TRUE] >= 0 && seen[ALWAYS_TRUE] != 1) {
        return wrong(ALWAYS_TRUE, 1);
    }
    if (!forced(DISABLED) && seen[DISABLED] >= 0 && seen[DISABLED] != (enable ? 0 : 1)) {
        return wrong(DISABLED, enable ? 0 : 1);
    }
    // LATCH in this scan: forced, set, reset, or held at the value it had before the epoch.
    int latch_value = -1;
    if (forced(LATCH)) {
        // May be a malformed TRUE such as 0xFF; an unforced LATCH_OUT is then still expected to be
        // 1.
        latch_value = epoch.forced_value[LATCH];
    } else if (reset || !enable) {
        // Tested before set, so RESET wins: with RESET, SET_A and PERMIT all TRUE and ENABLE TRUE,
        // LATCH is 0.
        latch_value = 0;
    } else if (set) {
        latch_value = 1;
    } else {
        // Nothing drives LATCH, so its value follows from history. The first exact sample to show
        // it, directly or through an unforced LATCH_OUT, fixes it for the epoch: once 1 is seen, a
        // later 0 is a mismatch.
        latch_value = *latch;
        int observed = seen[LATCH] >= 0                             ? seen[LATCH]
                       : seen[LATCH_OUT] >= 0 && !forced(LATCH_OUT) ? seen[LATCH_OUT]
                                                                    : -1;
        if (latch_value < 0 && (observed == 0 || observed == 1)) {
            latch_value = observed;
            *latch = observed;
        } else if (latch_value < 0 && observed >= 0) {
            return "the held LATCH reads " + std::to_string(observed);
        }
    }
    // If the held value is still unknown, latch_value is -1 and both remaining checks are skipped.
    if (seen[LATCH] >= 0 && !forced(LATCH) && latch_value >= 0 && seen[LATCH] != latch_value) {
        return wrong(LATCH, latch_value);
    }
    if (seen[LATCH_OUT] >= 0 && !forced(LATCH_OUT) && latch_value >= 0 &&
        seen[LATCH_OUT] != (latch_value != 0 ? 1 : 0)) {
        return wrong(LATCH_OUT, latch_value != 0 ? 1 : 0);
    }
    return "";
}

// Opens an epoch for a new run. Registrations and forces carry over from the last epoch, but the
// expected values are read afresh from the cells, since they may differ after a start. As ta
// equals tb, every later tick is checked exactly.
void DebuggerRole::run_started() {
    std::lock_guard<std::mutex> guard(lock_);
    Epoch epoch = epochs_.back();
    for (uint32_t entry = 0; entry < kEntries; ++entry) {
        uint8_t value = cell_value(api_, entry);
        if ((epoch.forced >> entry & 1) != 0) epoch.forced_value[entry] = value;
        if (is_input(entry)) epoch.value[entry] = value;
    }
    epoch.latch = -1;
    epoch.ta = epoch.tb = current_tick(api_);
    epochs_.push_back(epoch);
    if (epochs_.size() > 64) epochs_.pop_front();
}

// Checks a full set of nine values as if all entries were registered, so the size test passes and
// each one is compared with the newest epoch.
void DebuggerRole::check_final_values(const uint8_t values[kEntries], const std::string& where) {
    std::lock_guard<std::mutex> guard(lock_);
    Epoch all = epochs_.back();
    all.registered = 0x1FF;
    std::vector<uint8_t> bytes(values, values + kEntries);
    int latch = all.latch;
    std::string why = mismatch(all, bytes, Fit::kExact, &latch);
    if (!why.empty()) {
        failures_.add(where + ": the values of the final scan (" + hex(bytes) +
                      ") do not follow from the registrations and forces: " + why);
        return;
    }
    epochs_.back().latch = latch;
}

// ---- Log -------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kRingBytes = 16384;
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kFixedBytes = 9;  // writer, sequence number, checksum
constexpr uint32_t kMaxSize = 200;
constexpr uint32_t kMaxRecord = kMaxSize + kHeaderBytes;  // the module's own texts are shorter
// Equals 16384 - 20, the ring less one header; write() expects a message of this length to be
// refused with 0.
constexpr uint32_t kTooBig = 16364;
// A writer whose call spanned this many newer records may have stored its record a lap late.
constexpr uint32_t kSuspect = kRingBytes / kMaxRecord - 2;

constexpr char kRetainInvalid[] = "RETAIN memory invalid - defaults used";  // level 1, with its 0
constexpr char kTooBigNote[] = "Logging error : message too big";           // level 0, with its 0

// Gives 9 to 200 bytes, fixed by writer and sequence number, so a reader can check the size too.
// Writer 1 with sequence number 0 gives 9 + 7919 % 192 = 56.
uint32_t message_size(uint32_t writer, uint32_t seq) {
    return kFixedBytes + (writer * 7919 + seq * 104729) % (kMaxSize - kFixedBytes + 1);
}

// This is 32-bit FNV-1a. The cast to uint8_t keeps a negative char from being sign-extended into
// the upper bits.
uint32_t checksum(const char* bytes, uint32_t count) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < count; ++i)
        hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 16777619u;
    return hash;
}

// Layout: writer in byte 0, sequence number in bytes 1 to 4, a computed filler, and the checksum
// in the last four bytes. At the smallest size, 9, there is no filler. out must have room for
// kMaxSize bytes.
uint32_t make_message(uint32_t writer, uint32_t seq, char* out) {
    uint32_t size = message_size(writer, seq);
    out[0] = static_cast<char>(writer);
    std::memcpy(out + 1, &seq, 4);
    for (uint32_t i = 5; i + 4 < size; ++i)
        out[i] = static_cast<char>(writer * 31 + seq * 17 + i * 13);
    uint32_t sum = checksum(out, size - 4);
    std::memcpy(out + size - 4, &sum, 4);
    return size;
}

// One of the writers' messages, or one of the module's own texts at its level.
bool whole(uint8_t level, const char* bytes, uint32_t size, int writers) {
    if (level == 1 && size == sizeof kRetainInvalid &&
        std::memcmp(bytes, kRetainInvalid, size) == 0) {
        return true;
    }
    if (level == 0 && size == sizeof kTooBigNote && std::memcmp(bytes, kTooBigNote, size) == 0) {
        return true;
    }
    // Must come before the reads below: it guarantees the five leading bytes exist and that the
    // rebuilt message fits in expected.
    if (size < kFixedBytes || size > kMaxSize) return false;
    uint32_t writer = static_cast<uint8_t>(bytes[0]);
    uint32_t seq;
    std::memcpy(&seq, bytes + 1, 4);
    if (writer >= static_cast<uint32_t>(writers) || message_size(writer, seq) != size) return false;
    char expected[kMaxSize];
    make_message(writer, seq, expected);
    // Comparing against the rebuilt message covers every byte, the checksum included.
    return std::memcmp(expected, bytes, size) == 0;
}

}  // namespace

LogRoles::LogRoles(const Api& api, Failures& failures, LogSettings settings)
    : api_(api), failures_(failures), settings_(settings) {}

// After an explicit stop() this does nothing more, as the thread and damage lists are then empty.
LogRoles::~LogRoles() {
    stop();
}

void LogRoles::start() {
    for (int w = 0; w < settings_.writers; ++w)
        threads_.emplace_back([this, w] { write(w); });
    for (int r = 0; r < settings_.readers; ++r)
        threads_.emplace_back([this, r] { read(r); });
}

// The order matters: writers hand over their late spans only as they end, so damage can be judged
// only after all threads are joined. Damage inside such a span is counted as a late write, and the
// rest becomes failures.
void LogRoles::stop() {
    stop_.store(true, std::memory_order_release);
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    for (const Damaged& d : damaged_) {
        if (explained_by_late_write(d.level, d.number)) {
            ++stats_.late_writes;
        } else {
            failures_.add(d.what);
        }
    }
    damaged_.clear();
}

// Threads add their local counts when they finish, so the figures are complete only after stop().
LogStats LogRoles::stats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
}

void LogRoles::write(int writer) {
    uint32_t random = settings_.seed * 2654435761u + static_cast<uint32_t>(writer) + 1;
    std::vector<char> too_big(kTooBig, 'x');
    char message[kMaxSize];
    uint64_t written = 0, refused = 0;
    std::vector<std::pair<uint8_t, Late>> late;
    for (uint32_t seq = 0; !stop_.load(std::memory_order_acquire); ++seq) {
        auto level = static_cast<uint8_t>(next_random(random) & 3);
        if (next_random(random) % 4096 == 0) {
            int32_t result = api_.LogMessage(level, too_big.data(), kTooBig);
            if (result != 0) {
                failures_.add("LogMessage stored a message of 16364 bytes (result " +
                              std::to_string(result) + ")");
            }
            ++refused;
            // The loop still advances seq, so a refused message leaves a gap in the writer's
            // numbering.
            continue;
        }
        uint32_t size = make_message(static_cast<uint32_t>(writer), seq, message);
        uint32_t before = api_.GetLogCount(level);
        int32_t result = api_.LogMessage(level, message, size);
        uint32_t after = api_.GetLogCount(level);
        if (result != 1) {
            failures_.add("LogMessage refused a message of " + std::to_string(size) +
                          " bytes at level " + std::to_string(level));
        }
        // The counts around the call bound the numbers the record may have received. From 100 to
        // 172 is 72 newer records, enough to be remembered; unsigned subtraction keeps this right
        // when the counter wraps.
        if (after - before >= kSuspect) late.push_back({level, Late{before, after}});
        ++written;
        if (seq % 32 == 31) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::lock_guard<std::mutex> guard(lock_);
    stats_.written += written;
    stats_.refused += refused;
    for (const auto& [level, span] : late)
        late_[level].push_back(span);
}

void LogRoles::read(int reader) {
    uint32_t random = settings_.seed * 40503u + static_cast<uint32_t>(reader) + 77;
    std::vector<char> buffer(kRingBytes);
    LogStats local;
    std::vector<Damaged> damaged;
    for (uint64_t reads = 0; !stop_.load(std::memory_order_acquire); ++reads) {
        if (reads % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(100));
        auto level = static_cast<uint8_t>(next_random(random) & 3);
        uint32_t count = api_.GetLogCount(level);
        uint32_t r = next_random(random);
        // A quarter of the reads go back up to 159 messages, the others up to 47, so both old and
        // recent records are tried.
        uint32_t back = r % 4 == 0 ? (r >> 2) % 160 : (r >> 2) % 48;
        // Covers an empty level as well, and keeps count - 1 - back from wrapping below zero.
        if (back >= count) continue;
        uint32_t wanted = count - 1 - back;
        uint32_t tick = 0, sec = 0, nsec = 0;
        uint32_t size = api_.GetLogMessage(
            level, wanted, buffer.data(), static_cast<uint32_t>(buffer.size()), &tick, &sec, &nsec);
        if (size == 0) {
            ++local.not_found;
            continue;
        }
        uint32_t now = api_.GetLogCount(level);
        // Assumes each newer record had the largest size. For message 100, a count of 174 gives 74
        // * 220 = 16280 and is checked; 175 gives 16500, more than the ring, and is not. The
        // product is 64-bit so that it cannot overflow.
        if (uint64_t{now - wanted} * kMaxRecord > kRingBytes) {
            ++local.unchecked;  // newer records may have been stored over it while it was copied
            continue;
        }
        if (size > buffer.size() || !whole(level, buffer.data(), size, settings_.writers)) {
            // Limits the memory a badly failing run takes; further damage in this reader goes
            // unreported.
            if (damaged.size() < 1000) {
                damaged.push_back({level, wanted,
                                   "message " + std::to_string(wanted) + " of level " +
                                       std::to_string(level) + " (" + std::to_string(size) +
                                       " bytes, count " + std::to_string(count) + " then " +
                                       std::to_string(now) + ") is torn"});
            }
            continue;
        }
        // Read after the message was fetched, so a sound stamp cannot be ahead of it. Nanoseconds
        // must also be whole milliseconds: 123000000 passes, 123000001 does not.
        uint32_t tick_now = current_tick(api_);
        if (tick > tick_now || nsec >= 1000000000u || nsec % 1000000 != 0) {
            // A late write damages the header's stamps as it damages a body: judged alike.
            if (damaged.size() < 1000) {
                damaged.push_back({level, wanted,
                                   "message " + std::to_string(wanted) + " of level " +
                                       std::to_string(level) + " carries tick " +
                                       std::to_string(tick) + " (now " + std::to_string(tick_now) +
                                       ") and " + std::to_string(nsec) + " ns"});
            }
            continue;
        }
        ++local.read_whole;
    }
    // Judged in stop(), once every writer is done: only then are all late writes known.
    std::lock_guard<std::mutex> guard(lock_);
    stats_.read_whole += local.read_whole;
    stats_.unchecked += local.unchecked;
    stats_.not_found += local.not_found;
    for (Damaged& d : damaged)
        damaged_.push_back(std::move(d));
}

bool LogRoles::explained_by_late_write(uint8_t level, uint32_t number) const {
    for (const Late& span : late_[level]) {
        // One unsigned comparison tests before <= number <= after, even across a counter wrap. For
        // a span of 100 to 180, number 180 gives 80 <= 80 and is inside, while 99 wraps to a huge
        // value and is outside.
        if (number - span.before <= span.after - span.before) return true;
    }
    return false;
}

// ---- Python worker ---------------------------------------------------------------------------

PythonRole::PythonRole(const Api& api, Lifecycle& lifecycle, Failures& failures, bool waker)
    : api_(api), lifecycle_(lifecycle), failures_(failures), waker_(waker) {}

// As with the debugger, Lifecycle::quit() has to come first, because both loops end only on that.
PythonRole::~PythonRole() {
    join();
}

void PythonRole::start() {
    worker_ = std::thread([this] { work(); });
    if (waker_) waker_thread_ = std::thread([this] { wake(); });
}

void PythonRole::join() {
    if (worker_.joinable()) worker_.join();
    if (waker_thread_.joinable()) waker_thread_.join();
}

// Waits until the worker has got its null from PythonIterator in this run or a later one; false
// means the timeout passed first.
bool PythonRole::wait_returned(uint64_t generation, Clock::duration timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return returned_.wait_for(guard, timeout, [&] { return returned_generation_ >= generation; });
}

void PythonRole::work() {
    uint64_t done = 0;
    for (;;) {
        uint64_t generation = lifecycle_.wait_for_run_after(done);
        if (generation == 0) return;
        void* id = nullptr;
        const char* reply = nullptr;
        while (const char* request = api_.PythonIterator(reply, &id)) {
            failures_.add(std::string("PythonIterator handed out a request (\"") + request +
                          "\"), but this application queues none");
            reply = "";
        }
        // Null is right only once the run is over. The generation is compared too, so that a newer
        // run already going is not taken for the one that ended.
        if (lifecycle_.running() && lifecycle_.generation() == generation) {
            failures_.add("PythonIterator returned null while the runtime ran");
        }
        done = generation;
        {
            std::lock_guard<std::mutex> guard(lock_);
            returned_generation_ = generation;
        }
        returned_.notify_all();
    }
}

void PythonRole::wake() {
    uint32_t random = 0x9E3779B9u;
    while (!lifecycle_.quitting()) {
        // Called whether or not the runtime is running. A wake-up that made PythonIterator return
        // null during a run would show up as a failure in work().
        api_.UnBlockPythonCommands();
        wakes_.fetch_add(1, std::memory_order_relaxed);
        // Pauses 200 to 1999 microseconds, through nap() so that quit() does not have to wait for
        // it.
        lifecycle_.nap(std::chrono::microseconds(200 + next_random(random) % 1800));
    }
}

// ---- Tick alignment ---------------------------------------------------------------------------

AlignRole::AlignRole(const Api& api, Lifecycle& lifecycle, uint32_t seed)
    : api_(api), lifecycle_(lifecycle), random_(seed | 1) {}

AlignRole::~AlignRole() {
    join();
}

void AlignRole::start() {
    thread_ = std::thread([this] { run(); });
}

void AlignRole::join() {
    if (thread_.joinable()) thread_.join();
}

void AlignRole::run() {
    while (!lifecycle_.quitting()) {
        using std::chrono::milliseconds;
        const Clock::duration period =
            next_random(random_) % 3 == 0 ? milliseconds(7) : milliseconds(100);
        const int calibrations = 3 + static_cast<int>(next_random(random_) % 5);
        const int alignments = 10 + static_cast<int>(next_random(random_) % 30);
        const auto phase = static_cast<int32_t>(next_random(random_) % 101);
        Clock::time_point due = Clock::now();
        // quit() is noticed only between sleeps, so join() may take about one more period, up to
        // 100 ms.
        for (int k = 0; k < calibrations + alignments && !lifecycle_.quitting(); ++k) {
            // Due times are added up from the round's start, so a late wake-up does not shift the
            // ones after it.
            due += period;
            std::this_thread::sleep_until(due);
            lifecycle_.while_running([&] {
                // Each round passes -1 for its first 3 to 7 calls, then one fixed phase from 0 to
                // 100 for the remaining 10 to 39.
                api_.align_tick(k < calibrations ? -1 : phase);
                events_.fetch_add(1, std::memory_order_relaxed);
            });
        }
    }
}

// ---- Percentiles -----------------------------------------------------------------------------

Percentiles percentiles(std::vector<double> values) {
    // Without this, values.size() - 1 would wrap around and back() would have no element to
    // return.
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        // Takes the nearest rank without interpolating: for ten values, 0.50 gives 4.5 + 0.5 =
        // index 5, and 0.99 gives 8.91 + 0.5, cut to index 9.
        auto index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[index];
    };
    return {at(0.50), at(0.99), at(0.999), values.back()};
}

}  // namespace stress
