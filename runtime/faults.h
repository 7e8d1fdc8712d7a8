// Run-time faults of compiled programs: the operations that keep a defined result where C++ would
// have none (an integer division by zero gives 0, an array index outside the bounds goes to the
// nearest bound, ...) are counted at their place in the program's source, and the first fault of
// each place is logged at level 1 ("division by zero at pid.st:12:17 (counted from now on)"), so a
// program runs on and its user learns of it. An extension of the module's exported surface
// (exports/extensions/faults.exports): a host finds these names with dlsym and does without them.
//
// The places: the compiler generates one entry per operation that can fault (its file, line,
// column and kind), in a constant table beside the variable table, and a counter per entry
// (PLC_DEFINE_FAULT_PLACES); a module without a compiled program has none. Generated code reaches
// the counters only through the hooks of application/faults.h, on the path of the fault alone.
//
// Concurrency contract:
//   - The thread that runs the program (the PLC thread; the starting thread during startPLC's
//     initialisation) is the only writer of the counters. It never waits and allocates nothing: a
//     fault stores its place's count (and, the first time, its tick and one log message, through
//     the lock-free log ring).
//   - Every start (startPLC, before config_init__) sets the counters to 0: they count the faults of
//     this run, and the first fault of each place in a run is logged.
//   - Readers (quenbar_faults, any thread, any number) load each count whole; a count above 0 comes
//     with the first fault's tick (release and acquire). Nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

extern "C" {

// The kinds of fault, by their number.
enum : uint32_t {
    QUENBAR_FAULT_DIVISION_BY_ZERO = 0,    // an integer or TIME division or MOD by 0: gives 0
    QUENBAR_FAULT_INDEX_OUT_OF_RANGE = 1,  // an array index outside the bounds: the nearest bound
    QUENBAR_FAULT_NULL_DEREFERENCE = 2,    // a reference or pointer that is NULL, dereferenced
    QUENBAR_FAULT_SUBRANGE = 3,            // a value outside its subrange type: the nearest bound
    QUENBAR_FAULT_KINDS = 4
};

// A place of the program where an operation can fault.
struct quenbar_fault_place {
    const char* file;  // the source file's name, without its folders; zero-terminated
    uint32_t line;     // from 1
    uint32_t column;   // from 1, in bytes
    uint32_t kind;     // QUENBAR_FAULT_*
};

// What a place has seen in this run.
struct quenbar_fault_count {
    uint64_t count;       // faults at the place since the start
    uint32_t first_tick;  // __tick of the first fault's scan (during startPLC's initialisation:
                          // the tick before the run's first); only when count is above 0
    uint32_t reserved;    // 0
};

// The program's places, constant for the module's life, in the order of the generated table;
// *count gets their number (0: no place can fault). Any thread.
PLC_EXPORT const quenbar_fault_place* quenbar_fault_places(uint32_t* count);
// Copies the counts of places `first` to `first + count - 1` (those that exist) into `out`, and
// returns how many places have faulted in this run (a host that polls it learns of a new one
// without copying). `out` may be null when `count` is 0. Any thread; never waits.
PLC_EXPORT uint32_t quenbar_faults(uint32_t first, uint32_t count, quenbar_fault_count* out);

}  // extern "C"

namespace plc {

// A kind's name in JSON and its words in messages.
struct FaultKindName {
    const char* id;    // division_by_zero
    const char* text;  // division by zero
};
inline constexpr FaultKindName kFaultKinds[QUENBAR_FAULT_KINDS] = {
    {"division_by_zero", "division by zero"},
    {"index_out_of_range", "index out of range"},
    {"null_dereference", "NULL dereference"},
    {"subrange", "value out of its subrange"},
};
inline const FaultKindName& fault_kind_name(uint32_t kind) {
    static constexpr FaultKindName unknown{"unknown", "fault"};
    return kind < QUENBAR_FAULT_KINDS ? kFaultKinds[kind] : unknown;
}

// "division by zero at pid.st:12:17" into `out` (at most `capacity` bytes, cut there; no
// terminating zero): its length. The one form of a place in messages, the module's and a host's.
inline size_t fault_text(const quenbar_fault_place& place, char* out, size_t capacity) {
    size_t at = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0' && at < capacity; ++text)
            out[at++] = *text;
    };
    auto put_number = [&](uint32_t n) {
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0 && at < capacity)
            out[at++] = digits[--count];
    };
    put(fault_kind_name(place.kind).text);
    put(" at ");
    put(place.file != nullptr ? place.file : "?");
    put(":");
    put_number(place.line);
    put(":");
    put_number(place.column);
    return at;
}

// A place's counter, as the generated program defines them (one per place, zero-initialised) and
// the thread that runs the program writes them.
struct alignas(8) fault_counter {
    uint64_t count;
    uint32_t first_tick;
};

// The program's table: its places and their counters, `count` of each.
struct fault_table {
    const quenbar_fault_place* places;
    fault_counter* counters;
    uint32_t count;
};
// Generated with the application (PLC_DEFINE_FAULT_PLACES); a module without one keeps the
// default, no place (a weak definition that the application's replaces at link time).
extern const fault_table fault_places;

// Counts a fault at place `at` of the table; the first one of the place in this run also records
// the scan's tick and logs the place at level 1. The thread that runs the program; never waits.
[[gnu::cold]] void record_fault(uint32_t at);
// Every counter to 0: the start of a run, before the program's initialisation.
void faults_start();

}  // namespace plc

// Defines the program's fault table over `places` (a constant array of quenbar_fault_place) and
// `counters` (an array of as many plc::fault_counter); used once, next to the variable table.
#define PLC_DEFINE_FAULT_PLACES(places, counters)                                       \
    namespace plc {                                                                     \
    static_assert(sizeof(places) / sizeof((places)[0]) ==                               \
                  sizeof(counters) / sizeof((counters)[0]));                            \
    extern const fault_table fault_places = {                                           \
        places, counters, static_cast<uint32_t>(sizeof(places) / sizeof((places)[0]))}; \
    }
