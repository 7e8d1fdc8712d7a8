// Fuzz target: arbitrary registrations (any index, any force bytes, string length bytes 0 to 255
// included), resets and publications against the test application's table of every kind of entry.
// Checks: no memory error (ASan), every sample fits debug_buffer and has exactly the size that the
// registered entries' debug copies give.
//
// Input: a sequence of operations, each one byte of kind followed by its arguments:
//   0 index(1)                register without force
//   1 index(1) bytes(127)     register with force
//   2                         reset every registration
//   3                         publish (one scan's debug pass, debugging on) and take the sample
// An index byte selects an entry (values beyond the table stay beyond it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debugger/plc_debugger.h"
#include "platform/sim/sim.h"
#include "runtime/plc_main.h"
#include "tests/debugger/test_app.h"
#include "variables/plc_variables.h"

namespace {

// The size a sample must have: each registered entry's debug copy, in table order.
uint32_t expected_sample_size() {
    uint32_t size = 0;
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        const dbgvar_desc& desc = plc::dbgvardsc[i];
        if (!plc::is_valid_type_code(desc.type_code)) continue;
        void* real = nullptr;
        uint8_t flags = 0;
        auto* visible = static_cast<uint8_t*>(UnpackVar(&desc, &real, &flags));
        if ((flags & FLAG_DEBUG) == 0) continue;
        size += plc::is_string_type(desc.type_code)
                    ? (visible[0] > kIecStringCapacity ? kIecStringCapacity : visible[0]) + 1u
                    : plc::type_size(desc.type_code);
    }
    return size;
}

void start_once() {
    static bool started = false;
    if (started) return;
    started = true;
    sim::reset();
    common_ticktime__ = 1000000000;  // no scan runs: the fuzzer calls the debug pass itself
    if (startPLC(0, nullptr) != 0) std::abort();
    std::atexit([] { stopPLC(); });  // the PLC thread must end before static destruction
    __DEBUG = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_once();
    ResetDebugVariables();
    size_t at = 0;
    while (at < size) {
        uint8_t kind = data[at++] % 4;
        if (kind <= 1) {
            if (at >= size) break;
            uint32_t index = data[at++];
            if (kind == 0) {
                RegisterDebugVariable(index, nullptr);
                continue;
            }
            uint8_t force[127] = {};
            size_t available = size - at < sizeof force ? size - at : sizeof force;
            std::memcpy(force, data + at, available);
            at += available;
            RegisterDebugVariable(index, force);
        } else if (kind == 2) {
            ResetDebugVariables();
        } else {
            uint32_t expected = expected_sample_size();
            __publish_debug();
            uint32_t tick = 0;
            uint32_t sample_size = 0;
            void* buffer = nullptr;
            if (GetDebugData(&tick, &sample_size, &buffer) != 0) std::abort();
            if (sample_size > plc::debug_buffer_length || sample_size != expected) std::abort();
            if (FreeDebugData() != 1) std::abort();
        }
    }
    return 0;
}
