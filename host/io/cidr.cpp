/*
 * Decides whether a client's address lies in an allowed network: parse_cidr turns the option's
 * text into a family, address bytes and prefix length, and Cidr::contains compares a client's raw
 * bytes with them under that prefix.
 */
#include "host/io/cidr.h"

#include <arpa/inet.h>

#include <algorithm>

namespace host::io {

bool Cidr::contains(const uint8_t* bytes, bool is_v6) const {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // Only for an IPv4 network is the mapped form unwrapped; an IPv6 network compares all 16 bytes
    // as they came.
    if (is_v6 && !v6 && std::equal(kMapped, kMapped + 12, bytes)) {
        bytes += 12;  // an IPv4 client on an IPv6 socket
        is_v6 = false;
    }
    if (is_v6 != v6) return false;
    int bits = prefix;
    // For /20 the masks are 0xFF, 0xFF and 0xF0; /0 compares nothing, so it takes the whole
    // family.
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
        if ((bytes[i] & mask) != (address[static_cast<size_t>(i)] & mask)) return false;
    }
    return true;
}

bool parse_cidr(const std::string& text, Cidr& cidr, std::string& error) {
    std::string address = text;
    std::string length;
    if (size_t slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        length = text.substr(slash + 1);
    }
    cidr = Cidr{};
    if (inet_pton(AF_INET, address.c_str(), cidr.address.data()) == 1) {
        cidr.prefix = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), cidr.address.data()) == 1) {
        cidr.v6 = true;
        cidr.prefix = 128;
    } else {
        error = "--modbus-allow takes ADDRESS[/PREFIX] with a numeric address, not '" + text + "'";
        return false;
    }
    if (!length.empty() || text.find('/') != std::string::npos) {
        int most = cidr.prefix;
        if (length.empty() || length.size() > 3 ||
            length.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(length) > most) {
            error = "--modbus-allow: the prefix length must be 0 to " + std::to_string(most) +
                    ", not '" + length + "'";
            return false;
        }
        cidr.prefix = std::stoi(length);
    }
    return true;
}

}  // namespace host::io
