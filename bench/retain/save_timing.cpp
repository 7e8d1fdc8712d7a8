// What a save costs, measured in one run on the file system of the current directory (the retain
// files live in the host's current directory):
//
//   bench_retain_save [rounds] [--stall-seconds S]
//
// First, the save's own steps on the calling thread, with the flush to stable storage, against
// the same file written by the same stream operations without the flush. Each round runs, one
// after the other: a save through the retain store's exported steps (InValidateRetainBuffer, one
// Retain per retained variable, ValidateRetainBuffer: rename, create, header, values, CRC, fflush,
// fdatasync, fclose); the same stream operations on files of other names without the fdatasync
// (the reference); and a scan in which no save is due. The test application retains six
// variables, 144 bytes, two identity bytes: a 158-byte file.
//
// Then the stalls of a real run at a 1 ms tick, S seconds a phase (default 10, 0 skips them):
// with the retain writer and with the saves in the scan, each with an idle disk and under
// stress-ng (stall.cpp).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/retain/stall.h"
#include "runtime/plc_main.h"
#include "tests/retain/retain_app.h"
#include "variables/shared_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_us(Clock::time_point since) {
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// The store's save, stream operation for stream operation, but without the flush to the medium.
void save_without_flush(const std::vector<uint8_t>& values) {
    std::rename("reference", "reference.bak");
    std::FILE* file = std::fopen("reference", "wb+");
    if (file == nullptr) std::exit(1);
    uint32_t crc = retain_info.header_crc;
    uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(retain_info.data_size >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(retain_info.id_size >> (8 * i));
    }
    std::fwrite(header, sizeof header, 1, file);
    std::fwrite(retain_info.id_bytes, retain_info.id_size, 1, file);
    uint32_t offset = 0;
    for (uint32_t size : retain_app::retained_sizes()) {
        crc = GenerateCRC32Sum(values.data() + offset, size, crc);
        std::fseek(file, static_cast<long>(retain_info.data_offset + offset), SEEK_SET);
        std::fwrite(values.data() + offset, size, 1, file);
        offset += size;
    }
    std::fseek(file, 0, SEEK_END);
    uint8_t trailer[4];
    for (int i = 0; i < 4; ++i)
        trailer[i] = static_cast<uint8_t>(crc >> (8 * i));
    std::fwrite(trailer, sizeof trailer, 1, file);
    std::fflush(file);
    std::fclose(file);
}

struct Summary {
    double median, p90, mean;
};

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10],
            sum / static_cast<double>(samples.size())};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 300;
    double stall_seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stall-seconds") == 0 && i + 1 < argc) {
            stall_seconds = std::atof(argv[++i]);
        } else {
            rounds = std::atoi(argv[i]);
        }
    }
    if (rounds < 10) rounds = 10;

    char directory[] = "retain-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        std::perror("retain-bench directory");
        return 1;
    }
    char cwd[4096];
    std::printf("retain save timing in %s, %d rounds\n", getcwd(cwd, sizeof cwd), rounds);

    char identity[] = "A1B2";
    PLC_ID = identity;
    retain_app::retain_only({retain_app::kFlag, retain_app::kCount, retain_app::kLevel,
                             retain_app::kText, retain_app::kTotal, retain_app::kSpeed});
    config_init__();
    retain_app::restore();

    std::vector<double> with_flush, without_flush, no_save;
    for (int round = 0; round < rounds; ++round) {
        retain_app::set_current(retain_app::values_of_tick(static_cast<uint32_t>(round)));
        std::vector<uint8_t> values = retain_app::retained_bytes(retain_app::current());

        plc::shared_store(PLC_shutdown, int32_t{1});  // a save whatever the time since the last
        Clock::time_point start = Clock::now();
        retain_app::save_scan();
        with_flush.push_back(elapsed_us(start));
        plc::shared_store(PLC_shutdown, int32_t{0});

        start = Clock::now();
        save_without_flush(values);
        without_flush.push_back(elapsed_us(start));

        start = Clock::now();
        retain_app::save_scan();  // just saved: not due
        no_save.push_back(elapsed_us(start));
    }
    CleanupRetain();
    std::remove("reference");
    std::remove("reference.bak");

    Summary a = summarise(with_flush);
    Summary b = summarise(without_flush);
    Summary c = summarise(no_save);
    std::printf("  %-44s %10s %10s %10s\n", "per scan, us", "median", "p90", "mean");
    std::printf("  %-44s %10.1f %10.1f %10.1f\n", "saving scan, with fdatasync (the store)",
                a.median, a.p90, a.mean);
    std::printf("  %-44s %10.1f %10.1f %10.1f\n", "same stream operations, no fdatasync (ref.)",
                b.median, b.p90, b.mean);
    std::printf("  %-44s %10.2f %10.2f %10.2f\n", "scan without a save", c.median, c.p90, c.mean);
    std::printf("  ratio with / without fdatasync: median %.1f, mean %.1f\n", a.median / b.median,
                a.mean / b.mean);
    std::fflush(stdout);

    if (stall_seconds > 0) retain_bench::measure_stalls(stall_seconds);
    for (const char* name : {rb_file, rb_file_bckp})
        std::remove(name);
    if (chdir("..") == 0) rmdir(directory);
    return 0;
}
