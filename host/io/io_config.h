// The --io file: Modbus TCP devices that plc-run polls into %I and writes from %Q (README "I/O").
//
//   [[device]]
//   name = "press"          # unique; names the device in stats and events
//   host = "127.0.0.1"      # a name or a numeric address
//   port = 502              # default 502
//   unit = 1                # the unit identifier, 0 to 255; default 1
//   period_ms = 100         # one poll every period, 1 to 60000; default 100
//   timeout_ms = 1000       # the response timeout (and the connection's), 1 to 10000; default 1000
//   status = "%IB100"       # optional: the device's status byte (host/io/modbus_device.h)
//
//   [[device.read]]         # one request per poll
//   function = 3            # 1 coils, 2 discrete inputs, 3 holding registers, 4 input registers
//   start = 0               # the first address, 0 to 65535
//   count = 10              # 1 to 2000 bits, 1 to 125 registers
//   into = "%IW20"          # an %I address: a bit address for bits, a word address for registers
//
//   [[device.write]]
//   function = 16           # 5 one coil, 15 coils, 6 one register, 16 registers
//   start = 0
//   count = 4               # 1 for 5 and 6; 1 to 1968 coils, 1 to 123 registers
//   from = "%QW20"          # a %Q address: a bit address for coils, a word address for registers
//   when = "change"         # "change": when the values differ from those last written (and
//                           # after every connection); "period": every poll
//
// No two reads (of any devices) and status bytes may share a bit of %I.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/address.h"

namespace host::io {

struct ReadBlock {
    int function;
    uint32_t start;
    uint32_t count;
    plc::io::Address into;
};

struct WriteBlock {
    int function;
    uint32_t start;
    uint32_t count;
    plc::io::Address from;
    bool on_change;
};

struct DeviceConfig {
    std::string name;
    std::string host;
    int port;
    int unit;
    int period_ms;
    int timeout_ms;
    std::optional<plc::io::Address> status;
    std::vector<ReadBlock> reads;
    std::vector<WriteBlock> writes;
};

// The devices of the file, checked against the module's image sizes; throws FileError
// (host/io/toml_file.h) naming the file, the line and the key.
std::vector<DeviceConfig> read_io_file(const std::string& file,
                                       const uint32_t (&sizes)[plc::io::kAreaCount]);

}  // namespace host::io
