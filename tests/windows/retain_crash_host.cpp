// A host for the Windows crash test: loads quenbar.dll from its own directory, retains the
// program's nine cells, and forces a new pattern on the five inputs every 100 ms, noting each in a
// file (flushed to disk) before it forces it, until it is killed; or starts once and prints what
// the start restored.
//
//   retain_crash_host run <patterns file>
//   retain_crash_host check <output file>    writes "restored e p a b r" (the five inputs)
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kRetain = 0x04;
constexpr uint8_t kForced = 0x02;
constexpr uint32_t kInputs[] = {0, 1, 2, 7, 8};  // ENABLE, PERMIT, SET_A, SET_B, RESET
char identity[] = "C0FFEE";

template <class T>
T* symbol(HMODULE module, const char* name) {
    auto* address = reinterpret_cast<T*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (address == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return address;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool check = std::strcmp(argv[1], "check") == 0;
    HMODULE module = LoadLibraryA("quenbar.dll");
    if (module == nullptr) return 2;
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
        if (argc < 3 || start(0, nullptr) != 0) return 3;
        std::FILE* out = std::fopen(argv[2], "w");
        if (out == nullptr) return 2;
        std::fprintf(out, "restored");
        for (uint32_t input : kInputs)
            std::fprintf(out, " %u", std::atomic_ref<uint8_t>(program[2 * input]).load());
        std::fprintf(out, "\n");
        std::fclose(out);
        stop();
        return 0;
    }
    if (argc < 3) return 2;
    HANDLE patterns = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (patterns == INVALID_HANDLE_VALUE) return 2;
    for (int k = 0; k < 9; ++k)
        program[2 * k + 1] = kRetain;
    if (start(0, nullptr) != 0) return 3;
    for (uint32_t pattern = 1;; ++pattern) {
        char line[16];
        int length = std::snprintf(line, sizeof line, "%u\n", pattern & 31);
        DWORD written = 0;
        WriteFile(patterns, line, static_cast<DWORD>(length), &written, nullptr);
        FlushFileBuffers(patterns);
        suspend(0);
        for (uint32_t i = 0; i < 5; ++i) {
            uint8_t bit = (pattern >> i) & 1;
            force(kInputs[i], &bit);
        }
        resume();
        Sleep(100);
    }
}
