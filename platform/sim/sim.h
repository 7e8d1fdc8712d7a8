// Control of the simulated platform, for tests.
//
// The simulated port implements platform.h with virtual clocks: the monotonic clock that times the
// timer and the wall clock both stand still until the test advances them, and a timer expires only
// when advance_ns() moves the virtual time past its due time. Semaphores and threads are real (a
// thread blocked in a wait really blocks), so the runtime's own threads run as they do in the
// module, while every timing decision is exact and repeatable. Failures of creation, arming and
// file flushes are injected by the test, with the error code that last_error() then reports.
//
// All state of the simulation is guarded by one lock; every function here may be called from any
// thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

// Back to the initial state: virtual time 0, wall clock at kInitialWallSeconds, no injected
// failures, no recorded arms or file flushes. Objects that are still open stay open.
void reset();
constexpr int32_t kInitialWallSeconds = 1700000000;

// ---- Time -----------------------------------------------------------------------------------
int64_t now_ns();          // virtual monotonic time
void advance_ns(int64_t);  // moves both clocks and fires the timer expiries that fall due
// Sets the wall clock (it may go backward); the monotonic clock is not touched.
void set_wall_clock(int32_t seconds, int32_t milliseconds);
// The next wall-clock readings return these values, in order; then the clock is read again.
void queue_wall_readings(std::vector<std::pair<int32_t, int32_t>> seconds_and_milliseconds);

// ---- Timer ----------------------------------------------------------------------------------
struct TimerArm {
    int64_t first_expiry_100ns;  // as passed to timer_set
    int32_t period_ms;
    int64_t first_due_ns;  // virtual time of the first expiry
};
std::vector<TimerArm> timer_arms();  // successful arms since reset()
// Blocks until a thread waits on an open timer that has no pending expiry (the PLC thread has
// finished its scan and waits for the next tick). False after 10 s without that.
bool wait_until_timer_idle();
// Advances the virtual time to the next due expiry of the open timer, then waits until the
// waiting thread has run its scan and waits again. False when no timer is armed or on time-out.
bool step_tick();
// The virtual time of the next expiry of the armed open timer; -1 when none is armed.
int64_t next_expiry_ns();
// While held, a thread waiting on a timer does not take an expiry that has fallen due: it stays
// pending, as one that the waiting thread has not yet reached, so that whatever the test does
// meanwhile (an alignment at the same instant) comes first. Released by hold_timer_waits(false)
// and by reset().
void hold_timer_waits(bool held);

// ---- Injected failures ----------------------------------------------------------------------
void fail_sem_create(int nth_from_now, int32_t error);         // 1: the next creation fails
void fail_timer_create(int32_t error);                         // the next creation fails
void fail_timer_set(int32_t error);                            // every arm fails, until reset()
void fail_thread_create(int32_t error, int nth_from_now = 1);  // 1: the next creation fails
void fail_file_sync(int32_t error);  // every file_sync fails, until reset()
// While held, every file_sync blocks (a disk that takes its time); releasing lets them return.
// reset() releases too.
void hold_file_syncs(bool held);

// ---- What is open ---------------------------------------------------------------------------
int open_semaphores();
int open_timers();
int period_requests();  // time_begin_period calls not yet balanced by time_end_period
int running_threads();  // threads started by thread_create whose function has not returned

// ---- Files ----------------------------------------------------------------------------------
int file_syncs();  // file_sync calls since reset(), failed ones included
// Blocks until a thread is blocked in a held file_sync. False after 10 s without that.
bool wait_until_file_sync_held();

}  // namespace sim
