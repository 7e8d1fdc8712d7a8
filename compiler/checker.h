// Name and type checking: the syntax tree of all input files into the program model.
//
// Resolves every name (variables, types, enumeration values, POUs, standard functions), types
// every expression with the language's rules (implicit widening only: mixed operands meet in the
// smallest type both widen to; an untyped literal takes the type its context asks for and must fit
// it), folds constant literal expressions and named constants where a value is needed when
// compiling, inserts kConvert nodes where a value widens, and builds the configuration: resources,
// tasks with the base tick as the greatest common divisor of their intervals, program instances and
// the globals their VAR_EXTERNALs name; the interfaces, the methods and properties of blocks with
// their lines of EXTENDS, and the references (no address of a temporary is taken). Without a
// CONFIGURATION in the sources, every PROGRAM becomes an instance INSTANCE0, INSTANCE1, ... of
// resource RES0 with one task TASK0 of 20 ms (TASK1, TASK2, ... when a POU or type of the sources
// is named TASK0).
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

// A test of a test build: the test block, run alone from a fresh start (testing/README.md).
struct TestModel {
    PouModel* pou = nullptr;
    int64_t limit_ns = 0;  // {attribute 'time_limit'}; 0: the runner's default
    // The globals that the block's VAR_EXTERNALs name, in the order of pou->externals.
    std::vector<const Variable*> bindings;
};

struct Program {
    bool test_build = false;  // the sources with their tests, into a test module
    bool coverage = false;    // a test build with coverage counters
    Unit unit;                // the library's declarations first, then the files' in order
    std::vector<std::unique_ptr<Type>> types;
    std::map<std::string, const Type*> named_types;
    std::vector<std::unique_ptr<PouModel>> pous;  // library first, then in source order
    std::map<std::string, PouModel*> pou_by_name;
    std::vector<const Type*> structs;  // named structures, each after the ones it contains
    std::vector<PouModel*> blocks;     // user FBs and programs, each after the blocks it holds
                                       // and the block it extends
    // Both, each after every structure and block it holds (a block after the one it extends
    // too): the order of their C++ records.
    std::vector<const Type*> records;
    std::vector<std::unique_ptr<InterfaceModel>> interfaces;  // in source order
    std::map<std::string, InterfaceModel*> interface_by_name;
    std::vector<PouModel*> methods;  // of every block and interface, property accessors too
    ConfigModel config;
    std::vector<TestModel> tests;  // a test build's, in source order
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
