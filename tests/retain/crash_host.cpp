// A host for the crash tests: runs the real module with the program's nine cells retained and
// forced to a pattern that changes every 100 ms, or starts it once and prints what it restored.
//
//   retain_crash_host run <module> <milliseconds>
//   retain_crash_host check <module>     prints "restored b0 b1 ... b8"
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr uint8_t kRetain = 0x04;
constexpr uint8_t kForced = 0x02;
char identity[] = "C0FFEE";

template <class T>
T* symbol(void* module, const char* name) {
    void* address = dlsym(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<T*>(address);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    bool check = std::strcmp(argv[1], "check") == 0;
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto* start = symbol<int32_t(int32_t, char**)>(module, "startPLC");
    auto* stop = symbol<int32_t()>(module, "stopPLC");
    auto* suspend = symbol<int32_t(int32_t)>(module, "suspendDebug");
    auto* resume = symbol<void()>(module, "resumeDebug");
    auto* force = symbol<void(uint32_t, const void*)>(module, "RegisterDebugVariable");
    auto* program = symbol<uint8_t>(module, "RES0__INSTANCE0");
    *symbol<char*>(module, "PLC_ID") = identity;

    if (check) {
        // Forced cells are not assigned by the program, and no scan runs before the values are
        // read: what the cells hold is what the start restored.
        *symbol<uint64_t>(module, "common_ticktime__") = 10000000000ull;
        for (int k = 0; k < 9; ++k)
            program[2 * k + 1] = kRetain | kForced;
        if (start(0, nullptr) != 0) return 3;
        std::printf("restored");
        for (int k = 0; k < 9; ++k) {
            std::printf(" %u", std::atomic_ref<uint8_t>(program[2 * k]).load());
        }
        std::printf("\n");
        std::fflush(stdout);
        stop();
        return 0;
    }

    long milliseconds = argc > 3 ? std::atol(argv[3]) : 1000;
    for (int k = 0; k < 9; ++k)
        program[2 * k + 1] = kRetain;
    auto force_pattern = [&](uint32_t pattern) {
        suspend(0);
        for (uint32_t k = 0; k < 9; ++k) {
            uint8_t bit = (pattern >> k) & 1;
            force(k, &bit);
        }
        resume();
    };
    if (start(0, nullptr) != 0) return 3;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (uint32_t pattern = 0x155; std::chrono::steady_clock::now() < end; pattern += 37) {
        force_pattern(pattern & 0x1FF);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return 0;
}
