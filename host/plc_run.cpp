// plc-run: loads a PLC module, starts it, and runs it until a given time has passed, SIGINT or
// SIGTERM arrives, or the console's quit; then stops it cleanly (the final scan runs and
// retained values are saved). See `plc-run --help`; the order of a run is in host/run.h.
//
// Threads of this host, besides the main thread, which starts and stops the module and waits for
// the end of the run:
//   - the capture of what the module prints on standard output (host/module_output.h);
//   - the watcher (debugger thread): samples, registration and forcing (host/watcher.h);
//   - the log printer (host/log_printer.h);
//   - the Python worker (host/python_worker.h);
//   - the synchronisation source, with --sync-period-ms (host/sync_source.h);
//   - the console, with --console or a terminal on standard input (host/console.h).
#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/run.h"

int main(int argc, char** argv) {
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, QUENBAR_DEFAULT_MODULE, options, error)) {
        std::fprintf(stderr, "plc-run: %s\n", error.c_str());
        return host::kExitUsage;
    }
    if (options.help) {
        std::fputs(host::usage_text(QUENBAR_DEFAULT_MODULE).c_str(), stdout);
        return host::kExitOk;
    }
    return host::Run(options).execute();
}
