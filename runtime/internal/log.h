// The log rings' storage, private to the module (tests read and damage it).
#pragma once

#include <cstdint>

#include "runtime/log.h"

namespace plc {

// Zero at load. A cursor's low half is the ring position of the next record, its high half the
// level's count; it changes only through AtomicCompareExchange64 and ResetLogCount. A ring is
// accessed only in whole 64-bit atomic words. Each cursor has a cache line of its own, so writers
// on different levels never contend for one.
struct alignas(64) LogCursorLine {
    int64_t cursor;
};
extern LogCursorLine LogCursor[LOG_LEVEL_COUNT];
extern uint64_t LogBuff[LOG_LEVEL_COUNT][LOG_RING_BYTES / 8];

}  // namespace plc
