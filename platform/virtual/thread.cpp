// The PLC thread: a POSIX thread, as on the real port. Joining it also waits, for a bounded time,
// until the module has settled: the final scan's debug sample and Python request are dealt with
// by the host before the stop cleans up, as every earlier scan's were before the next one.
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
    start.fn(start.arg);
    return nullptr;
}

}  // namespace

namespace plat {

bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg) {
    Start* start = new Start{fn, arg};
    int error = pthread_create(thread_out, nullptr, trampoline, start);
    if (error != 0) {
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
    vtime::wait_settled(w, port::monotonic_ns() + kFinalSettleNs);
    return true;
}

bool thread_close(plat_thread_t) {
    return true;
}

}  // namespace plat
