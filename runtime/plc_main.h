// The PLC runtime: lifecycle and scan cycle, cross-thread sections and atomics, tick alignment,
// log rings and the retain store.
//
// Threads:
//   - the starting and stopping thread (host): startPLC with every initialisation hook, stopPLC
//     with every cleanup hook, while no PLC thread runs;
//   - the PLC thread (created by startPLC): one scan per timer wake-up; it never waits for a host
//     thread, it only tries the sections;
//   - host threads meeting the PLC thread through the sections below (debugger, Python worker,
//     log readers and writers, the source of alignment events).
//
// Every name declared extern "C" here is exported by the module under that name. The scalars that
// other threads read while the PLC thread writes them (__tick, PLC_shutdown, __CURRENT_TIME, the
// handles, __DEBUG) are plain C types in the module's interface; the module itself reads and writes
// them whole (runtime/shared_memory.h), and a host should do the same (std::atomic_ref).
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "runtime/iec_types.h"

extern "C" {

// ---- Lifecycle and scan ---------------------------------------------------------------------

// 0: started; 1: failed (already running, or a creation or initialisation failed; what was created
// is released again). The two arguments reach __init_py_ext unchanged.
PLC_EXPORT int32_t startPLC(int32_t argc, char** argv);
// Tears the timer down, waits for the final scan, cleans up. Non-zero when the PLC thread's handle
// was released; 0, releasing nothing, when the runtime is not running.
PLC_EXPORT int32_t stopPLC();

PLC_EXPORT int32_t __init(int32_t argc, char** argv);
PLC_EXPORT void __run();
PLC_EXPORT void __cleanup();
PLC_EXPORT uint32_t PlcLoop(void* parameter);
PLC_EXPORT void PLC_timer_notify();
PLC_EXPORT void PLC_GetTime(plc::timespec* now);
PLC_EXPORT void PLC_SetTimer(uint64_t delay_ns, uint64_t period_ns);
PLC_EXPORT int32_t ForceSaveRetainReq();

PLC_EXPORT extern uint32_t __tick;               // number of the current scan
PLC_EXPORT extern plc::timespec __CURRENT_TIME;  // wall-clock time at the start of the scan
PLC_EXPORT extern int32_t PLC_shutdown;          // 1 from the final scan on
PLC_EXPORT extern plat_timer_t PLC_timer;
PLC_EXPORT extern plat_thread_t PLC_thread;

// Generated with the application (Config0).
PLC_EXPORT extern uint64_t common_ticktime__;      // base tick, ns
PLC_EXPORT extern uint32_t greatest_tick_count__;  // modulus of __tick; 0: none

// ---- Cross-thread sections and atomics ------------------------------------------------------

PLC_EXPORT int32_t TryEnterDebugSection();
PLC_EXPORT void LeaveDebugSection();
PLC_EXPORT int32_t WaitDebugData(uint32_t* tick_out);
PLC_EXPORT void InitiateDebugTransfer();
PLC_EXPORT int32_t suspendDebug(int32_t switch_off);
PLC_EXPORT void resumeDebug();
PLC_EXPORT int32_t TryLockPython();
PLC_EXPORT void LockPython();
PLC_EXPORT void UnLockPython();
PLC_EXPORT int32_t WaitPythonCommands();
PLC_EXPORT void UnBlockPythonCommands();
PLC_EXPORT int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired);
PLC_EXPORT int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired);

PLC_EXPORT extern uint8_t __DEBUG;
PLC_EXPORT extern plat_sem_t debug_sem;
PLC_EXPORT extern plat_sem_t debug_wait_sem;
PLC_EXPORT extern plat_sem_t python_sem;
PLC_EXPORT extern plat_sem_t python_wait_sem;
PLC_EXPORT extern plat_critical_section_t Atomic64CS;

// ---- Tick alignment (runtime/align.cpp) -----------------------------------------------------

// Once per external event, from one thread at a time: negative marks a calibration event, 0 or
// more an alignment event at that position of the tick, in percent.
PLC_EXPORT void align_tick(int32_t phase_percent);

}  // extern "C"

namespace plc {

// The base tick that a start makes of a common_ticktime__ of 0, ns.
constexpr uint64_t kZeroTicktimeReplacement = 1000000;

// The tick alignment's module-private state, read and replaced whole by tests, on the thread that
// calls align_tick and never during a call.
struct align_state {
    int32_t calibration_count;  // -1 not calibrated; n >= 0 calibrating (events after the first);
                                // -2 calibrated
    timespec cal_begin;         // clock at the first calibration event
    int64_t Tsync;              // measured mean period of the event, ns
    int32_t Nticks;             // whole base ticks in Tsync
    int64_t FreqCorr;           // frequency correction, ns
    uint32_t last_tick;         // __tick at the last alignment in the short-event mode
};
align_state get_align_state();
void set_align_state(const align_state& state);

}  // namespace plc

extern "C" {

// ---- Log rings (runtime/log.cpp) ------------------------------------------------------------

constexpr uint32_t LOG_LEVEL_COUNT = 4;     // levels 0 to 3, one ring and one cursor each
constexpr uint32_t LOG_RING_BYTES = 16384;  // a ring position is reduced with LOG_RING_BYTES - 1
constexpr uint32_t LOG_HEADER_BYTES = 20;
// The largest message stored: a record with its header is at most one byte less than the ring.
constexpr uint32_t LOG_MESSAGE_MAX = LOG_RING_BYTES - LOG_HEADER_BYTES - 1;

// Follows every message in its ring, without padding; fields in the processor's byte order.
struct log_header {
    uint32_t msg_number;  // the level's count when the space was claimed
    uint32_t msg_size;    // bytes of the message before this header
    uint32_t tick;        // __tick at the call
    plc::timespec wall_time;
};
static_assert(sizeof(log_header) == LOG_HEADER_BYTES);

// 1 stored; 0 refused (too big, or a level without a ring).
PLC_EXPORT int32_t LogMessage(uint8_t level, const char* message, uint32_t size);
PLC_EXPORT uint32_t GetLogCount(uint8_t level);
// The message's full size when found (even if fewer bytes were copied), 0 when not found. The
// stamps are written only when the message is found (a found message of size 0 returns 0 too).
PLC_EXPORT uint32_t GetLogMessage(uint8_t level, uint32_t wanted, char* buffer, uint32_t capacity,
                                  uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);
PLC_EXPORT void ResetLogCount();

}  // extern "C"

namespace plc {

// The log rings' storage, module-private; zero at load. A cursor's low half is the ring position
// of the next record, its high half the level's count; it changes only through
// AtomicCompareExchange64 and ResetLogCount. A ring is accessed only in whole 64-bit atomic words.
extern int64_t LogCursor[LOG_LEVEL_COUNT];
extern uint64_t LogBuff[LOG_LEVEL_COUNT][LOG_RING_BYTES / 8];

}  // namespace plc

extern "C" {

// ---- Retain store (runtime/retain.cpp) ------------------------------------------------------

struct retain_info_t {
    uint32_t data_size;    // bytes of retained data; 0: nothing is retained
    uint32_t id_size;      // identity bytes
    uint8_t* id_bytes;     // parsed from PLC_ID; allocated at every start, released at stop
    uint32_t data_offset;  // file offset of the first retained byte: id_size + 8
    uint32_t header_crc;   // CRC-32 of the header as written to the file
};

PLC_EXPORT uint32_t GenerateCRC32Sum(const void* bytes, uint32_t length, uint32_t previous);
PLC_EXPORT int32_t CheckFileCRC(std::FILE* stream);
PLC_EXPORT int32_t CheckFilehash();
PLC_EXPORT void InitRetain();
PLC_EXPORT int32_t CheckRetainFile(const char* name);
PLC_EXPORT int32_t CheckRetainBuffer();
PLC_EXPORT int32_t RetainSaveNeeded();
PLC_EXPORT void InValidateRetainBuffer();
PLC_EXPORT void Retain(uint32_t offset, uint32_t count, const void* bytes);
PLC_EXPORT void ValidateRetainBuffer();
PLC_EXPORT void Remind(uint32_t offset, uint32_t count, void* bytes);
PLC_EXPORT void CleanupRetain();

PLC_EXPORT extern char* PLC_ID;  // program identity, hexadecimal; set by the host before start
PLC_EXPORT extern retain_info_t retain_info;
PLC_EXPORT extern std::FILE* retain_buffer;
PLC_EXPORT extern uint32_t retain_crc;
PLC_EXPORT extern const char rb_file[];       // "retain_buffer_file"
PLC_EXPORT extern const char rb_file_bckp[];  // "retain_buffer_file.bak"

// ---- Hooks the scan calls, provided by the other subsystems ---------------------------------

PLC_EXPORT void config_init__();                              // application/
PLC_EXPORT void config_run__(uint32_t tick);                  // application/
PLC_EXPORT void __init_debug();                               // debugger/
PLC_EXPORT void __publish_debug();                            // debugger/
PLC_EXPORT void __cleanup_debug();                            // debugger/
PLC_EXPORT int32_t __init_py_ext(int32_t argc, char** argv);  // python/
PLC_EXPORT void __retrieve_py_ext();                          // python/
PLC_EXPORT void __publish_py_ext();                           // python/
PLC_EXPORT void __cleanup_py_ext();                           // python/

}  // extern "C"

namespace plc {

// __tick and __CURRENT_TIME of one and the same scan, read on any thread without making the PLC
// thread wait (a sequence count around the PLC thread's two writes).
void read_scan_stamp(uint32_t* tick, timespec* time);

// Allocates the retain store's identity bytes (std::malloc). Tests replace it to make the
// allocation fail; CleanupRetain releases with std::free.
extern void* (*retain_identity_allocate)(size_t size);

}  // namespace plc
