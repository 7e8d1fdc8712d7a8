// Code generation: the checked program into the module's generated form.
//
// One C++ source holds the whole application: a record of value cells per structure, function
// block and program type (members in declaration order, EN and ENO first in blocks); per block
// and program type its exported `NAME_init__` (initial values, FLAG_RETAIN ORed in when
// retained) and `NAME_body__` (the statements; every assignment to a cell is skipped while the
// cell is forced); functions as private C++ functions; the globals, tasks and program instances
// (`RES0__INSTANCE0`); per resource `RES0_init__` and `RES0_run__`; `config_init__`,
// `config_run__`, `common_ticktime__` and `greatest_tick_count__`; the variable table `dbgvardsc`
// with one entry per cell a debugger may reach, and the debug buffer sized for it; the fault table
// with one entry per operation that can fault at run time (application/faults.h).
//
// The C++ compiler's time grows with the program about linearly: scalar cells with literal initial
// values are initialised from tables (one loop per type), the rest of an init function beyond 256
// lines goes to functions of its own, and a record of more than 1,000 members groups them in
// anonymous structures (a C++ compiler takes more than linear time over one long function or the
// members of one class).
//
// Beside it: the variable list (number, IEC path, type code, type name; the format plc-run reads)
// and the list of the application's exported names.
#pragma once

#include <string>
#include <vector>

#include "compiler/checker.h"
#include "compiler/source.h"

namespace stc {

struct Generated {
    std::string cpp;
    std::string vars;
    std::string exports;
};

// `sources` are the program's files, the block library's first (as Program::unit holds them): the
// others are named in the generated file's header comment, and the positions of the fault table's
// places (application/faults.h) are theirs.
Generated generate(const Program& program, const Sources& sources);

}  // namespace stc
