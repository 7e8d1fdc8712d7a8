// Simulated threads: real POSIX threads, counted, with injectable creation failures.
#include <cerrno>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace {

// Runs each function on a real POSIX thread through a trampoline that keeps World::running_threads
// in step, and lets a test make a chosen creation fail.
struct Start {
    plat::thread_fn fn;
    void* arg;
};

void* trampoline(void* raw) {
    // The trampoline owns the heap block: it copies the contents and frees it before the call,
    // however long the function runs.
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.fn(start.arg);
    sim::internal::World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    --w.running_threads;
    w.changed.notify_all();
    return nullptr;
}

}  // namespace

namespace plat {

bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg) {
    sim::internal::World& w = sim::internal::world();
    {
        std::lock_guard<std::mutex> lock(w.lock);
        // With a countdown of 2, the first call lowers it to 1 and proceeds, the second reaches 0
        // and fails, and 0 then disables the injection.
        if (w.thread_create_countdown > 0 && --w.thread_create_countdown == 0) {
            posix::set_last_error(w.thread_create_error);
            return false;
        }
        // Counted before the thread exists, because it may finish and decrement before
        // pthread_create returns.
        ++w.running_threads;
    }
    int error = pthread_create(thread_out, nullptr, trampoline, new Start{fn, arg});
    if (error != 0) {
        std::lock_guard<std::mutex> lock(w.lock);
        --w.running_threads;
        posix::set_last_error(error);
        return false;
    }
    return true;
}

bool thread_join(plat_thread_t thread) {
    int error = pthread_join(thread, nullptr);
    if (error != 0) posix::set_last_error(error);
    return error == 0;
}

bool thread_close(plat_thread_t) {
    return true;
}

}  // namespace plat
