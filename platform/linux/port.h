// Internals shared by the files of the Linux port (what it shares with the simulated port is in
// platform/posix/).
#pragma once

#include <atomic>
#include <cstdint>

namespace plat::port {

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

// Futex on a 32-bit atomic word. wait returns when the word no longer holds `expected`, on a
// wake-up, on a signal, or (with a deadline) when CLOCK_MONOTONIC reaches `deadline_ns`; callers
// re-check their condition in every case.
void futex_wait(std::atomic<uint32_t>* word, uint32_t expected);
void futex_wait_until(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns);
void futex_wake_all(std::atomic<uint32_t>* word);
void futex_wake_one(std::atomic<uint32_t>* word);

// Timer slack applied to threads started by thread_create while a time_begin_period request is
// active; 0 when none is.
int64_t requested_timer_slack_ns();

}  // namespace plat::port
