/*
 * Serves Modbus TCP clients from one thread with an epoll loop, answering their requests out of
 * the process image. Bytes received by on_readable() are cut into frames by process(), each is
 * carried out by ModbusProtocol::answer(), and the answers queue in the connection until flush()
 * has sent them; a full queue stops the reading from that client. listen() must succeed before
 * start(), and stop() joins the thread before it closes the clients. While the thread runs, it
 * alone changes connections_, under lock_, so it can look at the map without the lock while
 * stats() takes it.
 */
#include "host/io/modbus_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace host::io {

namespace {

// The protocol's limits of one request.
constexpr uint32_t kMaxReadBits = 2000;
// These limits keep a PDU within 253 bytes. An answer of 125 registers takes 2 + 250 = 252 bytes,
// a write of 123 takes 6 + 246 = 252, and a combined request writing 121 takes 10 + 242 = 252.
constexpr uint32_t kMaxReadRegisters = 125;
constexpr uint32_t kMaxWriteBits = 1968;
constexpr uint32_t kMaxWriteRegisters = 123;
constexpr uint32_t kMaxReadWriteRegisters = 121;
constexpr size_t kHeaderBytes = 7;    // transaction, protocol, length, unit
constexpr uint32_t kMaxLength = 254;  // the unit and a PDU of at most 253 bytes
// Must hold at least one whole frame, which is at most 6 + 254 = 260 bytes; otherwise a long frame
// could never be completed. The rest lets several requests arrive in one read.
constexpr size_t kInputBytes = 4096;

// The second byte of an exception answer. kNone is never sent: it tells answer() that the helper
// succeeded.
enum Exception : uint8_t {
    kNone = 0,
    kIllegalFunction = 1,
    kIllegalAddress = 2,
    kIllegalValue = 3,
    kDeviceFailure = 4,
    kBusy = 6,
};

uint32_t be16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 8 | at[1];
}

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

using Clock = std::chrono::steady_clock;

// A steady clock, so that setting the system time neither ends connections nor keeps them alive.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- The protocol ---------------------------------------------------------------------------

bool ModbusProtocol::answer(const uint8_t* pdu, size_t length, std::vector<uint8_t>& reply) {
    // Returns true when the reply is an exception. The PDU must have at least its function byte,
    // which process() ensures by refusing a length below 2.
    reply.clear();
    const uint8_t function = pdu[0];
    // Replaces whatever the reply already holds, such as the function byte pushed before a read
    // that then fails. Function 3 with an illegal address becomes 0x83 0x02.
    auto fail = [&](uint8_t code) {
        reply.assign({static_cast<uint8_t>(function | 0x80), code});
        return true;
    };
    auto done = [&](uint8_t code) { return code != kNone ? fail(code) : false; };
    // A write is confirmed with the first five bytes of its request: the function, the address,
    // and the value or the count.
    auto echo = [&](size_t bytes) {
        reply.assign(pdu, pdu + bytes);
        return false;
    };
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4: {
            if (length != 5) return fail(kIllegalValue);
            uint32_t start = be16(pdu + 1);
            uint32_t count = be16(pdu + 3);
            bool bits = function <= 2;
            if (count < 1 || count > (bits ? kMaxReadBits : kMaxReadRegisters))
                return fail(kIllegalValue);
            reply.push_back(function);
            Table table = function == 1   ? Table::coils
                          : function == 2 ? Table::discrete_inputs
                          : function == 3 ? Table::holding_registers
                                          : Table::input_registers;
            return done(bits ? read_bits(table, start, count, reply)
                             : read_registers(table, start, count, reply));
        }
        case 5: {
            if (length != 5) return fail(kIllegalValue);
            uint32_t value = be16(pdu + 3);
            // A single coil has two valid values, 0xFF00 for on and 0 for off.
            if (value != 0xFF00 && value != 0) return fail(kIllegalValue);
            uint8_t bit = value != 0 ? 1 : 0;
            if (uint8_t code = write_bits(be16(pdu + 1), 1, &bit)) return fail(code);
            return echo(5);
        }
        case 6:
            if (length != 5) return fail(kIllegalValue);
            if (uint8_t code = write_registers(be16(pdu + 1), 1, pdu + 3)) return fail(code);
            return echo(5);
        case 15:
        case 16: {
            if (length < 6) return fail(kIllegalValue);
            uint32_t count = be16(pdu + 3);
            bool bits = function == 15;
            // The byte count sent must agree with the count of items and with the PDU's length, so
            // the helpers cannot read past the request. Ten coils need (10 + 7) / 8 = 2 bytes and
            // a PDU of 8.
            uint32_t bytes = bits ? (count + 7) / 8 : 2 * count;
            if (count < 1 || count > (bits ? kMaxWriteBits : kMaxWriteRegisters) ||
                pdu[5] != bytes || length != 6 + bytes)
                return fail(kIllegalValue);
            uint32_t start = be16(pdu + 1);
            uint8_t code =
                bits ? write_bits(start, count, pdu + 6) : write_registers(start, count, pdu + 6);
            if (code != kNone) return fail(code);
            return echo(5);
        }
        case 23: {
            if (length < 10) return fail(kIllegalValue);
            uint32_t read_start = be16(pdu + 1);
            uint32_t read_count = be16(pdu + 3);
            uint32_t write_start = be16(pdu + 5);
            uint32_t write_count = be16(pdu + 7);
            if (read_count < 1 || read_count > kMaxReadRegisters || write_count < 1 ||
                write_count > kMaxReadWriteRegisters || pdu[9] != 2 * write_count ||
                length != 10 + 2 * write_count)
                return fail(kIllegalValue);
            // Both ranges are checked before anything is written.
            if (!map_.resolve(Table::holding_registers, read_start, read_count, segments_))
                return fail(kIllegalAddress);
            // write_registers() resolves its own range before it writes, and in doing so
            // overwrites segments_. The resolve above therefore serves as a check alone, and the
            // read below resolves its range again, after the write.
            if (uint8_t code = write_registers(write_start, write_count, pdu + 10))
                return fail(code);
            reply.push_back(function);
            return done(read_registers(Table::holding_registers, read_start, read_count, reply));
        }
        default:
            return fail(kIllegalFunction);
    }
}

uint8_t ModbusProtocol::read_bits(Table table, uint32_t start, uint32_t count,
                                  std::vector<uint8_t>& reply) {
    if (start + count > 65536 || !map_.resolve(table, start, count, segments_))
        return kIllegalAddress;
    // The bytes that hold each segment's bits, all read from one scan.
    std::vector<quenbar_image_range> ranges;
    // A segment can begin and end inside a byte, so the bytes it touches are counted, not its bits
    // divided by 8. Four bits from bit 14 lie in bytes 1 and 2: 17 / 8 - 14 / 8 + 1 = 2.
    uint32_t total = 0;
    for (const Segment& s : segments_)
        total += (s.first + s.count - 1) / 8 - s.first / 8 + 1;
    // Sized in full before pointers into it are handed out, since a later growth could move the
    // buffer.
    bytes_.assign(total, 0);
    uint32_t at = 0;
    for (const Segment& s : segments_) {
        uint32_t first = s.first / 8;
        uint32_t size = (s.first + s.count - 1) / 8 - first + 1;
        ranges.push_back({s.area, first, size, bytes_.data() + at});
        at += size;
    }
    if (image_.read(ranges.data(), static_cast<uint32_t>(ranges.size()), nullptr) != 0)
        return kDeviceFailure;
    // The data's byte count, then the data, zeroed first so that the unused bits of the last byte
    // are 0. Ten bits give a count of 2 and leave six such bits.
    reply.push_back(static_cast<uint8_t>((count + 7) / 8));
    size_t base = reply.size();
    reply.resize(base + (count + 7) / 8, 0);
    // Runs on across the segments, so their bits are packed without gaps in the answer, while `at`
    // steps through the bytes read for each.
    uint32_t bit = 0;
    at = 0;
    for (const Segment& s : segments_) {
        for (uint32_t i = 0; i < s.count; ++i, ++bit) {
            // Counted from the first byte read for the segment. With first = 14, i = 2 gives 6 + 2
            // = 8, which is bit 0 of its second byte.
            uint32_t from = s.first % 8 + i;
            if ((bytes_[at + from / 8] >> (from % 8)) & 1)
                reply[base + bit / 8] =
                    static_cast<uint8_t>(reply[base + bit / 8] | 1 << (bit % 8));
        }
        at += (s.first + s.count - 1) / 8 - s.first / 8 + 1;
    }
    return kNone;
}

uint8_t ModbusProtocol::read_registers(Table table, uint32_t start, uint32_t count,
                                       std::vector<uint8_t>& reply) {
    if (start + count > 65536 || !map_.resolve(table, start, count, segments_))
        return kIllegalAddress;
    // The segments are laid one after the other in address order, so register i of the request is
    // at byte 2 * i wherever it lies in the image.
    bytes_.assign(2 * count, 0);
    std::vector<quenbar_image_range> ranges;
    uint32_t at = 0;
    for (const Segment& s : segments_) {
        ranges.push_back({s.area, s.first, 2 * s.count, bytes_.data() + at});
        at += 2 * s.count;
    }
    if (image_.read(ranges.data(), static_cast<uint32_t>(ranges.size()), nullptr) != 0)
        return kDeviceFailure;
    reply.push_back(static_cast<uint8_t>(2 * count));
    // Little-endian words in the image, most significant byte first on the wire.
    for (uint32_t i = 0; i < count; ++i) {
        reply.push_back(bytes_[2 * i + 1]);
        reply.push_back(bytes_[2 * i]);
    }
    return kNone;
}

uint8_t ModbusProtocol::write_bits(uint32_t start, uint32_t count, const uint8_t* packed) {
    if (start + count > 65536 || !map_.resolve(Table::coils, start, count, segments_))
        return kIllegalAddress;
    // Each segment gets whole bytes of its own, because its bits are repacked to begin at bit 0 of
    // its data.
    uint32_t total = 0;
    for (const Segment& s : segments_)
        total += (s.count + 7) / 8;
    bytes_.assign(total, 0);
    std::vector<quenbar_image_update> updates;
    uint32_t bit = 0;
    uint32_t at = 0;
    for (const Segment& s : segments_) {
        uint8_t* data = bytes_.data() + at;
        // `bit` counts through the request and `i` through the segment. When ten coils split into
        // 3 and 7, the second segment's bit 0 comes from bit 3 of the request.
        for (uint32_t i = 0; i < s.count; ++i, ++bit) {
            if ((packed[bit / 8] >> (bit % 8)) & 1)
                data[i / 8] = static_cast<uint8_t>(data[i / 8] | 1 << (i % 8));
        }
        updates.push_back({s.area, QUENBAR_IMAGE_BITS, s.first, s.count, data});
        at += (s.count + 7) / 8;
    }
    // All segments go in one call. An outcome of 1 is answered as busy, any other nonzero one as a
    // device failure.
    int32_t outcome = image_.write(updates.data(), static_cast<uint32_t>(updates.size()));
    return outcome == 0 ? kNone : outcome == 1 ? kBusy : kDeviceFailure;
}

uint8_t ModbusProtocol::write_registers(uint32_t start, uint32_t count, const uint8_t* big_endian) {
    if (start + count > 65536 || !map_.resolve(Table::holding_registers, start, count, segments_))
        return kIllegalAddress;
    // Needs no zeroing, as the loop sets both bytes of each register. The resize has to come
    // before the pointers taken below.
    bytes_.resize(2 * count);
    for (uint32_t i = 0; i < count; ++i) {
        bytes_[2 * i] = big_endian[2 * i + 1];
        bytes_[2 * i + 1] = big_endian[2 * i];
    }
    std::vector<quenbar_image_update> updates;
    uint32_t at = 0;
    for (const Segment& s : segments_) {
        // The image update counts bytes where the segment counts registers, hence 2 * s.count.
        updates.push_back({s.area, QUENBAR_IMAGE_BYTES, s.first, 2 * s.count, bytes_.data() + at});
        at += 2 * s.count;
    }
    int32_t outcome = image_.write(updates.data(), static_cast<uint32_t>(updates.size()));
    return outcome == 0 ? kNone : outcome == 1 ? kBusy : kDeviceFailure;
}

// ---- The server -----------------------------------------------------------------------------

struct ModbusServer::Connection {
    int fd;
    std::string peer;
    uint8_t input[kInputBytes];
    // The bytes of `input` that are filled. After process() has run, they begin at a frame
    // boundary.
    size_t used = 0;
    std::vector<uint8_t> output;
    // How much of `output` has gone out. The sent part stays in front until the queue is empty,
    // then both are reset.
    size_t sent = 0;
    int64_t frame_started = 0;  // ms; 0: no frame begun
    int64_t last_request = 0;
    int64_t stalled_since = 0;  // ms since answers wait and nothing could be sent; 0: none
    bool reading = true;        // false while the queue of answers is full
    bool writing = false;       // waits for EPOLLOUT
    // Atomic because stats() reads it from another thread while the server's thread counts.
    std::atomic<uint64_t> requests{0};

    size_t queued() const { return output.size() - sent; }
};

// protocol_ is given the member map_, since the parameter has been moved from by then. This needs
// map_ to be declared before protocol_.
ModbusServer::ModbusServer(const ModuleApi::ProcessImage& image, ModbusMap map,
                           std::vector<Cidr> allow, ServerLimits limits)
    : map_(std::move(map)), protocol_(image, map_), allow_(std::move(allow)), limits_(limits) {}

// The thread must have ended before the descriptors it waits on are closed.
ModbusServer::~ModbusServer() {
    stop();
    if (listener_ >= 0) ::close(listener_);
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
}

bool ModbusServer::listen(const std::string& address, int port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The address is tried as IPv4 first, then as IPv6. Host names are refused, so no lookup takes
    // place.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v6;
    } else {
        error = "--modbus: not a numeric address: " + address;
        return false;
    }
    listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted server bind the port again while old connections still linger in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        ::listen(listener_, 128) != 0) {
        error = "--modbus: cannot listen on " + address + " port " + std::to_string(port) + ": " +
                std::strerror(errno);
        return false;
    }
    // Reads back the port actually bound, which differs from the one asked for when that was 0 and
    // the system chose one.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &size);
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    address_ = address;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    event.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    return true;
}

void ModbusServer::start() {
    thread_ = std::thread([this] { run(); });
}

// Does nothing when no thread runs, so the destructor may call it again after an explicit stop.
void ModbusServer::stop() {
    if (!thread_.joinable()) return;
    // Set before the wake-up, so that the loop finds it when epoll_wait returns. Without the
    // eventfd the thread would notice the stop only at its next event or time-out.
    stopping_ = true;
    uint64_t one = 1;
    ssize_t written = write(wake_, &one, sizeof one);
    (void)written;
    thread_.join();
    std::lock_guard lock(lock_);
    for (auto& [fd, connection] : connections_)
        ::close(fd);
    connections_.clear();
}

ServerStats ModbusServer::stats() const {
    // The totals are copied before the lock is taken and the clients after it, so the two need not
    // agree exactly while requests come in.
    ServerStats stats{.address = address_,
                      .port = port_,
                      .accepted = accepted_,
                      .refused = refused_,
                      .disallowed = disallowed_,
                      .requests = requests_,
                      .exceptions = exceptions_,
                      .dropped = dropped_,
                      .clients = {}};
    std::lock_guard lock(lock_);
    for (const auto& [fd, connection] : connections_)
        stats.clients.push_back({connection->peer, connection->requests.load()});
    return stats;
}

void ModbusServer::run() {
    epoll_event events[64];
    int64_t next_check = now_ms() + 100;
    while (!stopping_) {
        // The time-out of 100 ms lets check_times() run even when no client sends anything.
        int count = epoll_wait(epoll_, events, 64, 100);
        for (int i = 0; i < count; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake_) continue;
            if (fd == listener_) {
                accept_clients();
                continue;
            }
            // Events carry the descriptor and not a pointer, so one whose connection is already
            // gone is skipped here.
            auto it = connections_.find(fd);
            if (it == connections_.end()) continue;
            Connection& connection = *it->second;
            // With EPOLLIN also set, what the client still sent is read first, and recv then
            // reports the end or the error.
            if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0 &&
                (events[i].events & EPOLLIN) == 0) {
                close(fd, false);
                continue;
            }
            if ((events[i].events & EPOLLOUT) != 0) {
                flush(connection);
                // flush() may have closed the connection, which leaves the reference dangling. The
                // map has to be asked again before it is used.
                if (connections_.count(fd) == 0) continue;
            }
            if ((events[i].events & EPOLLIN) != 0) on_readable(connection);
        }
        // Checked after each batch of events too, so busy clients cannot hold off the time limits.
        if (int64_t now = now_ms(); now >= next_check) {
            check_times();
            next_check = now + 100;
        }
    }
}

void ModbusServer::accept_clients() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // none left (or a transient failure: the next event tries again)
        char text[INET6_ADDRSTRLEN] = "?";
        int peer_port = 0;
        const uint8_t* bytes = nullptr;
        bool v6 = peer.ss_family == AF_INET6;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            peer_port = ntohs(a->sin6_port);
            bytes = a->sin6_addr.s6_addr;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&peer);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            peer_port = ntohs(a->sin_port);
            bytes = reinterpret_cast<const uint8_t*>(&a->sin_addr);
        }
        // An empty list admits every client. Otherwise one matching network is enough.
        if (!allow_.empty() && std::none_of(allow_.begin(), allow_.end(), [&](const Cidr& cidr) {
                return cidr.contains(bytes, v6);
            })) {
            ++disallowed_;
            ::close(fd);
            continue;
        }
        if (static_cast<int>(connections_.size()) >= limits_.max_clients) {
            ++refused_;
            ::close(fd);
            continue;
        }
        int one = 1;
        // Answers are small. Without this, one could be held back until the client acknowledges
        // the previous one.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->peer = (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" +
                           std::to_string(peer_port);
        // The idle time of a client that never sends a request counts from here.
        connection->last_request = now_ms();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        ++accepted_;
        // Held for the insertion alone, against stats(). The descriptor is already in the epoll
        // set by then, but its events are handled by this same thread, after this function
        // returns.
        std::lock_guard lock(lock_);
        connections_.emplace(fd, std::move(connection));
    }
}

void ModbusServer::on_readable(Connection& connection) {
    // Full only while answers hold frames back (then it is not read from).
    if (!connection.reading || connection.used == kInputBytes) return;
    ssize_t got =
        recv(connection.fd, connection.input + connection.used, kInputBytes - connection.used, 0);
    // 0 means that the client closed its side. EAGAIN and EINTR are no failure: the connection
    // stays and waits for its next event.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        close(connection.fd, false);
        return;
    }
    if (got < 0) return;
    connection.used += static_cast<size_t>(got);
    process(connection);
}

void ModbusServer::process(Connection& connection) {
    int fd = connection.fd;
    size_t at = 0;
    // Tested before each frame, so the queue can pass the limit by at most one answer.
    while (connection.queued() < limits_.queued_bytes) {
        size_t left = connection.used - at;
        if (left < kHeaderBytes) break;
        const uint8_t* frame = connection.input + at;
        uint32_t protocol = be16(frame + 2);
        uint32_t length = be16(frame + 4);
        // The length counts the unit and the PDU, so it must be at least 2 for a function byte to
        // exist.
        if (protocol != 0 || length < 2 || length > kMaxLength) {
            close(fd, true);  // not Modbus TCP: no next frame to find
            return;
        }
        // The six bytes up to and including the length field are not counted in it. A register
        // read has a PDU of 5, a length of 6 and a frame of 12 bytes.
        if (left < 6 + length) break;
        bool exception = protocol_.answer(frame + kHeaderBytes, length - 1, reply_);
        ++requests_;
        ++connection.requests;
        if (exception) ++exceptions_;
        std::vector<uint8_t>& out = connection.output;
        out.insert(out.end(), frame, frame + 4);  // transaction and protocol identifiers
        // One more than the reply, for the unit byte that follows.
        put16(out, static_cast<uint32_t>(reply_.size() + 1));
        out.push_back(frame[6]);  // the unit
        out.insert(out.end(), reply_.begin(), reply_.end());
        at += 6 + length;
        connection.last_request = now_ms();
    }
    size_t left = connection.used - at;
    // A frame not yet whole is timed from its first bytes; frames held back while the answers'
    // queue is full are not.
    bool partial = left > 0 && (left < kHeaderBytes || left < 6 + be16(connection.input + at + 4));
    // The time starts anew when frames before this one were consumed, and otherwise keeps its
    // first value. A client that sends one frame byte by byte therefore cannot extend its limit.
    if (!partial) {
        connection.frame_started = 0;
    } else if (at > 0 || connection.frame_started == 0) {
        connection.frame_started = now_ms();
    }
    if (at > 0) {
        // The rest moves to the front so that the next read has room behind it. The two areas may
        // overlap, which memcpy would not allow.
        std::memmove(connection.input, connection.input + at, left);
        connection.used = left;
    }
    // Has to come last, as it may close the connection and destroy the object.
    flush(connection);
}

void ModbusServer::flush(Connection& connection) {
    while (connection.queued() > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE
        // would by default end the process.
        ssize_t sent = send(connection.fd, connection.output.data() + connection.sent,
                            connection.queued(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                close(connection.fd, false);
                return;
            }
            break;
        }
        connection.sent += static_cast<size_t>(sent);
        // Any progress ends a stall, so a slow client that keeps taking bytes is not timed out.
        connection.stalled_since = 0;
    }
    if (connection.queued() == 0) {
        connection.output.clear();
        connection.sent = 0;
        connection.stalled_since = 0;
    } else if (connection.stalled_since == 0) {
        connection.stalled_since = now_ms();
    }
    // Kept from before watch(), which updates `reading`. Only a change from paused to reading
    // calls process() again.
    bool paused = !connection.reading;
    watch(connection);
    // Room again in the queue of answers: the frames held back come next.
    if (paused && connection.reading) process(connection);
}

void ModbusServer::watch(Connection& connection) {
    // EPOLLOUT is asked for only while answers wait. The events are level-triggered, so a socket
    // with free buffer space would otherwise wake the loop without pause.
    bool writing = connection.queued() > 0;
    bool reading = connection.queued() < limits_.queued_bytes;
    if (writing == connection.writing && reading == connection.reading) return;
    connection.writing = writing;
    connection.reading = reading;
    epoll_event event{};
    event.events = (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
    event.data.fd = connection.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
}

// Destroys the Connection, so callers must not touch theirs afterwards. `fd` is a copy and stays
// valid through the erase. `dropped` marks the connections that the server itself ends, for a
// malformed header or a passed time limit.
void ModbusServer::close(int fd, bool dropped) {
    if (dropped) ++dropped_;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    std::lock_guard lock(lock_);
    connections_.erase(fd);
}

void ModbusServer::check_times() {
    int64_t now = now_ms();
    // Collected first and closed afterwards, because close() erases from the map that this loop
    // walks.
    std::vector<int> late;
    for (const auto& [fd, connection] : connections_) {
        bool frame_late =
            connection->frame_started != 0 && now - connection->frame_started > limits_.frame_ms;
        // Idle means that nothing is buffered in either direction. A client with a half-sent frame
        // or waiting answers falls under the other two limits.
        bool idle = connection->used == 0 && connection->queued() == 0 &&
                    now - connection->last_request > limits_.idle_ms;
        bool stalled =
            connection->stalled_since != 0 && now - connection->stalled_since > limits_.send_ms;
        if (frame_late || idle || stalled) late.push_back(fd);
    }
    for (int fd : late)
        close(fd, true);
}

}  // namespace host::io
