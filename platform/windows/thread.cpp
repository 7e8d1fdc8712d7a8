// Threads (CreateThread / WaitForSingleObject on the thread / CloseHandle).
//
// Where this differs from the Windows calls: the start routine of the platform interface is a
// plain C++ function, so the thread starts in a WINAPI trampoline, which takes the routine and its
// argument from a fixed table of this port (starting a thread allocates nothing beyond what
// CreateThread does itself). The handle is the thread's own: a host may raise `PLC_thread`'s
// priority with SetThreadPriority.
#include <atomic>

#include "platform/platform.h"
#include "platform/windows/port.h"

namespace {

constexpr int kStarts = 16;

struct Start {
    std::atomic<bool> used{false};  // from thread_create until the new thread has read fn and arg
    plat::thread_fn fn = nullptr;
    void* arg = nullptr;
};

Start starts[kStarts];

DWORD WINAPI trampoline(LPVOID raw) {
    Start* start = static_cast<Start*>(raw);
    plat::thread_fn fn = start->fn;
    void* arg = start->arg;
    start->used.store(false, std::memory_order_release);
    return fn(arg);
}

}  // namespace

namespace plat {

bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg) {
    for (Start& start : starts) {
        bool unused = false;
        if (!start.used.compare_exchange_strong(unused, true, std::memory_order_acquire)) continue;
        start.fn = fn;
        start.arg = arg;
        HANDLE thread = CreateThread(nullptr, 0, trampoline, &start, 0, nullptr);
        if (thread == nullptr) {
            DWORD error = GetLastError();
            start.used.store(false, std::memory_order_release);
            port::fail_with(error);
            return false;
        }
        *thread_out = thread;
        return true;
    }
    port::fail_with(ERROR_TOO_MANY_TCBS);
    return false;
}

bool thread_join(plat_thread_t thread) {
    return WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
}

bool thread_close(plat_thread_t thread) {
    return CloseHandle(thread) != 0;
}

}  // namespace plat
