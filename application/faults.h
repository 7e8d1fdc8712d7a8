// The run-time faults of the generated form: one hook per kind of fault, which compiled programs
// call where an operation keeps its defined result in place of one the language leaves undefined
// (README "Run-time rules"), so that the fault is counted at its place in the source and the
// place's first fault of a run is logged (runtime/faults.h).
//
// How code generation uses them (compiler/codegen.cpp):
//   - `fault_place(position, FaultKind::k...)` adds an entry to the program's fault table (the
//     source position of the operation: FILE:LINE:COL, the file without its folders; and its kind,
//     QUENBAR_FAULT_*) and returns its number as a C++ constant ("17u"); the same operation asked
//     for again gets the same entry. One entry per operation in the source that can fault: an
//     operation that cannot (a division by a literal other than 0, a constant index, checked in
//     bounds) gets none.
//   - The generated code passes that number to the hook of the kind on the path where the fault
//     happens, and only there, then gives the operation's defined result as before:
//
//         if (b == 0) [[unlikely]] ::plc::st::fault_division_by_zero(17u);
//
//     The hooks are out of line and cold: a scan without faults pays only for the test that the
//     defined result needs anyway.
//   - The table is written after the variable table (PLC_DEFINE_FAULT_PLACES) when it has
//     entries; without any, the runtime's empty default stands.
//
// The checked operations of iec_functions.h take the place as their last argument: div, mod and
// time_div (a division by zero), index (an index outside the bounds).
#pragma once

#include <cstdint>

#include "runtime/faults.h"

namespace plc::st {

// A place of the program's fault table, as fault_place numbered it.
using FaultPlace = uint32_t;

// An integer or TIME division, or MOD, by 0 (the result is 0).
inline void fault_division_by_zero(FaultPlace at) {
    plc::record_fault(at);
}
// An array index outside the array's bounds (the access goes to the nearest bound's element).
inline void fault_index_out_of_range(FaultPlace at) {
    plc::record_fault(at);
}
// A NULL reference or pointer dereferenced (the result is the one the language's rules give).
inline void fault_null_dereference(FaultPlace at) {
    plc::record_fault(at);
}
// A value outside its subrange type, clamped to the nearest bound.
inline void fault_subrange(FaultPlace at) {
    plc::record_fault(at);
}

}  // namespace plc::st
