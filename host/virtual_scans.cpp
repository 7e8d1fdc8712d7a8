#include "host/virtual_scans.h"

#include <cmath>

namespace host {

namespace {
// How long a settle waits before plc-run looks for a stop and at what came on standard output.
constexpr uint32_t kSettleSliceMs = 20;
constexpr auto kStopLookPeriod = std::chrono::milliseconds(5);
constexpr int64_t kRetainPollNs = 1000000000;
// How long the stop waits for the host's threads to come back to the module before its final scan.
constexpr uint32_t kStopSettleMs = 2000;
}  // namespace

VirtualScans::VirtualScans(Parts parts) : parts_(parts) {}

int64_t VirtualScans::now() const {
    int64_t ns = 0;
    parts_.api.virtual_time.clock(&ns, nullptr);
    return ns;
}

bool VirtualScans::begin() {
    const ModuleApi::VirtualTime& extension = parts_.api.virtual_time;
    extension.waiters(parts_.waiters);
    int64_t start = now();
    if (parts_.seconds) end_ns_ = start + std::llround(*parts_.seconds * 1e9);
    if (parts_.sync != nullptr) next_event_ = start;
    looked_ = std::chrono::steady_clock::now();
    if (!settle()) return false;
    release();
    return true;
}

bool VirtualScans::stop_came(bool now) {
    auto real_now = std::chrono::steady_clock::now();
    if (!now && real_now - looked_ < kStopLookPeriod) return false;
    looked_ = real_now;
    if (std::optional<std::string> reason = parts_.stop_signal.poll()) {
        stop_reason_ = *reason;
        return true;
    }
    return false;
}

bool VirtualScans::settle() {
    while (parts_.api.virtual_time.settle(kSettleSliceMs) == 0) {
        // A thread that prints more than the pipe holds waits for the pipe to be read.
        if (parts_.capture != nullptr) parts_.capture->drain();
        if (stop_came(true)) return false;
    }
    return true;
}

void VirtualScans::prepare_stop() {
    uint32_t waiters = parts_.waiters;
    if (parts_.watcher != nullptr) {
        parts_.watcher->start_for_stop();
        parts_.api.virtual_time.waiters(++waiters);
    }
    // Bounded: a stop must come even when a host thread does not (Python code that runs on).
    // Then the final scan waits for no host thread either.
    if (parts_.api.virtual_time.settle(kStopSettleMs) == 0) parts_.api.virtual_time.waiters(0);
}

void VirtualScans::release() {
    release(true);
}

void VirtualScans::release(bool drain) {
    if (drain && parts_.capture != nullptr) parts_.capture->drain();
    event_sent_ = false;
    if (parts_.captured != nullptr) parts_.captured->release();
    if (parts_.python != nullptr) parts_.python->release();
    if (parts_.log != nullptr) parts_.log->poll(false);
    if (parts_.faults != nullptr) parts_.faults->poll();
    if (parts_.retain != nullptr) {
        int64_t clock = now();
        if (clock - retain_polled_ >= kRetainPollNs) {
            retain_polled_ = clock;
            parts_.retain->poll();
        }
    }
}

bool VirtualScans::run(std::optional<uint64_t> count, const std::function<bool()>& until) {
    const ModuleApi::VirtualTime& extension = parts_.api.virtual_time;
    for (uint64_t done = 0; !count || done < *count;) {
        if (stop_reason_) return false;
        if (parts_.max_scans != 0 && scans_ >= parts_.max_scans) {
            stop_reason_ = "scans";
            return false;
        }
        int64_t now = 0;
        int64_t next = 0;
        extension.clock(&now, &next);
        if (next < 0) {  // not expected: the runtime runs until plc-run stops it
            stop_reason_ = "quit";
            return false;
        }
        if (next_event_ >= 0 && next_event_ < next && (end_ns_ < 0 || next_event_ <= end_ns_)) {
            extension.advance(next_event_);
            parts_.sync->send();
            event_sent_ = true;
            next_event_ += int64_t{parts_.sync_period_ms} * 1000000;
            continue;  // the event may have moved the next scan
        }
        if (end_ns_ >= 0 && next > end_ns_) {
            stop_reason_ = "time";
            return false;
        }
        if (extension.scan(1) != 1) {
            stop_reason_ = "quit";
            return false;
        }
        ++scans_;
        ++done;
        if (parts_.watcher != nullptr) parts_.watcher->take_sample();
        if (!settle()) return false;
        release(event_sent_ || (parts_.python != nullptr && parts_.python->holds()));
        if (stop_came(false)) return false;
        if (until && until()) return true;
    }
    return true;
}

}  // namespace host
