// Entries of the module's variable table as a host addresses them: PROGRAM0's cells, in table
// order.
#pragma once

#include <cstdint>

#include "application/variables.h"

enum Entry : uint32_t {
    ENABLE,
    PERMIT,
    SET_A,
    DISABLED,
    ALWAYS_TRUE,
    LATCH_OUT,
    LATCH,
    SET_B,
    RESET
};
constexpr uint32_t kEntries = 9;

#define LATCH_ENTRIES_COUNT_ONE(cell, path, code) +1
static_assert(kEntries == 0 PLC_APPLICATION_VARIABLES(LATCH_ENTRIES_COUNT_ONE),
              "the entries follow the application's variable table");
#undef LATCH_ENTRIES_COUNT_ONE
