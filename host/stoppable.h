// Sleeping that a stop request cuts short. plc-run's threads are std::jthreads; each one that waits
// on a schedule sleeps through this, so that request_stop() wakes it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace host {

// Sleeps until `deadline` or until a stop is requested; false when the stop came.
inline bool sleep_until(const std::stop_token& stop,
                        std::chrono::steady_clock::time_point deadline) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_until(guard, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

inline bool sleep_for(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
    return sleep_until(stop, std::chrono::steady_clock::now() + duration);
}

// A stop token that is stopped as soon as either of two others is.
class EitherStop {
  public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Request{&source_}), second_(second, Request{&source_}) {}
    std::stop_token token() const { return source_.get_token(); }

  private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Request> first_;
    std::stop_callback<Request> second_;
};

}  // namespace host
