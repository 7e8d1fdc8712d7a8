// The counters of the run-time faults and the extension through which a host reads them. The
// concurrency contract is at the top of runtime/faults.h.
#include "runtime/faults.h"

#include <atomic>
#include <limits>

#include "runtime/lifecycle.h"
#include "runtime/log.h"
#include "variables/shared_memory.h"

namespace plc {

// No place, for a module without a compiled program (PLC_DEFINE_FAULT_PLACES): the program's
// definition replaces this one at link time.
extern const fault_table fault_places __attribute__((weak)) = {nullptr, nullptr, 0};

namespace {

constexpr uint32_t kFaultLogLevel = 1;

// The places that have faulted in this run; written by the thread that runs the program.
std::atomic<uint32_t> faulted_places{0};

void log_first_fault(const quenbar_fault_place& place) {
    static constexpr char kSuffix[] = " (counted from now on)";
    char text[512];
    size_t size = fault_text(place, text, sizeof text - (sizeof kSuffix - 1));
    for (char c : kSuffix) {
        if (c != '\0') text[size++] = c;
    }
    LogMessage(kFaultLogLevel, text, static_cast<uint32_t>(size));
}

}  // namespace

void record_fault(uint32_t at) {
    const fault_table& table = fault_places;
    if (at >= table.count) return;
    fault_counter& counter = table.counters[at];
    std::atomic_ref<uint64_t> count(counter.count);
    // The only writer: a load and a store, no read-modify-write.
    uint64_t seen = count.load(std::memory_order_relaxed);
    if (seen != 0) {
        if (seen != std::numeric_limits<uint64_t>::max())
            count.store(seen + 1, std::memory_order_relaxed);
        return;
    }
    std::atomic_ref<uint32_t>(counter.first_tick)
        .store(shared_load(__tick), std::memory_order_relaxed);
    count.store(1, std::memory_order_release);  // a reader that sees it sees the tick
    faulted_places.store(faulted_places.load(std::memory_order_relaxed) + 1,
                         std::memory_order_release);
    log_first_fault(table.places[at]);
}

void faults_start() {
    const fault_table& table = fault_places;
    for (uint32_t i = 0; i < table.count; ++i) {
        std::atomic_ref<uint64_t>(table.counters[i].count).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(table.counters[i].first_tick).store(0, std::memory_order_relaxed);
    }
    faulted_places.store(0, std::memory_order_release);
}

}  // namespace plc

extern "C" {

const quenbar_fault_place* quenbar_fault_places(uint32_t* count) {
    const plc::fault_table& table = plc::fault_places;
    if (count != nullptr) *count = table.count;
    return table.places;
}

uint32_t quenbar_faults(uint32_t first, uint32_t count, quenbar_fault_count* out) {
    const plc::fault_table& table = plc::fault_places;
    uint32_t faulted = plc::faulted_places.load(std::memory_order_acquire);
    if (out == nullptr || first >= table.count) return faulted;
    uint32_t end = count < table.count - first ? first + count : table.count;
    for (uint32_t i = first; i < end; ++i) {
        plc::fault_counter& counter = table.counters[i];
        quenbar_fault_count& copy = out[i - first];
        copy.count = std::atomic_ref<uint64_t>(counter.count).load(std::memory_order_acquire);
        copy.first_tick =
            copy.count == 0
                ? 0
                : std::atomic_ref<uint32_t>(counter.first_tick).load(std::memory_order_relaxed);
        copy.reserved = 0;
    }
    return faulted;
}

}  // extern "C"
