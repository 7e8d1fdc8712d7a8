// The generated form around one program, as the test modules of a single program have it, so that
// each spells out only its program: resource RES0 with one task TASK0 that runs PROGRAM0 as
// RES0__INSTANCE0 in every scan of a 20 ms base tick, the configuration's two calls, and the
// debugger's variable table of an X-macro list X(cell, path, type code). The module's header
// declares PROGRAM0, its two functions and the instance; the macros go at namespace scope.
#pragma once

#include "debugger/plc_debugger.h"
#include "runtime/lifecycle.h"
#include "variables/shared_memory.h"

// The base tick, TASK0, the instance and RES0's calls; RETAIN is the instance's retain argument
// (1: a PROGRAM RETAIN instance).
#define PLC_ONE_PROGRAM_RESOURCE(RETAIN)             \
    extern "C" {                                     \
    uint64_t common_ticktime__ = 20000000ULL;        \
    uint32_t greatest_tick_count__ = 0;              \
    IEC_BOOL TASK0 = 0;                              \
    PROGRAM0 RES0__INSTANCE0;                        \
    void RES0_init__() {                             \
        plc::shared_store(TASK0, IEC_BOOL{0});       \
        PROGRAM0_init__(&RES0__INSTANCE0, (RETAIN)); \
    }                                                \
    void RES0_run__(uint32_t) {                      \
        plc::shared_store(TASK0, IEC_BOOL{1});       \
        PROGRAM0_body__(&RES0__INSTANCE0);           \
    }                                                \
    }

// config_init__ and config_run__ of a configuration that is RES0 alone.
#define PLC_ONE_PROGRAM_CONFIGURATION() \
    extern "C" {                        \
    void config_init__() {              \
        RES0_init__();                  \
    }                                   \
    void config_run__(uint32_t tick) {  \
        RES0_run__(tick);               \
    }                                   \
    }

// The variable table dbgvardsc of the list VARIABLES, and the debug buffer sized for it.
#define PLC_ONE_PROGRAM_VARIABLE_TABLE(VARIABLES)                              \
    namespace plc {                                                            \
    constexpr dbgvar_desc dbgvardsc[] = {VARIABLES(PLC_ONE_PROGRAM_ENTRY)};    \
    const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]); \
    }                                                                          \
    PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)

#define PLC_ONE_PROGRAM_ENTRY(cell, path, code) {&(cell), (code)},
