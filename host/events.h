// Everything plc-run reports on standard output, one struct per event. An event is filled once and
// renders itself as one line in the output's format: a sentence for people, or one JSON object
// whose "event" names it followed by its fields in a fixed order. Both forms come from the same
// fields, in one function per event, so they cannot disagree. Texts are bytes (see host/json.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/io/io_stats.h"
#include "host/json.h"
#include "host/value.h"
#include "host/variable_list.h"
#include "runtime/cycle_stats.h"

namespace host {

// How plc-run prints (host/output.h): sentences for people, or one JSON object per line.
enum class Format { text, json };

}  // namespace host

namespace host::event {

// An event's JSON line: its name, then its fields in the order given.
std::string json_event(const char* name, const Json& fields);

// A PLC time (ns since 1970) as the log stamps its messages: ISO 8601 in UTC to the millisecond.
std::string time_text(int64_t ns);

// The module has started.
struct Start {
    std::string module;
    std::vector<std::string> sources;  // the program's source files (--source), in their order
    uint64_t variables;
    uint64_t tick_ns;    // the base tick
    uint32_t tick;       // __tick before the start
    std::string plc_id;  // empty when none was set
    bool virtual_time;   // the module's virtual flavour, on virtual time
    int64_t time_ns;     // with virtual_time: the virtual clock at the start, ns since 1970
    std::string render(Format format) const;
};

// A variable is forced to `value` (its bytes as a sample carries them).
struct Force {
    const Variable& variable;
    const Value& value;
    std::string render(Format format) const;
};

// A variable is watched.
struct Watch {
    const Variable& variable;
    std::string render(Format format) const;
};

// A variable is no longer watched (it stays registered until a release).
struct Unwatch {
    const Variable& variable;
    std::string render(Format format) const;
};

// The live page is served: the address to open, with its token.
struct Http {
    std::string url;
    std::string render(Format format) const;
};

// A watched variable has a new value in the sample of scan `tick`.
struct Sample {
    uint32_t tick;
    const Variable& variable;
    const Value& value;
    std::string render(Format format) const;
};

// A message of the log rings: a new one ("log"), or one printed again on request ("held_log").
struct Log {
    bool held;
    uint8_t level;
    uint32_t number;
    uint32_t tick;
    uint32_t seconds;      // wall time of the message: seconds since 1970 (UTC)
    uint32_t nanoseconds;  // and nanoseconds within the second
    std::string text;
    std::string render(Format format) const;
};

// A level's message count went back (ResetLogCount): numbering starts again at 0.
struct LogReset {
    uint8_t level;
    std::string render(Format format) const;
};

// Messages `first` to `first + count - 1` of a level were overwritten before they could be read.
struct Lost {
    uint8_t level;
    uint32_t first;
    uint32_t count;
    std::string render(Format format) const;
};

// Every force and registration ended, and `watching` variables are watched again; or, with
// `variable`, that variable's force ended.
struct Release {
    uint64_t watching;
    const Variable* variable = nullptr;
    std::string render(Format format) const;
};

// A set has been taken: the variable held `value` through the whole scan of `tick`, and the
// program may assign it from the next scan on.
struct Set {
    uint32_t tick;
    const Variable& variable;
    const Value& value;  // as a sample carries it
    std::string render(Format format) const;
};

// Every current force, on the console's request.
struct Forces {
    struct Entry {
        const Variable& variable;
        const Value& value;  // as a sample carries it
    };
    std::vector<Entry> forces;  // in table order
    std::string render(Format format) const;
};

// What went wrong with a request of `source` (the console), printed with --json as an event;
// in text it goes to standard error.
struct Error {
    std::string source;
    std::string message;
    std::string render(Format format) const;
};

// A place of the program where a run-time fault happened (runtime/faults.h), and what it has seen
// in this run.
struct FaultAt {
    std::string file;
    uint32_t line;
    uint32_t column;
    uint32_t kind;  // QUENBAR_FAULT_*
    uint64_t count;
    uint32_t first_tick;
};

// A place faulted for the first time in this run (`count` so far).
struct Fault {
    FaultAt fault;
    std::string render(Format format) const;
};

// The counters of the run, on the console's request.
struct Stats {
    uint32_t tick;
    uint32_t scans;
    uint64_t samples;
    uint64_t changes;
    uint64_t log_printed;
    uint64_t log_lost;
    uint64_t python_requests;
    uint64_t sync_events;
    // The module's cycle statistics, when it keeps them.
    std::optional<quenbar_cycle_stats_t> cycle;
    // The live page's pages connected, updates dropped for slow ones, connections refused, pages
    // closed by the server (they did not read, answered no ping, or their writes failed); with
    // --http only.
    struct Pages {
        uint64_t connected;
        uint64_t dropped;
        uint64_t refused;
        uint64_t closed;
    };
    std::optional<Pages> pages;
    uint64_t retain_failures;
    // The Modbus server's clients and the --io devices, with --modbus or --io.
    std::optional<io::IoStats> io;
    // The program's run-time faults, when the module counts them: its places, and those that have
    // faulted in this run (ordered by file, line and column).
    struct Faults {
        uint32_t places;
        std::vector<FaultAt> faulted;
    };
    std::optional<Faults> faults;
    std::string render(Format format) const;
    // The JSON line whose faulted places take at most `fault_bytes`: the first places in their
    // order that fit, and `faults_more` counting the rest (render lists them all).
    std::string json(size_t fault_bytes) const;
};

// The Python worker answered a request of the program.
struct Python {
    std::string request;
    std::string reply;
    std::string render(Format format) const;
};

// A line that Python code wrote to sys.stdout (print), without its newline.
struct PythonOutput {
    std::string text;
    std::string render(Format format) const;
};

// The Python worker serves requests.
struct PythonReady {
    std::string version;
    std::string render(Format format) const;
};

// The synchronisation source begins: calibration events, then alignment.
struct Sync {
    int period_ms;
    int phase;
    int calibration_events;
    std::string render(Format format) const;
};

// The synchronisation source has calibrated and aligns from now on.
struct SyncAligned {
    int period_ms;
    int phase;
    std::string render(Format format) const;
};

// Whether the PLC thread got the real-time priority it was meant to have, and what memory is
// locked (host/realtime.h).
struct Realtime {
    bool ok;
    int priority;
    std::string reason;         // why not, when not
    std::string memory_lock;    // all, current or none
    uint64_t locked_kb;         // VmLck after the start
    std::string memory_reason;  // why nothing is locked, when nothing is
    std::string render(Format format) const;
};

// A save of the retained values failed (the first failure of its kind), or the final save is not
// on disk (kind "final").
struct RetainFailure {
    std::string kind;
    int32_t error;  // the system's error code; 0 when there is none
    std::string reason;
    std::string path;
    std::string render(Format format) const;
};

// The module has stopped.
struct Stop {
    std::string reason;  // time, scans, SIGINT, SIGTERM or quit
    uint32_t tick;
    uint32_t scans;
    bool virtual_time;
    // The PLC clock of the final scan (with virtual_time the virtual clock), ns since 1970; in
    // text only shown for a virtual run.
    int64_t time_ns;
    std::string render(Format format) const;
};

// The console's commands, on its request.
struct Help {
    std::string text;
    std::string render(Format format) const;
};

// A line that the module (or code run for it, such as the program's Python requests) printed on
// one of the process's streams; for people it is printed as it was.
struct ModuleOutput {
    std::string stream;  // "stdout"
    std::string text;    // without its newline
    std::string render(Format format) const;
};

// The Modbus server listens (rendered in host/io/io_host.cpp).
struct Modbus {
    std::string address;
    int port;
    std::string render(Format format) const;
};

// A device's status changed (host/io/modbus_device.h; rendered in host/io/io_host.cpp).
struct IoDevice {
    io::DeviceStats device;
    std::string render(Format format) const;
};

// The events that an output hands to its listener, typed: what the live page follows (a Log only
// when it is not held). Valid for the length of the call.
using Forwarded =
    std::variant<std::reference_wrapper<const Force>, std::reference_wrapper<const Watch>,
                 std::reference_wrapper<const Unwatch>, std::reference_wrapper<const Release>,
                 std::reference_wrapper<const Log>, std::reference_wrapper<const Lost>,
                 std::reference_wrapper<const LogReset>, std::reference_wrapper<const Fault>,
                 std::reference_wrapper<const Modbus>, std::reference_wrapper<const IoDevice>>;
template <class Event>
inline constexpr bool kForwarded =
    std::is_constructible_v<Forwarded, std::reference_wrapper<const Event>>;

}  // namespace host::event
