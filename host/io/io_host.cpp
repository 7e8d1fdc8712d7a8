/*
 * Ties the Modbus server and the polled devices to one run and reports on them through the output.
 * prepare must come first: it reads the module's image sizes, builds the devices and the server
 * from them, and takes the listening port, but starts no polling. start then sets the threads
 * going, stop ends them, and stats may be asked for a snapshot of whatever was built.
 */
#include "host/io/io_host.h"

#include <fmt/format.h>

#include "host/events.h"
#include "host/io/io_config.h"
#include "host/io/modbus_map.h"
#include "host/io/toml_file.h"
#include "host/options.h"

namespace host::event {

// An IPv6 address gets brackets so that its colons stay apart from the port's: "::1" and 502 give
// [::1]:502.
std::string Modbus::render(Format format) const {
    if (format == Format::json) return json_event("modbus", {{"address", address}, {"port", port}});
    return fmt::format(
        "modbus: the process image is served on {}:{} (Modbus TCP: no authentication)",
        address.find(':') != std::string::npos ? "[" + address + "]" : address, port);
}

std::string IoDevice::render(Format format) const {
    if (format == Format::json) return json_event("io_device", io::device_json(device));
    return "io: " + io::device_text(device);
}

}  // namespace host::event

namespace host::io {

IoHost::~IoHost() {
    stop();
}

int IoHost::prepare(const IoOptions& options, std::string& error) {
    // Tested before anything else, since the sizes below are asked through this very pointer.
    if (api_.image.size == nullptr) {
        error = std::string(options.modbus ? "--modbus" : "--io") +
                ": the module has no process image (quenbar_image_size, quenbar_image_read, "
                "quenbar_image_write)";
        return kExitRuntime;
    }
    uint32_t sizes[plc::io::kAreaCount];
    for (uint32_t area = 0; area < plc::io::kAreaCount; ++area)
        sizes[area] = api_.image.size(area);
    try {
        if (!options.io_file.empty()) {
            for (DeviceConfig& config : read_io_file(options.io_file, sizes)) {
                // The callback keeps `this` and runs on the device's thread, so this object must
                // stay in place until the devices have stopped.
                devices_.push_back(std::make_unique<ModbusDevice>(
                    std::move(config), api_.image,
                    [this](const DeviceStats& device) { output_.emit(event::IoDevice{device}); }));
            }
        }
        if (options.modbus) {
            ModbusMap map = options.modbus_map.empty() ? default_map(sizes)
                                                       : read_map_file(options.modbus_map, sizes);
            server_ =
                std::make_unique<ModbusServer>(api_.image, std::move(map), options.modbus_allow);
        }
    } catch (const FileError& e) {
        error = e.what();
        return kExitUsage;
    }
    // The port is taken last, after both files have been read, so an error in a file is reported
    // without having opened it.
    if (server_ && !server_->listen(options.modbus_address, options.modbus_port, error))
        return kExitRuntime;
    return kExitOk;
}

void IoHost::start() {
    if (server_) {
        server_->start();
        // The address and port come from the server, not the options, because port 0 asks for a
        // free one.
        output_.emit(event::Modbus{server_->address(), server_->port()});
    }
    for (auto& device : devices_)
        device->start();
}

// Also run by the destructor, so a second call must be harmless.
void IoHost::stop() {
    for (auto& device : devices_)
        device->stop();
    if (server_) server_->stop();
}

IoStats IoHost::stats() const {
    IoStats stats;
    if (server_) stats.server = server_->stats();
    for (const auto& device : devices_)
        stats.devices.push_back(device->stats());
    return stats;
}

}  // namespace host::io
