// The Modbus TCP server of plc-run (--modbus): the process image, through the map of
// host/io/modbus_map.h, to any number of clients up to a limit, on one thread of its own that
// never waits for a client.
//
// Protocol: function codes 1, 2, 3, 4 (reads), 5, 6, 15, 16 (writes) and 23 (write, then read);
// any unit identifier, echoed. Reads answer from the image of the last scan (one scan's values
// for the whole request); writes land in the image before the next scan, the whole request in
// one scan (host/io/process_image.h). Exceptions: 01 illegal function (another code), 02 illegal
// data address (an address of the request that the map does not cover), 03 illegal data value
// (a count of 0 or over the protocol's limits, a byte count that does not match, a coil value
// other than FF00 or 0000, a request of the wrong length for its function), 06 server busy (the
// module's queue of writes is full until the next scan).
//
// Connections (the limits, kLimits below, are README "I/O"'s):
//   - at most 64 clients at once: the next is accepted and closed at once, the others go on;
//   - a client not in --modbus-allow is closed at once;
//   - a frame whose header is not Modbus TCP's (protocol identifier not 0, a length below 2 or
//     over 254) closes the connection: there is no way to find the next frame;
//   - a frame begun and not complete within 2 s (a truncated frame, a length that promises more
//     than comes) closes the connection, and so does a connection without a request for 60 s;
//   - answers wait in a queue of 16 KiB per client; a client that does not read fills it, is no
//     longer read from, and is closed when nothing could be sent to it for 10 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/io/cidr.h"
#include "host/io/io_stats.h"
#include "host/io/modbus_map.h"
#include "host/module.h"

namespace host::io {

struct ServerLimits {
    int max_clients = 64;
    int frame_ms = 2000;
    int idle_ms = 60000;
    int send_ms = 10000;
    size_t queued_bytes = 16384;
};
constexpr ServerLimits kLimits{};

// A request's PDU answered from the image: the reply's PDU (an exception's included) in `reply`.
// Separate from the sockets, so that the protocol is the same whoever carries it.
class ModbusProtocol {
  public:
    ModbusProtocol(const ModuleApi::ProcessImage& image, const ModbusMap& map)
        : image_(image), map_(map) {}
    // True when the reply is an exception.
    bool answer(const uint8_t* pdu, size_t length, std::vector<uint8_t>& reply);

  private:
    uint8_t read_bits(Table table, uint32_t start, uint32_t count, std::vector<uint8_t>& reply);
    uint8_t read_registers(Table table, uint32_t start, uint32_t count,
                           std::vector<uint8_t>& reply);
    uint8_t write_bits(uint32_t start, uint32_t count, const uint8_t* packed);
    uint8_t write_registers(uint32_t start, uint32_t count, const uint8_t* big_endian);

    const ModuleApi::ProcessImage& image_;
    const ModbusMap& map_;
    std::vector<Segment> segments_;
    std::vector<uint8_t> bytes_;
};

class ModbusServer {
  public:
    ModbusServer(const ModuleApi::ProcessImage& image, ModbusMap map, std::vector<Cidr> allow,
                 ServerLimits limits = kLimits);
    ~ModbusServer();

    // Binds and listens (port 0: a free one); false with the reason.
    bool listen(const std::string& address, int port, std::string& error);
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    void start();
    void stop();
    ServerStats stats() const;

  private:
    struct Connection;
    void run();
    void accept_clients();
    void on_readable(Connection& connection);
    void process(Connection& connection);
    void flush(Connection& connection);
    void watch(Connection& connection);
    void close(int fd, bool dropped);
    void check_times();

    ModbusMap map_;
    ModbusProtocol protocol_;
    std::vector<Cidr> allow_;
    ServerLimits limits_;
    std::string address_;
    int port_ = 0;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::vector<uint8_t> reply_;
    // The connections by their socket; the lock keeps stats() apart from the server's changes.
    mutable std::mutex lock_;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::atomic<uint64_t> accepted_{0}, refused_{0}, disallowed_{0}, requests_{0}, exceptions_{0},
        dropped_{0};
};

}  // namespace host::io
