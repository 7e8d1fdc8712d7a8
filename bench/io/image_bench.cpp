// What the process image costs a scan with 1 KiB of inputs and 1 KiB of outputs (256 DWORDs each,
// every one changing in every scan): rounds of scans as the PLC thread runs them (PLC_timer_notify:
// the host's 1 KiB write landing, the inputs latched, the program, the outputs stored and
// published) alternate with rounds of the same program without the image's steps, each scan after
// the same host write; the medians and their difference are reported.
//
//   build/bench/io/bench_io_image [ROUNDS] [SCANS_PER_ROUND]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/clock.h"
#include "io/process_image.h"
#include "runtime/plc_main.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

uint32_t inputs[256];

// The host's write of every input, new values each time.
void host_write(uint32_t scan) {
    for (uint32_t i = 0; i < 256; ++i)
        inputs[i] = scan + i;
    quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, 0, sizeof inputs, inputs};
    quenbar_image_write(&update, 1);
}

// The scans alone are timed; the host's write before each is the host thread's work.
template <class Scan>
double ns_per_scan(int scans, Scan scan) {
    int64_t total = 0;
    for (int i = 0; i < scans; ++i) {
        host_write(static_cast<uint32_t>(i));
        int64_t begin = bench::monotonic_ns();
        scan();
        total += bench::monotonic_ns() - begin;
    }
    return static_cast<double>(total) / scans;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    int scans = argc > 2 ? std::atoi(argv[2]) : 100000;
    config_init__();
    plc::io::image_start();
    std::vector<double> with_image, without, empty;
    for (int round = 0; round < rounds; ++round) {
        with_image.push_back(ns_per_scan(scans, [] { PLC_timer_notify(); }));
        // The same program, the host's writes taken from the queue but nothing else of the image.
        without.push_back(ns_per_scan(scans, [] {
            __retrieve_py_ext();
            config_run__(0);
            __publish_debug();
            __publish_py_ext();
        }));
        empty.push_back(ns_per_scan(scans, [] {}));  // the two clock reads
    }
    // Writes queued in the rounds without the image land in the next scan with it.
    double w = median(with_image), o = median(without), e = median(empty);
    std::printf("two clock reads alone:        %8.1f ns  (median of %d rounds of %d scans)\n", e,
                rounds, scans);
    std::printf("scan without the image:       %8.1f ns\n", o - e);
    std::printf("scan with the image:          %8.1f ns\n", w - e);
    std::printf("the image's cost to a scan, 1 KiB in and out: %.1f ns (goal: under 1000 ns)\n",
                w - o);
    return 0;
}
