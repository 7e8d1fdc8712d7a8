/*
 * Renders the counters of the server and the devices as JSON and as one line of text. It works on
 * copies already taken, so it needs no locks, and the two per-device functions also serve the
 * io_device event, which keeps both outputs alike.
 */
#include "host/io/io_stats.h"

#include <fmt/format.h>

namespace host::io {

// Here -1 and 0 go out as they are for "none yet"; only the text form turns negative times into
// "-".
Json device_json(const DeviceStats& d) {
    return Json{{"name", json_text(d.name)},
                {"connected", d.connected},
                {"last_error", json_text(d.last_error)},
                {"consecutive_failures", d.consecutive_failures},
                {"polls", d.polls},
                {"failures", d.failures},
                {"round_trip_us", d.round_trip_us},
                {"last_good_ms", d.last_good_ms},
                {"period_p99_us", d.period_p99_us},
                {"period_max_us", d.period_max_us}};
}

// After one refused connection: "press down, 0 polls, 1 failed (1 in a row: connect: Connection
// refused), round trip -, period p99 -". Failed connection attempts count as failures but not as
// polls, so the second number can be the larger.
std::string device_text(const DeviceStats& d) {
    return fmt::format("{} {}, {} polls, {} failed ({} in a row{}), round trip {}, period p99 {}",
                       d.name, d.connected ? "connected" : "down", d.polls, d.failures,
                       d.consecutive_failures, d.last_error.empty() ? "" : ": " + d.last_error,
                       d.round_trip_us < 0 ? "-" : fmt::format("{} us", d.round_trip_us),
                       d.period_p99_us < 0 ? "-" : fmt::format("{} us", d.period_p99_us));
}

// The caller must have checked that `server` is set, as it is dereferenced here without a test.
Json IoStats::json_server() const {
    // Made as an array from the start, so that no clients gives [] and not null.
    Json clients = Json::array();
    for (const ServerClient& client : server->clients)
        clients.push_back(Json{{"peer", client.peer}, {"requests", client.requests}});
    return Json{{"address", server->address},   {"port", server->port},
                {"clients", clients},           {"accepted", server->accepted},
                {"refused", server->refused},   {"disallowed", server->disallowed},
                {"requests", server->requests}, {"exceptions", server->exceptions},
                {"dropped", server->dropped}};
}

Json IoStats::json_devices() const {
    Json list = Json::array();
    for (const DeviceStats& device : devices)
        list.push_back(device_json(device));
    return list;
}

// Each part begins with "; " so that the result can be appended to a line; with no server and no
// devices it adds nothing.
std::string IoStats::text() const {
    std::string text;
    if (server) {
        text += fmt::format(
            "; modbus: {} clients, {} accepted, {} refused, {} disallowed, {} requests, {} "
            "exceptions, {} dropped",
            server->clients.size(), server->accepted, server->refused, server->disallowed,
            server->requests, server->exceptions, server->dropped);
    }
    for (const DeviceStats& device : devices)
        text += "; device " + device_text(device);
    return text;
}

}  // namespace host::io
