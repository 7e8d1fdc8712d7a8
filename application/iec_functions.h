// The standard functions and operators in the form compiled programs call them: inline, on the
// values of their types (BOOL as bool, TIME, DATE, TOD and DT as nanoseconds in 64 bits, STRING as
// its 127-byte value).
//
// The run-time rules of compiled programs live here:
//   - integer arithmetic wraps in two's complement (computed in unsigned arithmetic, so no signed
//     overflow is ever undefined);
//   - integer division and MOD by zero give 0; the most negative value divided by -1 wraps to
//     itself, and its MOD by -1 is 0;
//   - an array index outside the bounds is clamped to the nearest bound (index()), so no access
//     ever leaves the array;
//   - where an operation of the program can fault (a division by zero, an index outside the
//     bounds), its checked form takes the operation's place in the fault table as a last argument
//     and counts the fault there (application/faults.h) before it gives the same result;
//   - STRING results are cut at 126 characters (or a STRING[n]'s n: fit());
//   - TIME converts to and from integers in milliseconds (toward zero), to and from REAL in
//     milliseconds;
//   - REAL to integer rounds to the nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3),
//     and saturates at the type's limits (NaN gives 0); TRUNC rounds toward zero the same way;
//   - shifts by the type's width or more give 0; rotations take the count modulo the width.
// Nothing here allocates, blocks or throws: it runs on the PLC thread.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "application/faults.h"
#include "runtime/lifecycle.h"  // __CURRENT_TIME
#include "variables/iec_text.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"
#include "variables/shared_memory.h"

namespace plc::st {

// ---- Integer arithmetic that wraps ---------------------------------------------------------

// The unsigned type in which T's arithmetic is done: at least as wide as unsigned int, so that
// no operand is promoted to a signed int.
template <class T>
using wide_unsigned = std::conditional_t<(sizeof(T) <= sizeof(uint32_t)), uint32_t, uint64_t>;

template <class T>
constexpr T add(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a + b;
    } else {
        using W = wide_unsigned<T>;
        return static_cast<T>(static_cast<W>(a) + static_cast<W>(b));
    }
}

template <class T>
constexpr T sub(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a - b;
    } else {
        using W = wide_unsigned<T>;
        return static_cast<T>(static_cast<W>(a) - static_cast<W>(b));
    }
}

template <class T>
constexpr T mul(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a * b;
    } else {
        using W = wide_unsigned<T>;
        return static_cast<T>(static_cast<W>(a) * static_cast<W>(b));
    }
}

template <class T>
constexpr T neg(T a) {
    if constexpr (std::is_floating_point_v<T>) {
        return -a;
    } else {
        using W = wide_unsigned<T>;
        return static_cast<T>(W{0} - static_cast<W>(a));
    }
}

template <class T>
constexpr T div(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return a / b;
    } else {
        if (b == 0) return 0;
        if constexpr (std::is_signed_v<T>) {
            if (b == -1) return neg(a);
        }
        return static_cast<T>(a / b);
    }
}

template <class T>
constexpr T mod(T a, T b) {
    if (b == 0) return 0;
    if constexpr (std::is_signed_v<T>) {
        if (b == -1) return 0;
    }
    return static_cast<T>(a % b);
}

// Division and MOD at a place of the fault table: a division by zero is counted there.
template <class T>
T div(T a, T b, FaultPlace at) {
    static_assert(!std::is_floating_point_v<T>, "a REAL division by zero is IEEE's, no fault");
    if (b == 0) [[unlikely]]
        fault_division_by_zero(at);
    return div(a, b);
}
template <class T>
T mod(T a, T b, FaultPlace at) {
    if (b == 0) [[unlikely]]
        fault_division_by_zero(at);
    return mod(a, b);
}

template <class T>
constexpr T abs(T a) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::fabs(a);
    } else if constexpr (std::is_signed_v<T>) {
        return a < 0 ? neg(a) : a;
    } else {
        return a;
    }
}

template <class T, class E>
T expt(T base, E exponent) {
    return static_cast<T>(std::pow(base, static_cast<T>(exponent)));
}

// ---- Bit strings ---------------------------------------------------------------------------

template <class T>
constexpr T shl(T value, uint64_t n) {
    using W = wide_unsigned<T>;
    return n >= sizeof(T) * 8 ? T{0} : static_cast<T>(static_cast<W>(value) << n);
}

template <class T>
constexpr T shr(T value, uint64_t n) {
    return n >= sizeof(T) * 8 ? T{0} : static_cast<T>(value >> n);
}

template <class T>
constexpr T rol(T value, uint64_t n) {
    using W = wide_unsigned<T>;
    constexpr unsigned bits = sizeof(T) * 8;
    n %= bits;
    if (n == 0) return value;
    W v = static_cast<W>(value);
    return static_cast<T>((v << n) | (v >> (bits - n)));
}

template <class T>
constexpr T ror(T value, uint64_t n) {
    constexpr unsigned bits = sizeof(T) * 8;
    return rol(value, bits - n % bits);
}

template <class T>
constexpr T bit_and(T a, T b) {
    return static_cast<T>(a & b);
}
template <class T>
constexpr T bit_or(T a, T b) {
    return static_cast<T>(a | b);
}
template <class T>
constexpr T bit_xor(T a, T b) {
    return static_cast<T>(a ^ b);
}
template <class T>
constexpr T bit_not(T a) {
    return static_cast<T>(~a);
}

// ---- Selection -----------------------------------------------------------------------------

template <class T>
constexpr T max(T a, T b) {
    return a < b ? b : a;
}
template <class T, class... R>
constexpr T max(T a, T b, R... rest) {
    return max(max(a, b), rest...);
}
template <class T>
constexpr T min(T a, T b) {
    return b < a ? b : a;
}
template <class T, class... R>
constexpr T min(T a, T b, R... rest) {
    return min(min(a, b), rest...);
}
template <class T>
constexpr T limit(T low, T value, T high) {
    return min(max(value, low), high);
}
// K outside 0 .. n-1 is clamped to the nearest input.
template <class T, class... R>
T mux(int64_t k, T first, R... rest) {
    const T values[] = {first, static_cast<T>(rest)...};
    constexpr int64_t n = 1 + static_cast<int64_t>(sizeof...(rest));
    return values[k < 0 ? 0 : k >= n ? n - 1 : k];
}

// ---- Arrays --------------------------------------------------------------------------------

// The element offset of index i in low..high, clamped to the array.
constexpr size_t index(int64_t i, int64_t low, int64_t high) {
    return static_cast<size_t>(i < low ? 0 : i > high ? high - low : i - low);
}
// The same at a place of the fault table: an index outside the bounds is counted there.
inline size_t index(int64_t i, int64_t low, int64_t high, FaultPlace at) {
    if (i < low || i > high) [[unlikely]]
        fault_index_out_of_range(at);
    return index(i, low, high);
}

// ---- FOR loops -----------------------------------------------------------------------------
// The loop counts with a private copy of the control variable, so a forced control variable
// does not stop it: the body runs for start, start + step, ... while the value stays within the
// end, and the copy never overflows (the value after the last, wrapped, is left for the control
// variable). A step of 0 runs nothing.

template <class T>
constexpr bool for_enter(T count, T end, T step) {
    if (step > 0) return count <= end;
    if constexpr (std::is_signed_v<T>) {
        if (step < 0) return count >= end;
    }
    return false;
}

template <class T>
constexpr bool for_next(T& count, T end, T step) {
    using W = std::conditional_t<(sizeof(T) <= 4), uint32_t, uint64_t>;
    bool more;
    if (step > 0) {
        more = static_cast<W>(static_cast<W>(end) - static_cast<W>(count)) >= static_cast<W>(step);
    } else {
        more = static_cast<W>(static_cast<W>(count) - static_cast<W>(end)) >=
               static_cast<W>(W{0} - static_cast<W>(step));
    }
    count = add(count, step);
    return more;
}

// ---- Conversions ---------------------------------------------------------------------------

// A real to an integer type: rounded (halves away from zero) or truncated, saturating, NaN 0.
template <class To, class From>
To saturate(From value) {
    if (std::isnan(value)) return 0;
    constexpr From low = static_cast<From>(std::numeric_limits<To>::min());
    // The first value past the top, exactly representable: 2^bits (unsigned) or 2^(bits-1).
    constexpr From past_high =
        static_cast<From>(2) * static_cast<From>(std::numeric_limits<To>::max() / 2 + 1);
    if (value < low) return std::numeric_limits<To>::min();
    if (value >= past_high) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

template <class To, class From>
To round_to(From value) {
    return saturate<To>(std::round(value));
}

template <class To, class From>
To trunc_to(From value) {
    return saturate<To>(std::trunc(value));
}

// Between the numeric types, BOOL and bit strings: integers wrap to the target's width, reals
// round (see above); a double too large for a REAL becomes an infinity.
template <class To, class From>
To convert(From value) {
    if constexpr (std::is_same_v<To, bool>) {
        return value != 0;
    } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        return round_to<To>(value);
    } else if constexpr (std::is_same_v<From, double> && std::is_same_v<To, float>) {
        if (value > std::numeric_limits<float>::max())
            return std::numeric_limits<float>::infinity();
        if (value < -std::numeric_limits<float>::max())
            return -std::numeric_limits<float>::infinity();
        return static_cast<float>(value);
    } else {
        return static_cast<To>(value);
    }
}

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerDay = 86400 * kNsPerSecond;

// TIME to an integer: whole milliseconds, toward zero, wrapped to the target.
template <class To>
To time_to(int64_t ns) {
    if constexpr (std::is_floating_point_v<To>) {
        return static_cast<To>(static_cast<double>(ns) / kNsPerMs);
    } else if constexpr (std::is_same_v<To, bool>) {
        return ns != 0;
    } else {
        return static_cast<To>(ns / kNsPerMs);
    }
}

// An integer or real number of milliseconds to TIME.
template <class From>
int64_t time_from(From ms) {
    if constexpr (std::is_floating_point_v<From>) {
        return round_to<int64_t>(static_cast<double>(ms) * kNsPerMs);
    } else if constexpr (std::is_same_v<From, bool>) {
        return ms ? kNsPerMs : 0;
    } else {
        return mul<int64_t>(static_cast<int64_t>(ms), kNsPerMs);
    }
}

constexpr int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}
constexpr int64_t date_of(int64_t dt) {
    return dt - floor_mod(dt, kNsPerDay);
}
constexpr int64_t tod_of(int64_t dt) {
    return floor_mod(dt, kNsPerDay);
}

// TIME scaled by a number: integers wrap, reals round and saturate; dividing by 0 gives 0.
template <class K>
int64_t time_mul(int64_t t, K k) {
    if constexpr (std::is_floating_point_v<K>) {
        return round_to<int64_t>(static_cast<double>(t) * static_cast<double>(k));
    } else {
        return mul<int64_t>(t, static_cast<int64_t>(k));
    }
}
template <class K>
int64_t time_div(int64_t t, K k) {
    if constexpr (std::is_floating_point_v<K>) {
        if (k == 0) return 0;
        return round_to<int64_t>(static_cast<double>(t) / static_cast<double>(k));
    } else {
        return div<int64_t>(t, static_cast<int64_t>(k));
    }
}
// The same at a place of the fault table: a division by zero is counted there.
template <class K>
int64_t time_div(int64_t t, K k, FaultPlace at) {
    if (k == 0) [[unlikely]]
        fault_division_by_zero(at);
    return time_div(t, k);
}

// The operations on times and dates, in nanoseconds, as the operators and the standard functions
// that name them compute them (ADD_TIME, ADD_DT_TIME; ADD_TOD_TIME; SUB_TIME, SUB_DT_TIME,
// SUB_DT_DT, SUB_TOD_TOD, SUB_DATE_DATE; SUB_TOD_TIME; CONCAT_DATE_TOD): durations and points in
// time wrap like LINTs, a time of day wraps within its day.
constexpr int64_t add_time(int64_t a, int64_t b) {
    return add<int64_t>(a, b);
}
constexpr int64_t add_tod_time(int64_t tod, int64_t t) {
    return tod_of(add<int64_t>(tod, t));
}
constexpr int64_t sub_time(int64_t a, int64_t b) {
    return sub<int64_t>(a, b);
}
constexpr int64_t sub_tod_time(int64_t tod, int64_t t) {
    return tod_of(sub<int64_t>(tod, t));
}
constexpr int64_t concat_date_tod(int64_t date, int64_t tod) {
    return add<int64_t>(date, tod);
}

// ---- Time values in cells ------------------------------------------------------------------

constexpr int64_t ns_of(const plc::timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

// Whole seconds wrap to the record's 32 bits; the nanoseconds are always 0 to 999,999,999.
constexpr plc::timespec timespec_of(int64_t ns) {
    int64_t seconds = ns / kNsPerSecond;
    int64_t rest = ns % kNsPerSecond;
    if (rest < 0) {
        rest += kNsPerSecond;
        --seconds;
    }
    return plc::timespec{static_cast<int32_t>(static_cast<uint32_t>(seconds)),
                         static_cast<int32_t>(rest)};
}

// The scan's time, as the library's timers measure it.
inline int64_t now_ns() {
    return ns_of(plc::shared_load(__CURRENT_TIME));
}

// ---- Initial values from tables -----------------------------------------------------------
// Init functions give the scalar cells whose initial value is a literal from a table, one loop per
// type, rather than a statement per cell (which made long functions that C++ compilers take more
// than linear time over). Whether a cell is retained: as the init function's argument says, or
// always or never (RETAIN, NON_RETAIN).

enum class InitRetain : uint8_t { kCaller, kAlways, kNever };

constexpr IEC_BOOL retained(InitRetain mode, IEC_BOOL caller) {
    return mode == InitRetain::kCaller ? caller : IEC_BOOL(mode == InitRetain::kAlways ? 1 : 0);
}

// A cell of the record R.
template <class R, class T>
struct MemberInit {
    value_cell<T> R::*cell;
    T value;
    InitRetain retain;
};

// A global's cell.
template <class T>
struct GlobalInit {
    value_cell<T>* cell;
    T value;
    InitRetain retain;
};

template <class R, class T, size_t N>
void init_members(R& record, const MemberInit<R, T> (&table)[N], IEC_BOOL retain) {
    for (const MemberInit<R, T>& entry : table)
        cell_init(record.*entry.cell, entry.value, retained(entry.retain, retain));
}

template <class T, size_t N>
void init_globals(const GlobalInit<T> (&table)[N]) {
    for (const GlobalInit<T>& entry : table)
        cell_init(*entry.cell, entry.value, retained(entry.retain, IEC_BOOL{0}));
}

// ---- Strings -------------------------------------------------------------------------------

constexpr uint32_t kCap = kIecStringCapacity;

inline uint32_t length(const IEC_STRING& s) {
    return plc::string_length(s.len);
}

inline IEC_STRING literal(const char* text, uint32_t n) {
    IEC_STRING s{};
    if (n > kCap) n = kCap;
    s.len = static_cast<uint8_t>(n);
    std::memcpy(s.body, text, n);
    return s;
}

// A STRING[n]'s value: cut to n characters.
inline IEC_STRING fit(IEC_STRING s, uint32_t n) {
    if (length(s) > n) s.len = static_cast<uint8_t>(n);
    return s;
}

inline int32_t compare(const IEC_STRING& a, const IEC_STRING& b) {
    uint32_t la = length(a), lb = length(b);
    int c = std::memcmp(a.body, b.body, la < lb ? la : lb);
    if (c != 0) return c < 0 ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}
inline bool operator==(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) == 0;
}
inline bool operator!=(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) != 0;
}
inline bool operator<(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) < 0;
}
inline bool operator<=(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) <= 0;
}
inline bool operator>(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) > 0;
}
inline bool operator>=(const IEC_STRING& a, const IEC_STRING& b) {
    return compare(a, b) >= 0;
}

// Appends up to `n` characters, as many as fit.
inline void append(IEC_STRING& s, const char* text, uint32_t n) {
    uint32_t at = length(s);
    if (n > kCap - at) n = kCap - at;
    std::memcpy(s.body + at, text, n);
    s.len = static_cast<uint8_t>(at + n);
}

inline IEC_STRING concat(const IEC_STRING& a, const IEC_STRING& b) {
    IEC_STRING s = a;
    s.len = static_cast<uint8_t>(length(a));
    append(s, b.body, length(b));
    return s;
}
template <class... R>
IEC_STRING concat(const IEC_STRING& a, const IEC_STRING& b, const R&... rest) {
    return concat(concat(a, b), rest...);
}

// A count or position clamped to 0 .. limit.
inline uint32_t clamp_count(int64_t n, uint32_t limit) {
    return n < 0 ? 0 : n > static_cast<int64_t>(limit) ? limit : static_cast<uint32_t>(n);
}

inline int16_t len(const IEC_STRING& s) {
    return static_cast<int16_t>(length(s));
}

inline IEC_STRING left(const IEC_STRING& s, int64_t l) {
    return literal(s.body, clamp_count(l, length(s)));
}

inline IEC_STRING right(const IEC_STRING& s, int64_t l) {
    uint32_t n = clamp_count(l, length(s));
    return literal(s.body + length(s) - n, n);
}

// L characters from position P (the first is 1).
inline IEC_STRING mid(const IEC_STRING& s, int64_t l, int64_t p) {
    uint32_t start = clamp_count(p - 1, length(s));
    return literal(s.body + start, clamp_count(l, length(s) - start));
}

// IN2 inserted after the first P characters of IN1.
inline IEC_STRING insert(const IEC_STRING& a, const IEC_STRING& b, int64_t p) {
    uint32_t at = clamp_count(p, length(a));
    IEC_STRING s = literal(a.body, at);
    append(s, b.body, length(b));
    append(s, a.body + at, length(a) - at);
    return s;
}

// L characters deleted from position P (the first is 1).
inline IEC_STRING erase(const IEC_STRING& s, int64_t l, int64_t p) {
    uint32_t start = clamp_count(p - 1, length(s));
    uint32_t n = clamp_count(l, length(s) - start);
    IEC_STRING r = literal(s.body, start);
    append(r, s.body + start + n, length(s) - start - n);
    return r;
}

// L characters of IN1 from position P replaced by IN2.
inline IEC_STRING replace(const IEC_STRING& a, const IEC_STRING& b, int64_t l, int64_t p) {
    uint32_t start = clamp_count(p - 1, length(a));
    uint32_t n = clamp_count(l, length(a) - start);
    IEC_STRING r = literal(a.body, start);
    append(r, b.body, length(b));
    append(r, a.body + start + n, length(a) - start - n);
    return r;
}

// The position (from 1) of the first IN2 in IN1; 0 when there is none or IN2 is empty.
inline int16_t find(const IEC_STRING& a, const IEC_STRING& b) {
    uint32_t la = length(a), lb = length(b);
    if (lb == 0 || lb > la) return 0;
    for (uint32_t i = 0; i + lb <= la; ++i) {
        if (std::memcmp(a.body + i, b.body, lb) == 0) return static_cast<int16_t>(i + 1);
    }
    return 0;
}

// ---- To and from STRING --------------------------------------------------------------------

template <class T>
IEC_STRING to_string(T value) {
    char text[64];
    size_t n;
    if constexpr (std::is_same_v<T, bool>) {
        return value ? literal("TRUE", 4) : literal("FALSE", 5);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto r = std::to_chars(text, text + sizeof text - 2, value);
        n = static_cast<size_t>(r.ptr - text);
        bool plain = true;
        for (size_t i = 0; i < n; ++i) {
            char c = text[i];
            if (c == '.' || c == 'e' || c == 'n' || c == 'i') plain = false;
        }
        if (plain) {  // 3 -> 3.0: a REAL reads as one
            text[n++] = '.';
            text[n++] = '0';
        }
    } else {
        auto r = std::to_chars(text, text + sizeof text, value);
        n = static_cast<size_t>(r.ptr - text);
    }
    return literal(text, static_cast<uint32_t>(n));
}

inline IEC_STRING time_to_string(int64_t ns) {
    char text[kIecTextCapacity];
    return literal(text, static_cast<uint32_t>(format_time_literal(ns, text)));
}
inline IEC_STRING date_to_string(int64_t ns) {
    char text[kIecTextCapacity];
    return literal(text, static_cast<uint32_t>(format_date_literal(ns, text)));
}
inline IEC_STRING tod_to_string(int64_t ns) {
    char text[kIecTextCapacity];
    return literal(text, static_cast<uint32_t>(format_tod_literal(ns, text)));
}
inline IEC_STRING dt_to_string(int64_t ns) {
    char text[kIecTextCapacity];
    return literal(text, static_cast<uint32_t>(format_dt_literal(ns, text)));
}

// A STRING to a number: decimal with an optional sign, or 2#, 8#, 16# digits ('_' between digits
// allowed), spaces around; anything else gives 0. Integers wrap to the target's width.
template <class T>
T from_string(const IEC_STRING& s) {
    const char* p = s.body;
    const char* end = s.body + length(s);
    while (p < end && *p == ' ')
        ++p;
    while (end > p && end[-1] == ' ')
        --end;
    if constexpr (std::is_same_v<T, bool>) {
        size_t n = static_cast<size_t>(end - p);
        if (n == 1) return *p == '1';
        if (n != 4) return false;
        const char* t = "TRUE";
        for (size_t i = 0; i < 4; ++i) {
            char c = p[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != t[i]) return false;
        }
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        char text[kCap + 1];
        size_t n = 0;
        for (const char* q = p; q < end; ++q) {
            if (*q != '_') text[n++] = *q;
        }
        if (n > 0 && text[0] == '+') {
            std::memmove(text, text + 1, --n);
        }
        T value = 0;
        auto r = std::from_chars(text, text + n, value);
        if (r.ec != std::errc() || r.ptr != text + n) return 0;
        return value;
    } else {
        bool negative = false;
        if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
        uint64_t base = 10;
        const char* hash =
            static_cast<const char*>(std::memchr(p, '#', static_cast<size_t>(end - p)));
        if (hash != nullptr) {
            if (hash - p == 1 && (*p == '2' || *p == '8')) {
                base = static_cast<uint64_t>(*p - '0');
            } else if (hash - p == 2 && p[0] == '1' && p[1] == '6') {
                base = 16;
            } else {
                return 0;
            }
            p = hash + 1;
        }
        if (p == end) return 0;
        uint64_t value = 0;
        for (; p < end; ++p) {
            char c = *p;
            uint64_t d;
            if (c == '_') continue;
            if (c >= '0' && c <= '9') {
                d = static_cast<uint64_t>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<uint64_t>(c - 'A' + 10);
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<uint64_t>(c - 'a' + 10);
            } else {
                return 0;
            }
            if (d >= base) return 0;
            value = value * base + d;
        }
        if (negative) value = uint64_t{0} - value;
        return static_cast<T>(value);
    }
}

// ---- Cells reached through references ------------------------------------------------------

// A VAR_IN_OUT or a FUNCTION's VAR_OUTPUT: the caller's value and its flags byte. Writes are
// skipped while the caller's cell is forced; a plain local has a flags byte that is never set.
template <class S>
struct ref {
    S* value;
    uint8_t* flags;

    bool connected() const { return value != nullptr; }
    S get() const { return plc::shared_load(*value); }
    void set(const S& v) const {
        if ((plc::shared_load(*flags) & FLAG_FORCED) == 0) plc::shared_store(*value, v);
    }
};

inline uint8_t unforced_flags = 0;  // never written

template <class S>
ref<S> cell_ref(value_cell<S>& cell) {
    return ref<S>{&cell.value, &cell.flags};
}
template <class S>
ref<S> local_ref(S& value) {
    return ref<S>{&value, &unforced_flags};
}
template <class S>
ref<S> no_ref() {
    return ref<S>{nullptr, nullptr};
}

// ---- Function blocks -----------------------------------------------------------------------

// The frame of every block body: ENO follows EN; false ends the run.
inline bool enter(value_cell<IEC_BOOL>& en, value_cell<IEC_BOOL>& eno) {
    bool on = plc::cell_true(en);
    plc::cell_set_bool(eno, on);
    return on;
}

}  // namespace plc::st
