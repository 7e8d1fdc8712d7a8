// A test application for the retain store: a variable table with retained cells of every size and
// layout, the debug side's restore and save walks over it, and the runtime's hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "variables/plc_variables.h"

namespace retain_app {

// The cells, in table order (entry 2 is skipped by every walk, code 60):
//   0 flag   value_cell BOOL      (code 15)  1 byte
//   1 count  value_cell UINT      (code 7)   2 bytes
//   3 level  value_cell DINT      (code 0)   4 bytes
//   4 text   value_cell STRING[20] (code 16) 127 bytes
//   5 total  ref_cell LINT        (code 21)  8 bytes, behind the pointer
//   6 speed  ref_cell of an output INT (code 43)  2 bytes, behind the pointer
//   7 spare  value_cell BOOL      (code 15), never retained by the scenarios
struct Values {
    IEC_BOOL flag;
    IEC_UINT count;
    IEC_DINT level;
    IEC_STRING text;
    IEC_LINT total;
    IEC_INT speed;
};
enum Entry { kFlag = 0, kCount = 1, kLevel = 3, kText = 4, kTotal = 5, kSpeed = 6, kSpare = 7 };
constexpr uint8_t kTextCapacity = 20;  // characters text is declared to hold

// The values that config_init__ gives every cell, and the values that config_run__ gives them in
// the scan with tick t.
Values initial_values();
Values values_of_tick(uint32_t tick);

// The cells' current real values (read whole), and a direct write of them.
Values current();
void set_current(const Values& values);
bool same(const Values& a, const Values& b);

// The retained values' bytes as the walks hand them over, in table order.
std::vector<uint8_t> retained_bytes(const Values& values);

// The sizes of the retained values, in table order, and their entries.
std::vector<uint32_t> retained_sizes();
std::vector<Entry> retained_entries();

// Which entries carry FLAG_RETAIN (all other flags bits cleared). Set before InitRetain.
void retain_only(const std::vector<Entry>& entries);

// The debug side's steps over this table.
bool restore();    // the retain store's restore: InitRetain, CheckRetainBuffer, the Remind walk
void save_walk();  // one Retain per retained cell, in table order, offsets from 0
void save_scan();  // the retain store's save steps around a walk that hands every retained cell

// The hooks: config_run__ applies values_of_tick when `program_runs` is set; __init_py_ext
// returns `init_py_ext_result`; __init_debug records what restore() returned.
extern bool program_runs;
extern int32_t init_py_ext_result;
extern bool last_restore_result;

}  // namespace retain_app
