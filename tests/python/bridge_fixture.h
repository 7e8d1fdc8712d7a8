// What the bridge's tests share: a Python worker on a thread of its own, and a fixture that starts
// the runtime on the simulated platform (no scan runs unless a test advances the clock) and lets
// the test thread play the PLC thread, one scan at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim.h"
#include "python/internal.h"
#include "python/py_ext.h"
#include "runtime/plc_main.h"
#include "variables/shared_memory.h"

namespace bridge_test {

using namespace std::chrono_literals;

inline IEC_STRING make_string(const std::string& text) {
    IEC_STRING value{};
    value.len = static_cast<uint8_t>(text.size());
    std::memcpy(value.body, text.data(), text.size());
    return value;
}

// The characters of a STRING value (its length byte taken as it is, up to the capacity).
inline std::string text_of(const IEC_STRING& value) {
    return std::string(value.body, value.len < kIecStringCapacity ? value.len : kIecStringCapacity);
}

inline std::string text_of(const value_cell<IEC_STRING>& cell) {
    return text_of(plc::shared_load(cell.value));
}

inline void set_text(value_cell<IEC_STRING>& cell, const std::string& text) {
    plc::shared_store(cell.value, make_string(text));
}

template <class T>
void set(value_cell<T>& cell, T value) {
    plc::shared_store(cell.value, value);
}

template <class T>
T get(const value_cell<T>& cell) {
    return plc::shared_load(cell.value);
}

template <class T>
void force(value_cell<T>& cell, T value) {
    plc::shared_store(cell.value, value);
    plc::shared_or(cell.flags, FLAG_FORCED);
}

// Polls a cell that another thread changes; false after 10 s.
template <class T>
bool wait_for(const value_cell<T>& cell, T value) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (get(cell) != value) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Waits until the worker has stored the instance's reply; false after 10 s. The lock, taken once,
// orders the worker's writes before the test's reads.
inline bool replied(const PYTHON_EVAL& fb) {
    if (!wait_for(fb.PHASE, EVAL_REPLIED)) return false;
    LockPython();
    UnLockPython();
    return true;
}

// A Python worker: PythonIterator in a loop, on a thread of its own, until it returns null. Each
// request is answered by the responder (nullopt: a null reply), at once or, while held, only when
// the test releases it.
class Worker {
  public:
    struct Request {
        std::string text;  // up to the terminator
        void* id;
    };
    using Responder = std::function<std::optional<std::string>(const std::string& request)>;

    explicit Worker(Responder responder = echo)
        : responder_(std::move(responder)), thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_ = false;
            changed_.notify_all();
        }
        thread_.join();  // the bridge must have been closed (stopPLC) before
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    static std::optional<std::string> echo(const std::string& request) { return "re:" + request; }

    // From now on, each request waits for one release() before it is answered.
    void hold() {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = true;
        released_ = requests_.size();
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        ++released_;
        changed_.notify_all();
    }

    std::vector<Request> requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    // False when fewer than `count` requests arrived within 10 s.
    bool wait_requests(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return requests_.size() >= count; });
    }
    // Whether a request arrives within a short while (for requests that must not come).
    bool request_arrives(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 50ms, [&] { return requests_.size() >= count; });
    }
    // PythonIterator returned null.
    bool wait_finished() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return finished_; });
    }
    bool finished() {
        std::lock_guard<std::mutex> guard(lock_);
        return finished_;
    }

  private:
    void loop() {
        std::optional<std::string> reply;
        for (;;) {
            void* id = nullptr;
            const char* request = PythonIterator(reply ? reply->c_str() : nullptr, &id);
            std::unique_lock<std::mutex> guard(lock_);
            if (request == nullptr) {
                finished_ = true;
                changed_.notify_all();
                return;
            }
            requests_.push_back({request, id});
            changed_.notify_all();
            size_t index = requests_.size();
            changed_.wait(guard, [&] { return !held_ || released_ >= index; });
            std::string text = requests_.back().text;
            guard.unlock();
            reply = responder_(text);
        }
    }

    Responder responder_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    bool held_ = false;
    size_t released_ = 0;
    bool finished_ = false;
    std::thread thread_;  // last: starts once everything above is ready
};

// The runtime started on the simulated platform; the test thread is the PLC thread.
class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::reset();
        ASSERT_EQ(startPLC(0, nullptr), 0);
        ASSERT_TRUE(sim::wait_until_timer_idle());
    }
    void TearDown() override {
        stopPLC();
        worker_.reset();
        sim::reset();
    }

    Worker& start_worker(Worker::Responder responder = Worker::echo) {
        worker_.emplace(std::move(responder));
        return *worker_;
    }

    // One scan's part of the bridge around `program`, as the scan cycle runs it, in a scan that
    // holds the bridge lock. The worker holds the lock for a moment in each of its calls; a scan
    // that found it taken would have run without the bridge, so the test waits that moment out.
    template <class F>
    static void scan(F program) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            __retrieve_py_ext();
            if ((plc::python_bridge_state() & BRIDGE_PLC_OWNS_LOCK) != 0) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the bridge lock stayed taken";
                break;
            }
            std::this_thread::yield();
        }
        program();
        __publish_py_ext();
    }

    // A scan in which the worker side holds the bridge lock (the PLC thread's try fails).
    template <class F>
    static void scan_without_lock(F program) {
        LockPython();
        __retrieve_py_ext();
        EXPECT_EQ(plc::python_bridge_state(), 0u);
        program();
        __publish_py_ext();
        EXPECT_EQ(TryLockPython(), 0) << "the scan released a lock it did not hold";
        UnLockPython();
    }

    std::optional<Worker> worker_;
};

}  // namespace bridge_test
