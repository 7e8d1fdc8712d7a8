// The platform layer: everything the runtime needs from the operating system, and nothing more.
//
// The runtime is written against the Windows kernel objects of its first target (semaphores with a
// maximum count of 1, one auto-reset waitable timer, one thread, a critical section and an
// interlocked compare-exchange). Each port in a folder beside this header provides them with the
// behaviour stated here:
//
//   linux/    the real port, built into the module on Linux;
//   windows/  the real port of the 32-bit Windows module (cross-built with mingw-w64);
//   sim/      a simulated port for tests: virtual clocks, timer expiries driven by the test,
//             failures that the test injects (see sim/sim.h); Linux only;
//   virtual/  the virtual-time port of every module's virtual flavour: a scan runs when the host
//             asks for it, on a clock that the scans alone move (see virtual/virtual_time.h);
//             Linux only;
//   posix/    not a port: what linux/, sim/ and virtual/ share (the last error, the critical
//             section and the compare-exchanges, file replacement, the handles with generations,
//             the types).
//
// The port is chosen at link time; on Linux the runtime's objects are the same for every port.
// Nothing outside platform/ includes an operating-system header or tests the operating system.
//
// A port's types header defines the handle types of the runtime's exported variables and the
// PLC_EXPORT mark of exported names: posix/types.h for the POSIX ports (the same types for all),
// windows/types.h for windows/, which leaves <windows.h> to the port's own files. README.md beside
// this header says what a port provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include "platform/windows/types.h"
#else
#include "platform/posix/types.h"
#endif

namespace plat {

// Error code of the last platform call on this thread that failed (GetLastError on Windows, an
// errno value on Linux). Calls that succeed leave it as it was.
int32_t last_error();

// ---- Semaphores -----------------------------------------------------------------------------
// Count 0 or 1, maximum 1. Any thread may release. A release while the count is already 1 is lost
// and reported as a failure. After close every operation on the handle fails at once, and a thread
// blocked in sem_wait on it wakes and fails.

plat_sem_t sem_create(uint32_t initial_count);  // initial_count 0 or 1; 0 on failure
bool sem_try(plat_sem_t sem);                   // true: taken (count 1 -> 0); never waits
bool sem_wait(plat_sem_t sem);  // true: taken; false: the handle is or became invalid
// The same, waiting at most `milliseconds`: false also when the time ran out first (last error
// ETIMEDOUT on Linux, WAIT_TIMEOUT on Windows).
bool sem_wait_for(plat_sem_t sem, uint32_t milliseconds);
bool sem_release(plat_sem_t sem);  // true: count 0 -> 1
bool sem_close(plat_sem_t sem);

// ---- Periodic timer -------------------------------------------------------------------------
// An auto-reset timer on a monotonic clock (setting the wall clock does not move it). Armed with a
// first expiry relative to now, in 100-ns units (0 or less: at once), and a period in whole
// milliseconds (0: a single expiry). Expiries follow the schedule first + k * period exactly, so
// the timer does not drift. Expiries that nobody waited for collapse into one pending expiry;
// arming again replaces the schedule and discards a pending expiry. Any thread may arm or close
// the timer; one thread at a time waits on it. Closing it makes a pending wait fail at once.

plat_timer_t timer_create();                                                        // 0 on failure
bool timer_set(plat_timer_t timer, int64_t first_expiry_100ns, int32_t period_ms);  // false: bad
                                                                                    // handle/period
bool timer_wait(plat_timer_t timer);  // true: expired; false: the handle is or became invalid
bool timer_close(plat_timer_t timer);

// ---- Thread ---------------------------------------------------------------------------------
// A thread starts at once with the default stack size and priority.

typedef uint32_t (*thread_fn)(void* arg);
bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg);
bool thread_join(plat_thread_t thread);   // waits until the thread has ended
bool thread_close(plat_thread_t thread);  // releases the handle; true on success

// ---- Time -----------------------------------------------------------------------------------

// The monotonic clock that times the periodic timer, in nanoseconds from an arbitrary origin
// (CLOCK_MONOTONIC; QueryPerformanceCounter on Windows; the virtual clock of the simulation and of
// the virtual-time port).
int64_t monotonic_ns();

// Wall clock (settable, not monotonic): whole seconds since 1970-01-01 00:00:00 UTC, in 32 bits,
// and the milliseconds within the second.
void wall_clock(int32_t* seconds_out, int32_t* milliseconds_out);

// A request that timed waits in this process be accurate to `resolution_ms` (timeBeginPeriod).
// Requests are counted; each begin is balanced by an end.
void time_begin_period(uint32_t resolution_ms);
void time_end_period(uint32_t resolution_ms);

// ---- Files ----------------------------------------------------------------------------------

// Writes the data of an open file that the system still holds in memory to stable storage, so
// that it survives a power loss (FlushFileBuffers; fdatasync on Linux). The stream's own buffer
// must have been flushed before. False when the system reports an error; the data may then not
// be on the medium.
bool file_sync(std::FILE* file);

// Gives the file `from` the name `to`, replacing a file that has that name (rename on POSIX;
// the C runtime's rename on Windows refuses to replace, so MoveFileExA there). False on failure.
bool file_replace(const char* from, const char* to);

// Opening a file that must be a regular file of its own: one the stream may read or empty and
// write without reaching anything else. kRead opens an existing file ("rb"); kReplace opens it,
// or creates it when there is none, and empties it ("wb+").
enum class FileMode { kRead, kReplace };

// What file_open_own found at the name when it gives no stream (kOpened when it gives one).
enum class FileOpen {
    kOpened,
    kMissing,       // kRead: no file of that name
    kFailed,        // the system refused (last_error() says why)
    kSymbolicLink,  // a symbolic link, dangling or not (on Windows any reparse point)
    kOtherNames,    // a regular file that has another name too (a hard link), or was swapped
    kDirectory,
    kFifo,
    kDevice,
    kSocket,
};

// Opens `name` only when it is a regular file with this one name, never through a symbolic link
// or a reparse point, never blocking (a FIFO is refused, not opened for good), and empties it only
// once these checks have passed: a refused name is left as it is, and nothing it points to is
// touched. Null when it does not open; *outcome says what stands at the name.
std::FILE* file_open_own(const char* name, FileMode mode, FileOpen* outcome);

// The system's error code of the calling thread's last failed stream operation (fwrite, fflush,
// fclose): errno on Linux, the system error that the C runtime keeps in _doserrno on Windows.
int32_t stream_error();

// The system's text for an error code of last_error() or stream_error(), always terminated,
// truncated to `capacity`.
void error_text(int32_t code, char* text, size_t capacity);

// The absolute form of a name relative to the current directory, always terminated, truncated to
// `capacity`.
void absolute_path(const char* name, char* path, size_t capacity);

// ---- Mutual exclusion and atomics -----------------------------------------------------------

void cs_init(plat_critical_section_t* cs);
void cs_enter(plat_critical_section_t* cs);
void cs_leave(plat_critical_section_t* cs);
void cs_delete(plat_critical_section_t* cs);

// One indivisible step with a full memory barrier: if *target equals expected, store desired.
// Returns the value *target held before. (InterlockedCompareExchange takes the two values in the
// other order.)
int32_t compare_exchange32(int32_t* target, int32_t expected, int32_t desired);

// The same on 64 bits, indivisible at least with respect to every other call of this function.
// `cs` is the critical section that serialises these calls on a machine without a 64-bit
// compare-exchange instruction; a port whose machine has one (Linux: x86-64, and i686's
// cmpxchg8b) uses the instruction and leaves `cs` alone, so that no caller ever waits for another.
int64_t compare_exchange64(int64_t* target, int64_t expected, int64_t desired,
                           plat_critical_section_t* cs);

}  // namespace plat

// Run by the port's loader hook when the module is loaded and unloaded (DllMain on Windows, ELF
// constructor and destructor on Linux). Defined by the runtime.
void quenbar_dll_init();
void quenbar_dll_destroy();
