// What plc-run's `stats` and --json tell of the process image's peers: the Modbus server's clients
// and every device of the --io file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/json.h"

namespace host::io {

struct ServerClient {
    std::string peer;  // address:port
    uint64_t requests;
};

struct ServerStats {
    std::string address;
    int port;
    uint64_t accepted;    // connections accepted
    uint64_t refused;     // connections refused: the limit of clients reached
    uint64_t disallowed;  // connections refused: not of a network of --modbus-allow
    uint64_t requests;    // requests answered (exceptions included)
    uint64_t exceptions;  // exception responses
    uint64_t dropped;     // connections closed for a malformed frame or a time limit
    std::vector<ServerClient> clients;
};

struct DeviceStats {
    std::string name;
    bool connected;
    std::string last_error;  // empty: none since the last good poll
    uint64_t consecutive_failures;
    uint64_t polls;
    uint64_t failures;
    int64_t round_trip_us;  // of the last request answered; -1: none yet
    int64_t last_good_ms;   // wall time of the last poll without a failure, ms since 1970; 0: none
    int64_t period_p99_us;  // of the intervals between poll starts; -1: fewer than two polls
    int64_t period_max_us;
};

struct IoStats {
    std::optional<ServerStats> server;
    std::vector<DeviceStats> devices;

    Json json_server() const;
    Json json_devices() const;
    std::string text() const;  // "; modbus: ...; devices: ..." or empty
};

// A device's status as a JSON object, the same in `stats` and in its `io_device` event.
Json device_json(const DeviceStats& device);
// And as text: "press connected, 12 polls, ..."
std::string device_text(const DeviceStats& device);

}  // namespace host::io
