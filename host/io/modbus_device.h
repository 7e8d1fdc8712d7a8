// One device of the --io file, polled on a thread of its own with libmodbus, so that a device
// that is down, slow or answers with exceptions delays no other device and never a scan.
//
// Every period (a fixed rate: a poll that starts late does not move the next; a poll that took
// longer than a period starts the next at once) the thread sends each read block and writes what
// it got into %I, one image write per block, and sends each write block whose %Q values changed
// since they were last written (or every period, or after a new connection). A block that fails
// keeps the last good values in %I (never zeros) and counts as a failure of the poll:
//   - an exception answer (the device refused the request): the connection stays;
//   - anything else (a time-out, a closed or reset connection, a malformed answer): the connection
//     is closed, and the next connection is tried after a back-off of 100 ms, doubling with every
//     failed attempt up to 5 s, and back to 100 ms once a connection stands.
// The status (stats, and an io_device event whenever it is connected, the last poll succeeded or
// the error's text changes) is connected, the last error, the consecutive failed polls, the round
// trip of the last answer, the last good poll. The status byte of the file, when named:
//   bit 0  connected
//   bit 1  the last poll succeeded (every block)
//   bit 2  the last failure was an exception answer
//   bit 3  the last failure was a time-out
// written into %I whenever it changes, so the program sees it like any input.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/io/io_config.h"
#include "host/io/io_stats.h"
#include "host/module.h"

typedef struct _modbus modbus_t;

namespace host::io {

constexpr int kBackoffFirstMs = 100;
constexpr int kBackoffLastMs = 5000;

class ModbusDevice {
  public:
    // `changed` is called on the device's thread whenever its status changes.
    ModbusDevice(DeviceConfig config, const ModuleApi::ProcessImage& image,
                 std::function<void(const DeviceStats&)> changed);
    ~ModbusDevice();

    void start();
    // Ends the thread: a request under way is cut short.
    void stop();
    DeviceStats stats() const;

  private:
    enum class Outcome { ok, exception, broken };
    void run();
    bool connect();
    void disconnect();
    // One poll; false when the connection broke.
    void poll();
    Outcome read(const ReadBlock& block);
    Outcome write(size_t index, const WriteBlock& block);
    Outcome failed(const char* what);
    void write_image(const quenbar_image_update& update);
    void publish_status();
    // Waits until `deadline` or a stop; false on a stop.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

    const DeviceConfig config_;
    const ModuleApi::ProcessImage& image_;
    std::function<void(const DeviceStats&)> changed_;
    std::thread thread_;
    // The stop, and the socket that a stop shuts down to cut a request short.
    std::mutex stop_lock_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    int socket_ = -1;

    // The device thread's own.
    modbus_t* context_ = nullptr;
    int backoff_ms_ = kBackoffFirstMs;
    std::vector<std::vector<uint16_t>> written_;  // per write block: the values last written
    std::vector<bool> write_due_;
    bool poll_ok_ = true;
    bool last_exception_ = false;
    bool last_timeout_ = false;
    std::string error_;
    int last_status_byte_ = -1;
    std::vector<uint32_t> periods_;  // histogram of the intervals between polls, bins of period/100
    std::chrono::steady_clock::time_point last_poll_{};

    // What stats() reads.
    mutable std::mutex lock_;
    DeviceStats stats_;
    bool announced_ = false;
};

}  // namespace host::io
