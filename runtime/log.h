// The log rings: four lock-free rings of timestamped, numbered messages, one per level. The
// concurrency contract is at the top of runtime/log.cpp.
//
// Contract: any thread may log, the PLC thread among them, and any host thread may read; nobody
// waits for another to make progress. A level's messages are numbered from 0 since the module's
// load or the last ResetLogCount; a ring keeps the newest messages that fit in it, and a reader
// asks for a message by its number.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "variables/iec_types.h"

extern "C" {

constexpr uint32_t LOG_LEVEL_COUNT = 4;     // levels 0 to 3, one ring and one cursor each
constexpr uint32_t LOG_RING_BYTES = 16384;  // a ring position is reduced with LOG_RING_BYTES - 1
constexpr uint32_t LOG_HEADER_BYTES = 20;
// The largest message stored: a record with its header is at most one byte less than the ring.
constexpr uint32_t LOG_MESSAGE_MAX = LOG_RING_BYTES - LOG_HEADER_BYTES - 1;

// Follows every message in its ring, without padding; fields in the processor's byte order.
struct log_header {
    uint32_t msg_number;  // the level's count when the space was claimed
    uint32_t msg_size;    // bytes of the message before this header
    uint32_t tick;        // __tick at the call
    plc::timespec wall_time;
};
static_assert(sizeof(log_header) == LOG_HEADER_BYTES);

// Stores `size` bytes of `message` as the next message of `level`, stamped with __tick and the wall
// clock. 1: stored; 0: refused (a level above 3, or a message above LOG_MESSAGE_MAX bytes, which
// logs "Logging error : message too big" at level 0 instead).
PLC_EXPORT int32_t LogMessage(uint8_t level, const char* message, uint32_t size);
// The number of messages of `level` since load or ResetLogCount (the next message's number); 0 for
// a level above 3.
PLC_EXPORT uint32_t GetLogCount(uint8_t level);
// Copies message `wanted` of `level` into `buffer`, at most `capacity` bytes. The message's full
// size when found (even if fewer bytes were copied), 0 when not found (never logged, or overwritten
// by newer ones). The stamps are written only when the message is found (a found message of size 0
// returns 0 too).
PLC_EXPORT uint32_t GetLogMessage(uint8_t level, uint32_t wanted, char* buffer, uint32_t capacity,
                                  uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);
// Starts every level's count again at 0; the messages logged before are no longer found. Host
// thread.
PLC_EXPORT void ResetLogCount();

}  // extern "C"
