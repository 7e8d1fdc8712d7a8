/*
 * Locks the process's memory with mlockall in one of two ways, chosen by whether the process may
 * lock without limit. The step before the start either locks at once or marks the lock as
 * deferred; the step after it does a deferred lock and then reads back what the kernel counts as
 * locked. Both work on the same MemoryLock, so the second must be given the first one's result.
 */
#include "host/realtime.h"

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace host {

namespace {

// A line "Name:  value ..." of /proc/self/status: the value as a number (kB fields in kB, the
// capability sets in hexadecimal), or 0.
uint64_t status_field(const std::string& name, int base = 10) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon is compared too, so a longer field name that begins alike does not match.
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtoull(line.c_str() + name.size() + 1, nullptr, base);
    }
    return 0;
}

bool may_lock_without_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
    // The shift binds tighter than the &, so this tests the single bit numbered CAP_IPC_LOCK.
    return (status_field("CapEff", 16) >> CAP_IPC_LOCK & 1) != 0;
}

std::string failure(int error) {
    std::string reason = std::string("mlockall: ") + std::strerror(error);
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        reason += "; RLIMIT_MEMLOCK is " + std::to_string(limit.rlim_cur / 1024) +
                  " kB, the process maps " + std::to_string(status_field("VmSize")) + " kB";
    }
    return reason;
}

}  // namespace

const char* scope_name(MemoryLock::Scope scope) {
    switch (scope) {
        case MemoryLock::current:
            return "current";
        case MemoryLock::all:
            return "all";
        default:
            return "none";
    }
}

uint64_t locked_kilobytes() {
    return status_field("VmLck");
}

MemoryLock lock_before_start() {
    MemoryLock lock;
    if (!may_lock_without_limit()) {
        lock.deferred = true;
        return lock;
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
        lock.scope = MemoryLock::all;
    } else {
        lock.reason = failure(errno);
    }
    return lock;
}

void lock_after_start(MemoryLock& lock) {
    if (lock.deferred) {
        lock.deferred = false;
        if (mlockall(MCL_CURRENT) == 0) {
            lock.scope = MemoryLock::current;
        } else {
            lock.reason = failure(errno);
        }
    }
    lock.locked_kb = locked_kilobytes();
    // A return of 0 is not taken as proof: the scope stays only when the kernel's own figure
    // confirms it.
    if (lock.scope != MemoryLock::none && lock.locked_kb == 0) {
        lock.scope = MemoryLock::none;  // a sanitizer's mlockall, for one, succeeds doing nothing
        lock.reason = "mlockall succeeded but locked nothing: VmLck is 0 kB";
    }
}

}  // namespace host
