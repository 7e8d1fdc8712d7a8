// The networks of --modbus-allow.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

}  // namespace host::io
