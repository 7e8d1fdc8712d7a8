// The module's threads: POSIX threads, as on the real port. Joining the PLC thread (the one that
// ran the scans) also waits, for a bounded time, until the module has settled: the final scan's
// debug sample and Python request are dealt with by the host before the stop cleans up, as every
// earlier scan's were before the next one. A new thread is awake (port.h) until it first waits or
// ends.
#include <cerrno>

#include "platform/virtual/port.h"

namespace {

constexpr int64_t kFinalSettleNs = 5 * int64_t{1000000000};

struct Start {
    plat::thread_fn fn;
    void* arg;
};

void* trampoline(void* raw) {
    Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    plat::vtime::awake_thread = true;  // counted by thread_create
    start.fn(start.arg);
    plat::vtime::World& w = plat::vtime::world();
    std::lock_guard<std::mutex> lock(w.lock);
    plat::vtime::leave_awake(w);
    return nullptr;
}

}  // namespace

namespace plat {

bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg) {
    Start* start = new Start{fn, arg};
    // A new thread is awake until it first waits: what it does before that comes before the
    // next scan.
    vtime::World& w = vtime::world();
    w.awake.fetch_add(1, std::memory_order_release);
    int error = pthread_create(thread_out, nullptr, trampoline, start);
    if (error != 0) {
        w.awake.fetch_sub(1, std::memory_order_release);
        w.settle.bump();
        delete start;
        posix::set_last_error(error);
        return false;
    }
    return true;
}

bool thread_join(plat_thread_t thread) {
    int error = pthread_join(thread, nullptr);
    if (error != 0) {
        posix::set_last_error(error);
        return false;
    }
    vtime::World& w = vtime::world();
    bool scanned;
    {
        std::lock_guard<std::mutex> lock(w.lock);
        scanned = w.scan_thread_known && pthread_equal(w.scan_thread, thread) != 0;
        if (scanned) w.scan_thread_known = false;
    }
    if (scanned) vtime::wait_settled(w, port::monotonic_ns() + kFinalSettleNs);
    return true;
}

bool thread_close(plat_thread_t) {
    return true;
}

}  // namespace plat
