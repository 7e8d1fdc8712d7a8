// Where the Modbus server's four tables lie in the process image.
//
// The default map (README "I/O"), from the module's image sizes:
//   coils               0 ..  8 x |Q| - 1   %QX0.0 on, coil n = %QX(n / 8).(n % 8)
//   discrete inputs     0 ..  8 x |I| - 1   %IX0.0 on
//   input registers     0 ..  |I| / 2 - 1   %IW0 on, register n = %IWn
//   holding registers   0 ..  |Q| / 2 - 1   %QW0 on
//                       32768 .. 32768 + |M| / 2 - 1   %MW0 on (register 32768 + n = %MWn)
// (bit tables stop at 65536 addresses). A map file replaces it whole: per table, ranges of
// addresses, each from a first address of the image on.
//
// A register is its word's value: the word's two bytes little-endian in the image, sent most
// significant byte first as Modbus sends every register.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/address.h"

namespace host::io {

enum class Table { coils = 0, discrete_inputs = 1, holding_registers = 2, input_registers = 3 };
constexpr int kTableCount = 4;
constexpr const char* kTableNames[kTableCount] = {"coils", "discrete_inputs", "holding_registers",
                                                  "input_registers"};

constexpr bool is_bit_table(Table table) {
    return table == Table::coils || table == Table::discrete_inputs;
}

// The first holding register of %MW0 in the default map.
constexpr uint32_t kDefaultMemoryRegisters = 32768;

// `count` Modbus addresses from `start`, lying from `at` on: bits from a bit address, registers
// from a word address.
struct MapRange {
    uint32_t start;
    uint32_t count;
    plc::io::Address at;
};

// A run of a request's addresses that lies in one area: bits from bit `first` of the area
// (byte first / 8), or registers from byte `first`.
struct Segment {
    uint32_t area;
    uint32_t first;
    uint32_t count;
};

struct ModbusMap {
    std::vector<MapRange> tables[kTableCount];  // each sorted by start, none overlapping

    // The segments of [address, address + count) of a table, in address order; false when an
    // address of it is not mapped.
    bool resolve(Table table, uint32_t address, uint32_t count, std::vector<Segment>& out) const;
};

ModbusMap default_map(const uint32_t (&sizes)[plc::io::kAreaCount]);

// A map file (README "I/O"); throws FileError (host/io/toml_file.h).
ModbusMap read_map_file(const std::string& file, const uint32_t (&sizes)[plc::io::kAreaCount]);

}  // namespace host::io
