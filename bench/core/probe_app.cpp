/*
 * Implements the configuration entry points that the runtime calls, with a scan that records its
 * start time and increments one counter cell. The scan writes the timestamp before it publishes
 * the new count with release order, and scans() reads the count with acquire order, so a reader on
 * another thread sees the timestamps of the scans it counts.
 */
#include "bench/core/probe_app.h"

#include <time.h>

#include <atomic>

#include "bench/clock.h"
#include "debugger/plc_debugger.h"
#include "runtime/plc_main.h"
#include "variables/plc_variables.h"

// PROBE: COUNT := COUNT + 1 every scan.
struct PROBE {
    value_cell<IEC_UDINT> COUNT;
};

namespace {
PROBE RES0__PROBE0;
int64_t starts[probe::kMaxScans];
std::atomic<uint32_t> scan_count{0};
std::atomic<int64_t> final_scan{0};
}  // namespace

namespace plc {
constexpr dbgvar_desc dbgvardsc[] = {{&RES0__PROBE0.COUNT, kBaseUDINT}};
const uint32_t dbgvardsc_count = 1;
}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)

extern "C" {

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__() {
    plc::cell_init(RES0__PROBE0.COUNT, IEC_UDINT{0}, 0);
}

void config_run__(uint32_t) {
    int64_t start = probe::monotonic_ns();
    uint32_t index = scan_count.load(std::memory_order_relaxed);
    // Scans past the array's end are still counted but not timestamped, so an index must stay
    // below both scans() and kMaxScans.
    if (index < probe::kMaxScans) starts[index] = start;
    scan_count.store(index + 1, std::memory_order_release);
    plc::cell_set(RES0__PROBE0.COUNT, plc::cell_get(RES0__PROBE0.COUNT) + 1);
    if (ForceSaveRetainReq() != 0) final_scan.store(probe::monotonic_ns() - start);
}

}  // extern "C"

namespace probe {

void reset() {
    // Restarts the indexing at 0; old timestamps stay until new scans overwrite them.
    scan_count.store(0);
}
uint32_t scans() {
    return scan_count.load(std::memory_order_acquire);
}
int64_t scan_start_ns(uint32_t index) {
    return starts[index];
}
int64_t final_scan_ns() {
    return final_scan.load();
}

}  // namespace probe
