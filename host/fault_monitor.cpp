/*
 * Reports the places in the program that have faulted, each one once per run. The constructor
 * copies the module's places and fixes their reporting order; from then on poll() compares the
 * module's number of faulted places with its own number of reported ones, and fetches the full
 * counts only when they differ. The polling thread and stop() both go through poll(), while
 * stats() asks for fresh counts and leaves the reporting state alone.
 */
#include "host/fault_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>

#include "host/stoppable.h"

namespace host {

namespace {
constexpr auto kPollPeriod = std::chrono::milliseconds(50);
}  // namespace

FaultMonitor::FaultMonitor(const ModuleApi& api, Output& output) : api_(api), output_(output) {
    if (api_.faults.places == nullptr) return;
    uint32_t count = 0;
    const quenbar_fault_place* places = api_.faults.places(&count);
    if (places == nullptr) count = 0;
    places_.assign(places, places + count);
    for (quenbar_fault_place& place : places_) {
        // The sort's strcmp and the std::string built in at() both need a non-null pointer.
        if (place.file == nullptr) place.file = "?";
    }
    order_.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        order_[i] = i;
    // Indices are sorted, not the places, because counts() answers in the module's order. Places
    // b:3, a:9, a:2 give order_ 2, 1, 0.
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        const quenbar_fault_place& p = places_[a];
        const quenbar_fault_place& q = places_[b];
        if (int file = std::strcmp(p.file, q.file); file != 0) return file < 0;
        return std::tie(p.line, p.column) < std::tie(q.line, q.column);
    });
    reported_.assign(count, false);
}

FaultMonitor::~FaultMonitor() {
    stop();
}

void FaultMonitor::start() {
    if (places_.empty()) return;
    thread_ = std::jthread([this](std::stop_token stop) {
        while (sleep_for(stop, kPollPeriod))
            poll();
    });
}

void FaultMonitor::stop() {
    // Not joinable when never started or already stopped, so the destructor after an explicit
    // stop() does nothing.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    poll();
}

std::vector<quenbar_fault_count> FaultMonitor::counts() const {
    std::vector<quenbar_fault_count> counts(places_.size());
    if (!counts.empty()) api_.faults.counts(0, static_cast<uint32_t>(counts.size()), counts.data());
    return counts;
}

event::FaultAt FaultMonitor::at(uint32_t place, const quenbar_fault_count& count) const {
    const quenbar_fault_place& p = places_[place];
    return event::FaultAt{.file = p.file,
                          .line = p.line,
                          .column = p.column,
                          .kind = p.kind,
                          .count = count.count,
                          .first_tick = count.first_tick};
}

void FaultMonitor::poll() {
    if (places_.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A look at how many places have faulted is all a poll costs while nothing new faults.
    if (api_.faults.counts(0, 0, nullptr) == faulted_) return;
    std::vector<quenbar_fault_count> now = counts();
    for (uint32_t place : order_) {
        if (now[place].count == 0 || reported_[place]) continue;
        reported_[place] = true;
        // Counted per reported place, so one that faults between the two calls above is included
        // and the next comparison still holds.
        ++faulted_;
        output_.emit(event::Fault{at(place, now[place])});
    }
}

std::optional<event::Stats::Faults> FaultMonitor::stats() const {
    if (api_.faults.places == nullptr) return std::nullopt;
    event::Stats::Faults stats{.places = static_cast<uint32_t>(places_.size()), .faulted = {}};
    // Needs no lock: places_ and order_ do not change after construction.
    std::vector<quenbar_fault_count> now = counts();
    for (uint32_t place : order_) {
        if (now[place].count > 0) stats.faulted.push_back(at(place, now[place]));
    }
    return stats;
}

}  // namespace host
