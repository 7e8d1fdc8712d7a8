/*
 * Polls one Modbus device on a thread of its own, moving registers and coils between the device
 * and the module's process image. The thread connects, then in every period runs the read blocks,
 * the write blocks and the status update, and it backs off and reconnects when the connection
 * breaks. An exception response counts as a failed poll but keeps the connection. Two locks divide
 * the shared state: lock_ guards the statistics that other threads read, stop_lock_ the stop flag
 * and the socket that stop() shuts down. The libmodbus context and the error text are touched by
 * the polling thread alone.
 */
#include "host/io/modbus_device.h"

#include <modbus/modbus.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace host::io {

namespace {

using Clock = std::chrono::steady_clock;
// The last bin also takes all longer intervals.
constexpr uint32_t kPeriodBins = 1000;  // of period / 100 each: up to ten periods

int64_t micros(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// libmodbus numbers the exceptions a device answers with upward from MODBUS_ENOBASE; its own
// errors, such as a bad checksum, lie above this range, and system errors below it.
bool is_exception(int error) {
    return error > MODBUS_ENOBASE && error <= MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET;
}

}  // namespace

ModbusDevice::ModbusDevice(DeviceConfig config, const ModuleApi::ProcessImage& image,
                           std::function<void(const DeviceStats&)> changed)
    : config_(std::move(config)), image_(image), changed_(std::move(changed)) {
    written_.resize(config_.writes.size());
    // Everything is due at first, because the values last written are still empty.
    write_due_.assign(config_.writes.size(), true);
    periods_.assign(kPeriodBins, 0);
    stats_ = DeviceStats{.name = config_.name,
                         .connected = false,
                         .last_error = "",
                         .consecutive_failures = 0,
                         .polls = 0,
                         .failures = 0,
                         .round_trip_us = -1,
                         .last_good_ms = 0,
                         .period_p99_us = -1,
                         .period_max_us = -1};
}

ModbusDevice::~ModbusDevice() {
    stop();
}

void ModbusDevice::start() {
    thread_ = std::thread([this] { run(); });
}

// The flag and the shutdown share one lock with connect(), so either this sees the new socket or
// connect() sees the flag. The socket is only shut down here; closing it is left to the polling
// thread, which may still be using it. A second call finds no thread to join.
void ModbusDevice::stop() {
    {
        std::lock_guard lock(stop_lock_);
        stopping_ = true;
        if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);  // a request under way ends at once
    }
    stop_wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

DeviceStats ModbusDevice::stats() const {
    std::lock_guard lock(lock_);
    return stats_;
}

// Sleeps until the deadline and tells whether to go on: false as soon as stop() is called. A
// deadline already past returns at once.
bool ModbusDevice::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(stop_lock_);
    stop_wake_.wait_until(lock, deadline, [this] { return stopping_; });
    return !stopping_;
}

// A null context_ means "not connected", and both connect() and poll() leave it so on failure; the
// loop steers by that alone.
void ModbusDevice::run() {
    Clock::time_point next = Clock::now();
    // No storm of connections: after a failed attempt or a broken connection the next attempt
    // waits, twice as long each time, until a poll has kept its connection.
    auto back_off = [this] {
        bool go_on = wait_until(Clock::now() + std::chrono::milliseconds(backoff_ms_));
        backoff_ms_ = std::min(2 * backoff_ms_, kBackoffLastMs);
        return go_on;
    };
    for (;;) {
        if (context_ == nullptr) {
            if (!connect()) {
                {
                    // A failed attempt counts as a failure but not as a poll, since no request was
                    // sent.
                    std::lock_guard lock(lock_);
                    ++stats_.consecutive_failures;
                    ++stats_.failures;
                }
                poll_ok_ = false;
                publish_status();
                if (!back_off()) break;
                continue;
            }
            write_due_.assign(config_.writes.size(), true);  // outputs again on every connection
            // The schedule starts afresh, as the old deadline passed during the wait.
            next = Clock::now();
        }
        poll();
        // poll() has already dropped the connection and published the status, so only the wait is
        // left.
        if (context_ == nullptr) {
            if (!back_off()) break;
            continue;
        }
        // Reached only when the poll kept its connection. A device that accepts connections and
        // then breaks each one therefore keeps its growing wait.
        backoff_ms_ = kBackoffFirstMs;
        next += std::chrono::milliseconds(config_.period_ms);
        // Missed periods are not made up: with a period of 100 ms and a poll of 250 ms, the next
        // one starts at once and the schedule counts on from there.
        if (Clock::now() > next) next = Clock::now();
        if (!wait_until(next)) break;
    }
    disconnect();
}

bool ModbusDevice::connect() {
    // The _pi variant resolves names and takes IPv4 and IPv6 alike.
    context_ = modbus_new_tcp_pi(config_.host.c_str(), std::to_string(config_.port).c_str());
    if (context_ == nullptr) {
        error_ = std::string("connect: ") + modbus_strerror(errno);
        return false;
    }
    modbus_set_slave(context_, config_.unit);
    // Seconds and microseconds are passed apart: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(context_, static_cast<uint32_t>(config_.timeout_ms / 1000),
                                static_cast<uint32_t>(config_.timeout_ms % 1000) * 1000);
    if (modbus_connect(context_) != 0) {
        error_ = std::string("connect: ") + modbus_strerror(errno);
        modbus_free(context_);
        context_ = nullptr;
        last_timeout_ = errno == ETIMEDOUT;
        last_exception_ = false;
        return false;
    }
    std::lock_guard lock(stop_lock_);
    socket_ = modbus_get_socket(context_);
    // stop() may have come while the connection was being made, when there was no socket for it to
    // shut down; without this the first request could hold it up for a whole timeout.
    if (stopping_) shutdown(socket_, SHUT_RDWR);
    return true;
}

void ModbusDevice::disconnect() {
    if (context_ == nullptr) return;
    {
        std::lock_guard lock(stop_lock_);
        // Cleared before the close, so that stop() cannot shut down a descriptor number that has
        // since been given to something else.
        socket_ = -1;
    }
    modbus_close(context_);
    modbus_free(context_);
    context_ = nullptr;
}

ModbusDevice::Outcome ModbusDevice::failed(const char* what) {
    // errno is copied first, before other calls can change it. The result tells poll() whether the
    // device answered with an exception, so the connection still works, or whether it must be
    // dropped.
    int error = errno;
    error_ = std::string(what) + ": " + modbus_strerror(error);
    last_exception_ = is_exception(error);
    last_timeout_ = error == ETIMEDOUT;
    return last_exception_ ? Outcome::exception : Outcome::broken;
}

void ModbusDevice::write_image(const quenbar_image_update& update) {
    // The queue is full only while a scan has not yet taken the writes before: never for long.
    for (int attempt = 0; attempt < 100 && image_.write(&update, 1) == 1; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ModbusDevice::Outcome ModbusDevice::read(const ReadBlock& block) {
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_BITS];
    auto start = static_cast<int>(block.start);
    auto count = static_cast<int>(block.count);
    Clock::time_point sent = Clock::now();
    int got = -1;
    switch (block.function) {
        case 1:
            got = modbus_read_bits(context_, start, count, bits);
            break;
        case 2:
            got = modbus_read_input_bits(context_, start, count, bits);
            break;
        case 3:
            got = modbus_read_registers(context_, start, count, registers);
            break;
        default:
            got = modbus_read_input_registers(context_, start, count, registers);
    }
    if (got != count) return failed("read");
    {
        std::lock_guard lock(lock_);
        stats_.round_trip_us = micros(Clock::now() - sent);
    }
    // One buffer serves both kinds: 250 bytes for 125 registers, 251 for 2000 bits.
    uint8_t data[2 * MODBUS_MAX_READ_REGISTERS > MODBUS_MAX_READ_BITS / 8 + 1
                     ? 2 * MODBUS_MAX_READ_REGISTERS
                     : MODBUS_MAX_READ_BITS / 8 + 1] = {};
    quenbar_image_update update{QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, block.into.offset,
                                2 * block.count, data};
    if (block.function <= 2) {
        for (uint32_t i = 0; i < block.count; ++i) {
            // libmodbus gives one byte per bit, the image takes eight to a byte, lowest first: bit
            // 10 is 0x04 in byte 1.
            if (bits[i] != 0) data[i / 8] = static_cast<uint8_t>(data[i / 8] | 1 << (i % 8));
        }
        update.kind = QUENBAR_IMAGE_BITS;
        // A bit update starts at a bit number, not a byte: offset 2, bit 3 is 19.
        update.start = block.into.offset * 8 + block.into.bit;
        update.count = block.count;
    } else {
        for (uint32_t i = 0; i < block.count; ++i) {
            // The low byte goes first: 0x1234 is stored as 0x34, 0x12.
            data[2 * i] = static_cast<uint8_t>(registers[i]);
            data[2 * i + 1] = static_cast<uint8_t>(registers[i] >> 8);
        }
    }
    write_image(update);
    return Outcome::ok;
}

ModbusDevice::Outcome ModbusDevice::write(size_t index, const WriteBlock& block) {
    bool bits = block.function == 5 || block.function == 15;
    uint32_t first = block.from.offset;
    // Coils may start inside a byte: ten from bit 3 end at bit 12, and (3 + 10 + 7) / 8 gives the
    // 2 bytes to read.
    uint32_t bytes = bits ? (block.from.bit + block.count + 7) / 8 : 2 * block.count;
    std::vector<uint8_t> image(bytes);
    quenbar_image_range range{QUENBAR_IMAGE_OUTPUT, first, bytes, image.data()};
    if (image_.read(&range, 1, nullptr) != 0) return Outcome::ok;  // checked against the sizes
    std::vector<uint16_t> values(block.count);
    for (uint32_t i = 0; i < block.count; ++i) {
        if (bits) {
            uint32_t bit = block.from.bit + i;
            values[i] = (image[bit / 8] >> (bit % 8)) & 1;
        } else {
            values[i] = static_cast<uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
        }
    }
    // The unpacked values are compared, not the image bytes, so a change in a neighbouring bit of
    // the same byte causes no write.
    if (block.on_change && !write_due_[index] && values == written_[index]) return Outcome::ok;
    auto start = static_cast<int>(block.start);
    auto count = static_cast<int>(block.count);
    Clock::time_point sent = Clock::now();
    int done = -1;
    switch (block.function) {
        case 5:
            // The single writes return 1 on success; this is turned into `count` so that one test
            // below serves all four functions.
            done = modbus_write_bit(context_, start, values[0]) == 1 ? count : -1;
            break;
        case 6:
            done = modbus_write_register(context_, start, values[0]) == 1 ? count : -1;
            break;
        case 15: {
            std::vector<uint8_t> states(values.begin(), values.end());
            done = modbus_write_bits(context_, start, count, states.data());
            break;
        }
        default:
            done = modbus_write_registers(context_, start, count, values.data());
    }
    if (done != count) return failed("write");
    {
        std::lock_guard lock(lock_);
        stats_.round_trip_us = micros(Clock::now() - sent);
    }
    // Recorded only once the device has confirmed it, so a write that failed stays due or
    // different and is sent again.
    written_[index] = std::move(values);
    write_due_[index] = false;
    return Outcome::ok;
}

void ModbusDevice::poll() {
    Clock::time_point now = Clock::now();
    int64_t interval = -1;
    // The first poll has no interval. Time spent reconnecting counts in the next one, as
    // last_poll_ is kept across connections.
    if (last_poll_ != Clock::time_point{}) interval = micros(now - last_poll_);
    last_poll_ = now;
    bool ok = true;
    bool broken = false;
    // An exception marks the poll as failed but lets the other blocks go on; a broken connection
    // ends it, as every further request would fail too.
    auto count = [&](Outcome outcome) {
        ok = ok && outcome == Outcome::ok;
        broken = outcome == Outcome::broken;
        return !broken;
    };
    for (const ReadBlock& block : config_.reads) {
        if (!count(read(block))) break;
    }
    for (size_t i = 0; i < config_.writes.size() && !broken; ++i) {
        if (!count(write(i, config_.writes[i]))) break;
    }
    // Done before publish_status(), which takes "connected" from context_.
    if (broken) disconnect();  // the next connection is tried after the back-off
    poll_ok_ = ok;
    {
        std::lock_guard lock(lock_);
        ++stats_.polls;
        if (ok) {
            stats_.consecutive_failures = 0;
            stats_.last_good_ms = wall_ms();
            error_.clear();
        } else {
            ++stats_.failures;
            ++stats_.consecutive_failures;
        }
        if (interval >= 0) {
            // With a period of 100 ms a bin is 1000 us wide, so an interval of 100200 us falls
            // into bin 100.
            int64_t width = std::max<int64_t>(int64_t{config_.period_ms} * 1000 / 100, 1);
            periods_[static_cast<size_t>(std::min<int64_t>(interval / width, kPeriodBins - 1))]++;
            stats_.period_max_us = std::max(stats_.period_max_us, interval);
            uint64_t total = 0;
            for (uint32_t n : periods_)
                total += n;
            uint64_t seen = 0;
            for (uint32_t bin = 0; bin < kPeriodBins; ++bin) {
                seen += periods_[bin];
                // The first bin at which 99 percent of the intervals are covered. Its upper edge
                // is reported, 101000 us for bin 100, but never more than the longest interval
                // measured.
                if (seen * 100 >= total * 99) {
                    stats_.period_p99_us =
                        std::min<int64_t>((bin + 1) * width, stats_.period_max_us);
                    break;
                }
            }
        }
    }
    publish_status();
}

void ModbusDevice::publish_status() {
    bool connected = context_ != nullptr;
    // A good poll gives 3, an exception on a live connection 5, a connection attempt that timed
    // out 8.
    int status = (connected ? 1 : 0) | (poll_ok_ ? 2 : 0) | (!poll_ok_ && last_exception_ ? 4 : 0) |
                 (!poll_ok_ && last_timeout_ ? 8 : 0);
    // Written only when it changes, which spares the image's queue an update in every period.
    if (config_.status && status != last_status_byte_) {
        auto byte = static_cast<uint8_t>(status);
        write_image({QUENBAR_IMAGE_INPUT, QUENBAR_IMAGE_BYTES, config_.status->offset, 1, &byte});
    }
    DeviceStats now;
    bool tell = false;
    {
        std::lock_guard lock(lock_);
        // An event goes out the first time and then when the connection, the error text or the
        // status byte changes; counters alone do not cause one.
        tell = !announced_ || stats_.connected != connected || stats_.last_error != error_ ||
               status != last_status_byte_;
        stats_.connected = connected;
        stats_.last_error = error_;
        announced_ = true;
        // The callback gets a copy and runs after lock_ is released, so it holds up nobody who
        // asks for stats().
        now = stats_;
    }
    // Updated last, because both comparisons above need the byte from before.
    last_status_byte_ = status;
    if (tell && changed_) changed_(now);
}

}  // namespace host::io
