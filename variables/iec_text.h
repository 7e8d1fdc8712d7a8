// IEC literals of time values, as compiled programs' STRING conversions and plc-run print them:
// T#1d2h3m4s5ms (TIME), D#2024-01-15 (DATE), TOD#12:30:05.25 (TOD), DT#2024-01-15-12:30:05 (DT).
// Values are nanoseconds: of a duration, since midnight, or since 1970-01-01 00:00:00 UTC. No
// allocation: every function writes into a caller's buffer of at least kIecTextCapacity characters
// and returns the number written (no terminator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace plc {

// The longest TIME text, a negative one with all seven units, takes 34 characters, so no 64-bit
// nanosecond value reaches this limit.
constexpr size_t kIecTextCapacity = 48;

namespace detail {

// Returns the new end position, which callers pass on as the next at. Text that would pass the
// capacity is cut off silently.
inline size_t append(char* out, size_t at, const char* text) {
    while (*text != '\0' && at < kIecTextCapacity)
        out[at++] = *text++;
    return at;
}

// Digits come out lowest first into a scratch array and are copied back reversed. A uint64_t needs
// at most 20 of its 24 places; min_digits must not exceed 24. For example, 5 with min_digits 2
// gives 05.
inline size_t append_number(char* out, size_t at, uint64_t value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0 && at < kIecTextCapacity)
        out[at++] = digits[--n];
    return at;
}

constexpr bool leap_year(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Whether y-m-d is a day of the calendar: D# literals and CONCAT_DATE take only those.
constexpr bool is_calendar_day(int64_t y, int64_t m, int64_t d) {
    constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap_year(y) ? 1 : 0);
}

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
inline void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of a
    // year and month lengths follow one formula.
    z += 719468;
    // A 400-year era has 146097 days. Division truncates toward zero, so negative z is shifted
    // first to round down, keeping doe in 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. Day 0 gives doe 135080, yoe 369
    // and doy 306, hence mp 10 and 1 January 1970.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    y += m <= 2;
}

// Year, month, day (proleptic Gregorian) to days since 1970-01-01: civil_from_days inverted.
inline int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr int64_t kNsPerDay = 86400 * int64_t{1000000000};

// Rounds down where plain division truncates: -1 ns lies in day -1, not day 0, which leaves a
// non-negative time of day. b must not be zero.
inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline size_t append_date(char* out, size_t at, int64_t days) {
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 0) {
        at = append(out, at, "-");
        y = -y;
    }
    at = append_number(out, at, static_cast<uint64_t>(y), 4);
    at = append(out, at, "-");
    at = append_number(out, at, m, 2);
    at = append(out, at, "-");
    return append_number(out, at, d, 2);
}

// HH:MM:SS with the fraction of the second, without trailing zeros.
inline size_t append_clock(char* out, size_t at, int64_t ns_of_day) {
    // The argument must not be negative, since the cast would turn it into a huge count.
    uint64_t ns = static_cast<uint64_t>(ns_of_day);
    uint64_t seconds = ns / 1000000000;
    uint64_t fraction = ns % 1000000000;
    at = append_number(out, at, seconds / 3600, 2);
    at = append(out, at, ":");
    at = append_number(out, at, seconds / 60 % 60, 2);
    at = append(out, at, ":");
    at = append_number(out, at, seconds % 60, 2);
    if (fraction != 0) {
        // The remaining digit count becomes the minimum width, which preserves leading zeros:
        // 50000000 ns shrinks to 5 with digits 2 and prints as .05.
        int digits = 9;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        at = append(out, at, ".");
        at = append_number(out, at, fraction, digits);
    }
    return at;
}

}  // namespace detail

// T#1s750ms; T#-2m; T#0s for zero.
inline size_t format_time_literal(int64_t ns, char* out) {
    size_t at = detail::append(out, 0, "T#");
    // Negating as unsigned also handles the smallest int64_t, whose magnitude has no signed
    // counterpart.
    uint64_t rest = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    if (ns < 0) at = detail::append(out, at, "-");
    if (rest == 0) return detail::append(out, at, "0s");
    struct Unit {
        uint64_t ns;
        const char* name;
    };
    static constexpr Unit kUnits[] = {
        {86400000000000ULL, "d"},
        {3600000000000ULL, "h"},
        {60000000000ULL, "m"},
        {1000000000ULL, "s"},
        {1000000ULL, "ms"},
        {1000ULL, "us"},
        {1ULL, "ns"},
    };
    // Units must run from largest to smallest, as each takes its share of the remainder.
    for (const Unit& unit : kUnits) {
        uint64_t count = rest / unit.ns;
        rest %= unit.ns;
        if (count == 0) continue;
        at = detail::append_number(out, at, count);
        at = detail::append(out, at, unit.name);
    }
    return at;
}

inline size_t format_date_literal(int64_t ns, char* out) {
    size_t at = detail::append(out, 0, "D#");
    return detail::append_date(out, at, detail::floor_div(ns, detail::kNsPerDay));
}

inline size_t format_tod_literal(int64_t ns, char* out) {
    size_t at = detail::append(out, 0, "TOD#");
    int64_t day = detail::floor_div(ns, detail::kNsPerDay);
    return detail::append_clock(out, at, ns - day * detail::kNsPerDay);
}

inline size_t format_dt_literal(int64_t ns, char* out) {
    size_t at = detail::append(out, 0, "DT#");
    // Date and clock share this one day number, so they agree before 1970 too: -1 ns gives
    // 1969-12-31-23:59:59.999999999.
    int64_t day = detail::floor_div(ns, detail::kNsPerDay);
    at = detail::append_date(out, at, day);
    at = detail::append(out, at, "-");
    return detail::append_clock(out, at, ns - day * detail::kNsPerDay);
}

}  // namespace plc
