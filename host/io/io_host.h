// The process image's peers in a run of plc-run: the Modbus server of --modbus and the devices of
// --io, each on threads of its own that meet the PLC thread only through the module's process
// image (io/process_image.h). host/run.cpp prepares them with the module (step 3), starts them
// after startPLC (step 7) and stops them before stopPLC (step 8), so that the final scan takes
// every write they made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/io/io_options.h"
#include "host/io/io_stats.h"
#include "host/io/modbus_device.h"
#include "host/io/modbus_server.h"
#include "host/module.h"
#include "host/output.h"

namespace host::io {

class IoHost {
  public:
    IoHost(const ModuleApi& api, Output& output) : api_(api), output_(output) {}
    ~IoHost();

    // Reads the files and listens: kExitOk (host/options.h), kExitUsage for a file with an error
    // (it names the file, line and key), kExitRuntime for a module without the process image or a
    // port that cannot be had; the reason in `error`.
    int prepare(const IoOptions& options, std::string& error);
    void start();
    void stop();
    IoStats stats() const;

  private:
    const ModuleApi& api_;
    Output& output_;
    std::unique_ptr<ModbusServer> server_;
    std::vector<std::unique_ptr<ModbusDevice>> devices_;
};

}  // namespace host::io
