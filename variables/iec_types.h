// IEC 61131-3 values as the generated code stores them, and the runtime's time record.
#pragma once

#include <cstdint>

typedef uint8_t IEC_BOOL;  // 1 TRUE, 0 FALSE; any non-zero byte reads as TRUE
typedef int8_t IEC_SINT;
typedef int16_t IEC_INT;
typedef int32_t IEC_DINT;
typedef int64_t IEC_LINT;
typedef uint8_t IEC_USINT;
typedef uint16_t IEC_UINT;
typedef uint32_t IEC_UDINT;
typedef uint64_t IEC_ULINT;
typedef uint8_t IEC_BYTE;
typedef uint16_t IEC_WORD;
typedef uint32_t IEC_DWORD;
typedef uint64_t IEC_LWORD;
typedef float IEC_REAL;
typedef double IEC_LREAL;

// A STRING: a length byte (0 to 126) and 126 character bytes, 127 bytes in all, with no
// terminator inside the value. Characters beyond the length are not part of the value. Readers
// that take the length from memory clamp it to kIecStringCapacity.
constexpr uint32_t kIecStringCapacity = 126;
struct IEC_STRING {
    uint8_t len;
    char body[kIecStringCapacity];
};
static_assert(sizeof(IEC_STRING) == 127 && alignof(IEC_STRING) == 1);

namespace plc {

// The number of characters a STRING's length byte stands for: above the capacity, the capacity.
constexpr uint32_t string_length(uint8_t length_byte) {
    return length_byte < kIecStringCapacity ? length_byte : kIecStringCapacity;
}

// Wall-clock time: whole seconds since 1970-01-01 00:00:00 UTC and nanoseconds within the second,
// two signed 32-bit fields. Filled by PLC_GetTime, tv_nsec is a whole number of milliseconds.
// (Not the system's struct timespec, whose fields are wider.)
struct timespec {
    int32_t tv_sec;
    int32_t tv_nsec;
};
static_assert(sizeof(timespec) == 8);

}  // namespace plc

// TIME, DATE, TOD and DT values have the layout of the time record.
typedef plc::timespec IEC_TIME;
typedef plc::timespec IEC_DATE;
typedef plc::timespec IEC_TOD;
typedef plc::timespec IEC_DT;
