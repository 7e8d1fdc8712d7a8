// The stall measurement of bench_retain_save (stall.cpp).
#pragma once

namespace retain_bench {

// Runs the runtime at a 1 ms tick for `seconds` per phase and prints what saves cost its scans.
void measure_stalls(double seconds);

}  // namespace retain_bench
