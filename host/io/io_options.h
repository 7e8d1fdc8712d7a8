// plc-run's options for the process image's peers: the Modbus TCP server (--modbus,
// --modbus-allow, --modbus-map) and the Modbus TCP devices of an --io file. Defined here and added
// to the command line by host/options.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/io/cidr.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace host::io {

struct IoOptions {
    std::optional<std::string> modbus;  // [ADDR:]PORT as given
    std::string modbus_address;         // parsed from it
    int modbus_port = 0;
    std::vector<Cidr> modbus_allow;  // empty: every client
    std::vector<std::string> modbus_allow_text;
    std::string modbus_map;  // a map file instead of the default map
    std::string io_file;     // the devices to poll

    bool any() const { return modbus.has_value() || !io_file.empty(); }
};

// Adds the options to `app`; each one excludes `virtual_time` (a virtual run's inputs come from
// the console and --force).
void define_io_options(CLI::App& app, IoOptions& options, CLI::Option* virtual_time);

}  // namespace host::io
