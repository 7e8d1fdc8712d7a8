// plc-run's options for the process image's peers: the Modbus TCP server (--modbus,
// --modbus-allow, --modbus-map) and the Modbus TCP devices of an --io file. Defined here and added
// to the command line by host/options.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace host::io {

// A network of clients that may connect: an address and the length of its prefix.
struct Cidr {
    bool v6 = false;
    std::array<uint8_t, 16> address{};  // IPv4 in the first 4 bytes
    int prefix = 0;

    // Whether `bytes` (4 for IPv4, 16 for IPv6; an IPv4-mapped IPv6 address counts as IPv4)
    // lies in the network.
    bool contains(const uint8_t* bytes, bool v6) const;
};

// "A.B.C.D/N", "X:Y::/N", or an address alone (the address only); false with the reason.
bool parse_cidr(const std::string& text, Cidr& cidr, std::string& error);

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
