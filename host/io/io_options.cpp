#include "host/io/io_options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>

#include "host/web_server.h"

namespace host::io {

bool Cidr::contains(const uint8_t* bytes, bool is_v6) const {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (is_v6 && !v6 && std::equal(kMapped, kMapped + 12, bytes)) {
        bytes += 12;  // an IPv4 client on an IPv6 socket
        is_v6 = false;
    }
    if (is_v6 != v6) return false;
    int bits = prefix;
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

void define_io_options(CLI::App& app, IoOptions& options, CLI::Option* virtual_time) {
    CLI::Option* modbus =
        app.add_option_function<std::string>(
               "--modbus",
               [&options](const std::string& text) {
                   std::string error;
                   if (!parse_listen_address(text, options.modbus_address, options.modbus_port,
                                             error)) {
                       // The rule of the address is the live page's; the option is this one.
                       if (error.starts_with("--http")) error.replace(0, 6, "--modbus");
                       throw CLI::ValidationError(error);
                   }
                   options.modbus = text;
               },
               "serve the process image over Modbus TCP on PORT of ADDR (default 127.0.0.1; 0: a "
               "free port): the map of README \"I/O\" or of --modbus-map; Modbus has no "
               "authentication; not with --virtual")
            ->type_name("[ADDR:]PORT")
            ->excludes(virtual_time);
    app.add_option_function<std::vector<std::string>>(
           "--modbus-allow",
           [&options](const std::vector<std::string>& networks) {
               for (const std::string& text : networks) {
                   Cidr cidr;
                   std::string error;
                   if (!parse_cidr(text, cidr, error)) throw CLI::ValidationError(error);
                   options.modbus_allow.push_back(cidr);
                   options.modbus_allow_text.push_back(text);
               }
           },
           "accept Modbus clients of this network only (ADDRESS[/PREFIX]); may be repeated")
        ->type_name("CIDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->needs(modbus);
    app.add_option("--modbus-map", options.modbus_map,
                   "the Modbus map from a TOML file instead of the default one (README \"I/O\")")
        ->type_name("FILE")
        ->needs(modbus);
    app.add_option(
           "--io", options.io_file,
           "poll the Modbus TCP devices of a TOML file into %I and write %Q to them (README "
           "\"I/O\"); not with --virtual")
        ->type_name("FILE")
        ->excludes(virtual_time);
}

}  // namespace host::io
