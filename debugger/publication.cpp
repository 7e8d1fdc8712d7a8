// Per-scan publication of debug samples with the hand-over of retained values to the retain store;
// the debug side's start (with the retain store's restore) and stop.
//
// Concurrency contract:
//   - __publish_debug and its iterators run on the PLC thread, once per scan, in exactly one walk
//     of the table (DebugIterator when a sample is filled, RetainIterator otherwise); both hand
//     every retained variable to the retain store and push the forced value of every forced output.
//   - debug_buffer and buffer_cursor belong to the PLC thread while buffer_state is BUFFER_FREE
//     and to the host while it is BUFFER_BUSY. Only the compare-exchange moves the state while the
//     runtime runs: the PLC thread from free to busy (then fills, announces), the host from busy to
//     free (FreeDebugData). The host reads the sample only between the announcement, which is a
//     semaphore release, and FreeDebugData.
//   - The fill runs inside the debug section, so a host that registers and forces while holding it
//     (suspendDebug(0) .. resumeDebug) never overlaps a fill. The retain-only walk runs outside the
//     section and may overlap such calls: values and flags are read whole (shared_memory.h).
//   - Every iterator resolves its entry as UnpackVar does (plc::unpack_var, inline). The retain
//     store's steps frame the walk: plc::retain_save_begin before it, plc::retain_save_value for
//     each retained entry from whichever iterator runs, plc::retain_save_complete after it.
//   - __init_debug and __cleanup_debug run on the starting and stopping thread while no PLC thread
//     exists; they start and end the retain writer (runtime/retain_writer.cpp), which writes the
//     saves that the walks capture. The PLC thread never waits here: the section is only tried.

#include "debugger/plc_debugger.h"
#include "runtime/hooks.h"
#include "runtime/internal/retain.h"
#include "runtime/log.h"
#include "runtime/retain.h"
#include "runtime/sections.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"

namespace {

constexpr int32_t BUFFER_FREE = 0;
constexpr int32_t BUFFER_BUSY = 1;

uint8_t* buffer_cursor = debug_buffer;  // where the next debug copy goes
int32_t buffer_state = BUFFER_FREE;

constexpr char kRetainInvalid[] = "RETAIN memory invalid - defaults used";
static_assert(sizeof(kRetainInvalid) == 38);

uint8_t* cursor() {
    return plc::shared_load(buffer_cursor);
}
void set_cursor(uint8_t* at) {
    plc::shared_store(buffer_cursor, at);
}

// A forced output's real value takes its forced value (kept out of the walk's common path).
[[gnu::noinline]] void push_forced_output(void* real_value, const void* visible, uint32_t count) {
    plc::shared_copy(real_value, visible, count);
}

// DebugIterator's steps for one entry, with the sample's cursor passed in and returned.
[[gnu::always_inline]] inline uint8_t* fill_entry(const dbgvar_desc* desc, uint8_t* at) {
    // An invalid code resolves to no flags: nothing to do. Said first, so that every look-up of
    // the code below is known to be in the table.
    const int32_t code = desc->type_code;
    if (!plc::is_valid_type_code(code)) return at;
    void* real_value = nullptr;
    uint8_t flags = 0;
    auto* visible = static_cast<uint8_t*>(plc::unpack_var(desc, &real_value, &flags));
    if ((flags & (FLAG_DEBUG | FLAG_RETAIN)) == 0) return at;
    if ((flags & FLAG_DEBUG) != 0) {
        uint32_t count = plc::debug_copy_size(code, visible);
        if (count <= static_cast<size_t>(debug_buffer + plc::debug_buffer_length - at)) {
            plc::shared_read(at, visible, count);  // the buffer is the PLC thread's during a fill
            at += count;
        }
        if ((flags & (FLAG_FORCED | FLAG_OUTPUT)) == (FLAG_FORCED | FLAG_OUTPUT)) {
            push_forced_output(real_value, visible, count);
        }
    }
    if ((flags & FLAG_RETAIN) != 0) plc::retain_save_value(plc::type_size(code), real_value);
    return at;
}

// RetainIterator's steps for one entry.
[[gnu::always_inline]] inline void retain_entry(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    void* visible = plc::unpack_var(desc, &real_value, &flags);
    if ((flags & (FLAG_DEBUG | FLAG_RETAIN)) == 0) return;
    uint32_t size = plc::type_size(desc->type_code);
    constexpr uint8_t kPushed = FLAG_DEBUG | FLAG_FORCED | FLAG_OUTPUT;
    if ((flags & kPushed) == kPushed) push_forced_output(real_value, visible, size);
    if ((flags & FLAG_RETAIN) != 0) plc::retain_save_value(size, real_value);
}

}  // namespace

extern "C" {

void DebugIterator(const dbgvar_desc* desc) {
    set_cursor(fill_entry(desc, cursor()));
}

void RetainIterator(const dbgvar_desc* desc) {
    retain_entry(desc);
}

void __init_debug() {
    set_cursor(debug_buffer);
    plc::shared_store(buffer_state, BUFFER_FREE);
    if (!plc::retain_restore()) LogMessage(1, kRetainInvalid, sizeof(kRetainInvalid));
    plc::retain_writer_start();  // the scans' saves go to the writer from now on
}

// The scan's walk is __for_each_variable_do with DebugIterator or RetainIterator, inlined: no call
// per entry, and the sample's cursor stays in a register until the walk is done.
void __publish_debug() {
    plc::retain_save_begin();
    auto retain_only = [](const dbgvar_desc* desc) { retain_entry(desc); };
    if (TryEnterDebugSection() == 0) {
        plc::for_each_variable(retain_only);
    } else if (AtomicCompareExchange(&buffer_state, BUFFER_FREE, BUFFER_BUSY) != BUFFER_FREE) {
        plc::for_each_variable(retain_only);  // the host still holds the previous sample
        LeaveDebugSection();
    } else {
        uint8_t* at = debug_buffer;
        plc::for_each_variable([&at](const dbgvar_desc* desc) { at = fill_entry(desc, at); });
        set_cursor(at);
        InitiateDebugTransfer();
        LeaveDebugSection();
    }
    plc::retain_save_complete();
}

void __cleanup_debug() {
    set_cursor(debug_buffer);
    InitiateDebugTransfer();    // a host still waiting gets an empty sample
    plc::retain_writer_stop();  // the final scan's save is on the medium when it returns
    CleanupRetain();
}

void __retrieve_debug() {}

int32_t GetDebugData(uint32_t* tick_out, uint32_t* size_out, void** buffer_out) {
    int32_t result = WaitDebugData(tick_out);
    if (result != 0) return result;
    *size_out = static_cast<uint32_t>(cursor() - debug_buffer);
    *buffer_out = debug_buffer;
    return 0;
}

int32_t FreeDebugData() {
    return AtomicCompareExchange(&buffer_state, BUFFER_BUSY, BUFFER_FREE);
}

}  // extern "C"
