// plc-run: loads a PLC module, runs it for a while and prints what the program computed.
//
//   plc-run [--module PATH] [--seconds N]
//
// The module is loaded with dlopen and reached through its exported names only, as any host would.
// It runs until N seconds have passed (default 3) or SIGINT/SIGTERM arrives; then it is stopped
// cleanly (the final scan runs) and the tick count and every variable of the table are printed.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "application/variables.h"
#include "debugger/plc_debugger.h"

namespace {

std::atomic<bool> stop_requested{false};
void on_signal(int) {
    stop_requested = true;
}

#define PLC_VARIABLE_PATH(cell, path, code) path,
const char* const kVariablePaths[] = {PLC_APPLICATION_VARIABLES(PLC_VARIABLE_PATH)};
#undef PLC_VARIABLE_PATH

void* (*unpack_var)(const dbgvar_desc*, void**, uint8_t*) = nullptr;
int printed = 0;

// One line per entry of the module's variable table, with its visible value.
void print_variable(const dbgvar_desc* desc) {
    void* real = nullptr;
    uint8_t flags = 0;
    const uint8_t* value = static_cast<const uint8_t*>(unpack_var(desc, &real, &flags));
    const char* path =
        printed < static_cast<int>(std::size(kVariablePaths)) ? kVariablePaths[printed] : "?";
    const plc::BaseType& type = plc::kBaseTypes[static_cast<uint32_t>(desc->type_code) % 20];
    std::printf("  %2d  %-28s %-6s ", printed, path, type.name);
    if (value == nullptr) {
        std::printf("-\n");
    } else if (desc->type_code % 20 == kBaseBOOL) {
        std::printf("%s\n", value[0] != 0 ? "TRUE" : "FALSE");
    } else {
        for (uint32_t i = 0; i < type.size && i < 16; ++i)
            std::printf("%02x", value[i]);
        std::printf("\n");
    }
    ++printed;
}

[[noreturn]] void usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: plc-run [--module PATH] [--seconds N]\n"
                 "  --module PATH  the PLC module to load (default: %s)\n"
                 "  --seconds N    how long to run, 1 to 86400 (default: 3)\n",
                 QUENBAR_DEFAULT_MODULE);
    std::exit(code);
}

template <class T>
T* symbol(void* module, const char* name) {
    void* address = dlsym(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "plc-run: the module has no symbol %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<T*>(address);
}

}  // namespace

int main(int argc, char** argv) {
    const char* module_path = QUENBAR_DEFAULT_MODULE;
    long seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) usage(0);
        if (i + 1 >= argc) usage(2);
        if (std::strcmp(argv[i], "--module") == 0) {
            module_path = argv[++i];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || seconds < 1 || seconds > 86400) {
                std::fprintf(stderr, "plc-run: --seconds must be a whole number from 1 to 86400\n");
                return 2;
            }
        } else {
            usage(2);
        }
    }

    void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "plc-run: cannot load %s: %s\n", module_path, dlerror());
        return 1;
    }
    auto* start_plc = symbol<int32_t(int32_t, char**)>(module, "startPLC");
    auto* stop_plc = symbol<int32_t()>(module, "stopPLC");
    auto* for_each_variable =
        symbol<void(void (*)(const dbgvar_desc*))>(module, "__for_each_variable_do");
    unpack_var = symbol<void*(const dbgvar_desc*, void**, uint8_t*)>(module, "UnpackVar");
    auto* tick = symbol<uint32_t>(module, "__tick");
    auto* ticktime = symbol<uint64_t>(module, "common_ticktime__");

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    uint32_t first_tick = *tick;
    if (start_plc(0, nullptr) != 0) {
        std::fprintf(stderr, "plc-run: startPLC failed\n");
        return 1;
    }
    std::printf("started %s, base tick %.3f ms\n", module_path,
                static_cast<double>(*ticktime) / 1e6);
    std::fflush(stdout);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_plc();
    std::printf("stopped after %u scans (tick %u)\n", *tick - first_tick, *tick);
    for_each_variable(print_variable);
    return 0;
}
