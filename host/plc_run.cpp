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
#include <filesystem>
#include <string>
#include <system_error>

#include "host/options.h"
#include "host/run.h"

namespace {

// The module loaded without --module: the build's own (an absolute path), or for the installed
// plc-run the installed one, whose path is relative to the directory of the program itself, so the
// installed tree may be moved.
std::string default_module() {
    std::filesystem::path module(QUENBAR_DEFAULT_MODULE);
    if (module.is_absolute()) return module.string();
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return module.string();
    return (self.parent_path() / module).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    host::Options options;
    std::string error;
    const std::string module = default_module();
    if (!host::parse_options(argc, argv, module, options, error)) {
        std::fprintf(stderr, "plc-run: %s\n", error.c_str());
        return host::kExitUsage;
    }
    if (options.help) {
        std::fputs(host::usage_text(module).c_str(), stdout);
        return host::kExitOk;
    }
    if (options.version) {
        std::fputs(host::version_text().c_str(), stdout);
        return host::kExitOk;
    }
    return host::Run(options).execute();
}
