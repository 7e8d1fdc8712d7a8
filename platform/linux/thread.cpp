// Threads (CreateThread / WaitForSingleObject on the thread / CloseHandle).
//
// Where this differs from Windows: the handle is the thread's pthread_t. Joining releases the
// thread's resources, so thread_close only forgets a joined thread; closing a thread that has not
// been joined fails with EBUSY (the runtime always joins first). The start routine and its
// argument travel in a fixed table of this port, so starting a thread allocates nothing beyond
// what pthread_create does itself.
#include <sys/prctl.h>

#include <cerrno>
#include <mutex>

#include "platform/linux/port.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

constexpr int kSlots = 16;

struct Record {
    bool used = false;
    bool started = false;  // pthread_create succeeded: `id` is valid
    bool joined = false;
    pthread_t id{};
    plat::thread_fn fn = nullptr;
    void* arg = nullptr;
};

std::mutex table_lock;
Record records[kSlots];

Record* find(pthread_t id) {
    for (Record& record : records) {
        if (record.used && record.started && pthread_equal(record.id, id)) return &record;
    }
    return nullptr;
}

void* trampoline(void* raw) {
    Record* record = static_cast<Record*>(raw);
    plat::thread_fn fn;
    void* arg;
    {
        std::lock_guard<std::mutex> lock(table_lock);
        fn = record->fn;
        arg = record->arg;
    }
    int64_t slack = plat::port::requested_timer_slack_ns();
    if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
    fn(arg);
    return nullptr;
}

}  // namespace

namespace plat {

bool thread_create(plat_thread_t* thread_out, thread_fn fn, void* arg) {
    std::lock_guard<std::mutex> lock(table_lock);
    for (Record& record : records) {
        if (record.used) continue;
        record = Record{true, false, false, {}, fn, arg};
        int error = pthread_create(&record.id, nullptr, trampoline, &record);
        if (error != 0) {
            record = Record{};
            posix::set_last_error(error);
            return false;
        }
        record.started = true;
        *thread_out = record.id;
        return true;
    }
    posix::set_last_error(EAGAIN);
    return false;
}

bool thread_join(plat_thread_t thread) {
    pthread_t id;
    {
        std::lock_guard<std::mutex> lock(table_lock);
        Record* record = find(thread);
        if (record == nullptr || record->joined) {
            posix::set_last_error(ESRCH);
            return false;
        }
        id = record->id;
    }
    int error = pthread_join(id, nullptr);
    std::lock_guard<std::mutex> lock(table_lock);
    if (error != 0) {
        posix::set_last_error(error);
        return false;
    }
    if (Record* record = find(thread)) record->joined = true;
    return true;
}

bool thread_close(plat_thread_t thread) {
    std::lock_guard<std::mutex> lock(table_lock);
    Record* record = find(thread);
    if (record == nullptr) {
        posix::set_last_error(ESRCH);
        return false;
    }
    if (!record->joined) {
        posix::set_last_error(EBUSY);
        return false;
    }
    *record = Record{};
    return true;
}

}  // namespace plat
