// Scans per second on virtual time.
//
//   bench_virtual_scan_rate [--quick]     (--quick: a tenth of the scans)
//
// For the latch and for a program of 1,000 variables (wide_probe.cpp), each in its virtual
// flavour:
//   floor     the same scans in a tight loop on one thread that calls only the scan
//             (PLC_timer_notify), nothing sampled: what the program and the runtime's scan cost;
//   port      quenbar_virtual_scan(N) in one call: each scan handed to the PLC thread and back,
//             nothing sampled (both the best of three rounds);
//   plc-run   plc-run --virtual --watch all --json --no-console --scans N, standard output to
//             /dev/null: every scan handed over, sampled and decoded, changes printed. The rate is
//             (N - 1) / (t(N) - t(1)), each time the shortest of three runs, so the start and stop
//             of the process (the Python interpreter included) drop out.
// The figures are quoted as scans per second and as a share of the floor measured in this run.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/clock.h"

extern char** environ;

namespace {

using bench::monotonic_ns;

// plc-run's virtual flavour of libNAME.so: libNAME-virtual.so.
std::string virtual_flavour(const std::string& module) {
    return module.substr(0, module.rfind('.')) + "-virtual.so";
}

struct InProcess {
    double floor = 0;  // scans per second
    double port = 0;
};

// The floor and the port's rate, in this process, on the module's virtual flavour.
bool measure_in_process(const std::string& module, uint32_t scans, InProcess& out) {
    void* handle = dlopen(virtual_flavour(module).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", virtual_flavour(module).c_str(), dlerror());
        return false;
    }
    auto start = reinterpret_cast<int32_t (*)(int32_t, char**)>(dlsym(handle, "startPLC"));
    auto stop = reinterpret_cast<int32_t (*)()>(dlsym(handle, "stopPLC"));
    auto notify = reinterpret_cast<void (*)()>(dlsym(handle, "PLC_timer_notify"));
    auto scan = reinterpret_cast<int32_t (*)(uint32_t)>(dlsym(handle, "quenbar_virtual_scan"));
    if (start == nullptr || stop == nullptr || notify == nullptr || scan == nullptr ||
        start(0, nullptr) != 0) {
        std::fprintf(stderr, "%s does not start\n", virtual_flavour(module).c_str());
        return false;
    }
    // The best of three rounds each. The PLC thread waits for a scan meanwhile: the loop is the
    // only one scanning.
    for (int round = 0; round < 3; ++round) {
        int64_t begin = monotonic_ns();
        for (uint32_t i = 0; i < scans; ++i)
            notify();
        out.floor = std::max(out.floor, scans * 1e9 / static_cast<double>(monotonic_ns() - begin));
        begin = monotonic_ns();
        if (scan(scans) != static_cast<int32_t>(scans)) {
            std::fprintf(stderr, "quenbar_virtual_scan ran fewer scans\n");
            return false;
        }
        out.port = std::max(out.port, scans * 1e9 / static_cast<double>(monotonic_ns() - begin));
    }
    stop();
    dlclose(handle);
    return true;
}

// Wall time of one plc-run, ns; -1 when it fails.
int64_t time_plc_run(const std::string& module, uint32_t scans) {
    std::string count = std::to_string(scans);
    std::vector<std::string> args = {PLC_RUN, "--virtual", "--module",     module,    "--watch",
                                     "all",   "--json",    "--no-console", "--scans", count};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char directory[] = "/tmp/quenbar-scan-rate-XXXXXX";  // for a retain file, were there one
    if (mkdtemp(directory) == nullptr) return -1;
    posix_spawn_file_actions_addchdir_np(&actions, directory);
    int64_t begin = monotonic_ns();
    pid_t pid = 0;
    int status = -1;
    bool ok = posix_spawn(&pid, PLC_RUN, &actions, nullptr, argv.data(), environ) == 0 &&
              waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    int64_t elapsed = monotonic_ns() - begin;
    posix_spawn_file_actions_destroy(&actions);
    rmdir(directory);
    return ok ? elapsed : -1;
}

// The shortest of three runs of `scans` scans, ns; -1 when one fails.
int64_t shortest_plc_run(const std::string& module, uint32_t scans) {
    int64_t best = -1;
    for (int round = 0; round < 3; ++round) {
        int64_t elapsed = time_plc_run(module, scans);
        if (elapsed < 0) return -1;
        if (best < 0 || elapsed < best) best = elapsed;
    }
    return best;
}

// Scans per second of plc-run over `scans` scans, its start and stop taken out.
double plc_run_rate(const std::string& module, uint32_t scans) {
    int64_t one = shortest_plc_run(module, 1);
    int64_t many = shortest_plc_run(module, scans);
    if (one < 0 || many < 0) return -1;
    return many > one ? (scans - 1) * 1e9 / static_cast<double>(many - one) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t floor_scans = quick ? 100000 : 1000000;
    const uint32_t scans = quick ? 18000 : 180000;
    std::printf("Scans per second on virtual time (20 ms base tick; an hour is 180,000 scans)\n\n");
    std::printf("%-32s %14s %14s %14s %10s %12s\n", "program", "floor", "port", "plc-run",
                "of floor", "hour, s");
    struct Program {
        const char* label;
        const char* module;
    };
    for (Program program : {Program{"latch, --watch all (9)", LATCH_MODULE},
                            Program{"1,000 variables, --watch all", WIDE_MODULE}}) {
        InProcess reference;
        if (!measure_in_process(program.module, floor_scans, reference)) return 1;
        double rate = plc_run_rate(program.module, scans);
        if (rate < 0) {
            std::fprintf(stderr, "plc-run failed on %s\n", program.module);
            return 1;
        }
        std::printf("%-32s %14.0f %14.0f %14.0f %9.1f%% %12.2f\n", program.label, reference.floor,
                    reference.port, rate, 100.0 * rate / reference.floor, 180000.0 / rate);
    }
    std::printf(
        "\nfloor: PLC_timer_notify in a tight loop; port: quenbar_virtual_scan(N), each "
        "scan on the PLC thread;\nplc-run: --virtual --watch all --json --no-console, "
        "(N - 1) / (t(N) - t(1)) for N = %u, the shortest of three runs each.\n",
        scans);
    return 0;
}
