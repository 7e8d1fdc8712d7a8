// Name and type checking: the syntax tree of all input files into the program model.
//
// Resolves every name (variables, types, enumeration values, POUs, standard functions), types
// every expression with the language's rules (implicit widening only; an untyped literal takes
// the type its context asks for and must fit it), folds constant literal expressions, inserts
// kConvert nodes where a value widens, and builds the configuration: resources, tasks with the
// base tick as the greatest common divisor of their intervals, program instances and the globals
// their VAR_EXTERNALs name. Without a CONFIGURATION in the sources, every PROGRAM becomes an
// instance INSTANCE0, INSTANCE1, ... of resource RES0 with one task TASK0 of 20 ms (TASK1, TASK2,
// ... when a POU or type of the sources is named TASK0).
//
// The checks live in parts, one file per section (checker_internal.h lists them); the model they
// fill holds only what code generation reads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/ast.h"
#include "compiler/source.h"
#include "compiler/types.h"
#include "io/address.h"

namespace stc {

// The variable table holds at most this many entries.
constexpr uint64_t kMaxTableEntries = 262144;

struct Program {
    Unit unit;  // the library's declarations first, then the files' in order
    std::vector<std::unique_ptr<Type>> types;
    std::map<std::string, const Type*> named_types;
    std::vector<std::unique_ptr<PouModel>> pous;  // library first, then in source order
    std::map<std::string, PouModel*> pou_by_name;
    std::vector<const Type*> structs;  // named structures, each after the ones it contains
    std::vector<PouModel*> blocks;     // user FBs and programs, each after the blocks it holds
    ConfigModel config;
    uint64_t table_entries = 0;
    uint32_t python_instances = 0;
    // The bytes of the %I, %Q and %M images (io/address.h), which located variables lie within.
    uint32_t image_bytes[3] = {plc::io::kDefaultInputBytes, plc::io::kDefaultOutputBytes,
                               plc::io::kDefaultMemoryBytes};
    const Type* elementary[kElemCount] = {};
};

// Checks `program.unit`, filling the rest of `program`. False when an error was reported.
bool check(Program& program, Diagnostics& diagnostics);

}  // namespace stc
