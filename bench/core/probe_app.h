// A probe application: a generated-style configuration with one program that counts its scans and
// timestamps each scan's start on CLOCK_MONOTONIC, so that a benchmark linked with the runtime can
// see when the PLC thread ran. It shows that the runtime serves any application of this form.
#pragma once

#include <cstdint>

#include "bench/clock.h"

namespace probe {

constexpr uint32_t kMaxScans = 20000;

void reset();
uint32_t scans();  // scans since reset()
int64_t scan_start_ns(uint32_t index);
int64_t final_scan_ns();  // duration of the last scan that ran with PLC_shutdown set
using bench::monotonic_ns;

}  // namespace probe
