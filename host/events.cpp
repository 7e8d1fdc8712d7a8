/*
 * Turns the events of a run into what is shown for them: a JSON object for programs or text for
 * people. Each render() returns a string and prints nothing itself, so the caller decides where it
 * goes. The JSON side is funnelled through json_event(), and events about a variable share
 * variable_fields(), which keeps their fields alike. The text side builds on value_text(),
 * wall_time(), printable() and quote_text(). No state is kept between calls; the statistics and
 * fault helpers further down serve both Stats and Fault.
 */
#include "host/events.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "host/enumerations.h"
#include "host/json.h"
#include "host/utf8.h"
#include "host/value_format.h"
#include "runtime/faults.h"

namespace host::event {

std::string json_event(const char* name, const Json& fields) {
    // The event's name goes in first and update() then merges the fields. It overwrites a key that
    // is already there, so no event may have a field of its own called "event".
    Json line = {{"event", name}};
    line.update(fields);
    return json_line(line);
}

namespace {

std::string value_text(const Variable& variable, const Value& value) {
    return format_variable_value(variable, value.data(), static_cast<uint32_t>(value.size()));
}

// The fields that name a variable in an event: number, name, type; its address when it is located
// and its enumeration type when it has one.
Json variable_fields(const Variable& variable) {
    Json fields = {{"number", variable.number},
                   {"name", json_text(variable.path)},
                   {"type", type_name(variable.type_code)}};
    // The address and the enumeration are left out when the variable has none, rather than written
    // as empty strings, so a reader has to test for the key.
    if (!variable.details.address.empty()) fields["address"] = variable.details.address;
    if (variable.details.enumeration)
        fields["enumeration"] = json_text(variable.details.enumeration->name);
    return fields;
}

// Those with the value: an enumeration-typed variable's as its name (a number when it has none),
// with the number beside it as enum_value.
Json variable_fields(const Variable& variable, const Value& value) {
    Json fields = variable_fields(variable);
    std::optional<int64_t> number;
    fields["value"] =
        json_variable_value(variable, value.data(), static_cast<uint32_t>(value.size()), &number);
    // The number is set for an enumeration-typed variable whether or not its value has a name. A
    // value 2 named FILLING gives "value": "FILLING" and "enum_value": 2; an unnamed 7 gives 7 in
    // both. For other variables the key is absent.
    if (number) fields["enum_value"] = *number;
    return fields;
}

// The type for people: the enumeration's name for an enumeration-typed variable, and a located
// one's address after it.
std::string type_text(const Variable& variable) {
    // A located INT reads "INT, %MW4", and one without an address just "INT".
    std::string type = variable.details.enumeration ? variable.details.enumeration->name
                                                    : type_name(variable.type_code);
    return variable.details.address.empty() ? type : type + ", " + variable.details.address;
}

// ISO 8601 in UTC, to the millisecond, as the module stamps its messages.
std::string wall_time(uint32_t seconds, uint32_t nanoseconds) {
    // The 32 bits are read as a signed count, so 4294967295 is -1, one second before 1970, and not
    // a date in 2106.
    std::time_t t = static_cast<int32_t>(seconds);
    std::tm parts{};
    // gmtime_r() fills the local struct, where gmtime() would use a buffer shared by all threads.
    gmtime_r(&t, &parts);
    // The division cuts off and does not round, so 999999999 ns gives 999 and the milliseconds
    // never need a fourth digit.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", parts, nanoseconds / 1000000);
}

// Control characters and bytes outside valid UTF-8 shown as \xNN, so one message stays one line
// of valid UTF-8.
std::string printable(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        size_t sequence = utf8_sequence_length(text, at);
        // A length of 0 marks a byte that starts no valid sequence. Only that one byte is escaped
        // and skipped, so decoding picks up again at the next byte and valid text after a broken
        // byte is kept. A line feed between a and b gives a\x0Ab. A backslash in the text is left
        // as it is, so the result cannot be turned back into the original without doubt;
        // quote_text() escapes it for that.
        if (sequence == 0 || c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02X}", c);
            ++at;
        } else {
            out.append(text.substr(at, sequence));
            at += sequence;
        }
    }
    return out;
}

// A text in double quotes for people: \" and \\ for the quote and the backslash, \n, \r and \t,
// and \xNN as printable() writes them.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    size_t plain = 0;  // start of the run not yet copied
    // Copies the characters since the last escape through printable(), which deals with the
    // remaining control characters and invalid bytes. The runs are cut only at ASCII characters,
    // so a valid multi-byte sequence is never split between two of them.
    auto flush = [&](size_t end) { out += printable(text.substr(plain, end - plain)); };
    for (size_t at = 0; at < text.size(); ++at) {
        const char* escape = nullptr;
        switch (text[at]) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                // This continues the for loop, not the switch: an ordinary character stays in the
                // current run and is copied later.
                continue;
        }
        // The run before the character has to be written ahead of its escape. For a"b, flush(1)
        // writes a, then the escaped quote follows, plain becomes 2, and the flush after the loop
        // writes b.
        flush(at);
        out += escape;
        plain = at + 1;
    }
    flush(text.size());
    return out + "\"";
}

}  // namespace

std::string time_text(int64_t ns) {
    // Splits nanoseconds since 1970 into whole seconds and the rest: 1500000000 becomes 1 and
    // 500000000, shown as 1970-01-01T00:00:01.500Z.
    return wall_time(static_cast<uint32_t>(ns / 1000000000),
                     static_cast<uint32_t>(ns % 1000000000));
}

std::string Start::render(Format format) const {
    if (format == Format::json) {
        // Made an array explicitly, so that a start without sources gives [] and not null.
        Json files = Json::array();
        for (const std::string& source : sources)
            files.push_back(json_text(source));
        Json fields = {
            {"module", json_text(module)}, {"sources", files}, {"variables", variables},
            {"tick_ns", tick_ns},          {"tick", tick},     {"plc_id", json_text(plc_id)},
            {"virtual", virtual_time}};
        // The start time is given only for a virtual run, in JSON as in the text.
        if (virtual_time) fields["time"] = time_text(time_ns);
        return json_event("start", fields);
    }
    // The program by its sources first, the module second.
    std::string program = module;
    // Sources a.st and b.st with module plc.so read "a.st, b.st (plc.so)"; without sources the
    // module stands alone.
    if (!sources.empty()) program = fmt::format("{} ({})", fmt::join(sources, ", "), module);
    // The tick is converted from nanoseconds, and {:g} drops trailing zeros: 10000000 shows as 10
    // ms and 500000 as 0.5 ms.
    return fmt::format("started {}: {} variables, base tick {:g} ms{}{}", program, variables,
                       static_cast<double>(tick_ns) / 1e6,
                       plc_id.empty() ? "" : ", PLC_ID " + plc_id,
                       virtual_time ? ", virtual time from " + time_text(time_ns) : "");
}

std::string Force::render(Format format) const {
    if (format == Format::json) {
        return json_event("force", variable_fields(variable, value));
    }
    return fmt::format("force {} = {}", variable.path, value_text(variable, value));
}

std::string Watch::render(Format format) const {
    if (format == Format::json) {
        return json_event("watch", variable_fields(variable));
    }
    return fmt::format("watch {} ({})", variable.path, type_text(variable));
}

std::string Unwatch::render(Format format) const {
    if (format == Format::json) {
        return json_event("unwatch", variable_fields(variable));
    }
    return fmt::format("unwatch {}", variable.path);
}

std::string Http::render(Format format) const {
    if (format == Format::json) return json_event("http", {{"url", json_text(url)}});
    return fmt::format("http: the live page is at {}", url);
}

std::string Sample::render(Format format) const {
    if (format == Format::json) {
        Json fields = {{"tick", tick}};
        // Merged after the tick; variable_fields() has no key of that name, so the tick stays as
        // set.
        fields.update(variable_fields(variable, value));
        return json_event("sample", fields);
    }
    return fmt::format("tick {}: {} = {}", tick, variable.path, value_text(variable, value));
}

std::string Log::render(Format format) const {
    std::string time = wall_time(seconds, nanoseconds);
    if (format == Format::json) {
        // A held message has an event name of its own in JSON, so a reader that selects "log" does
        // not get it. In the text the same difference is the word "held" in front.
        return json_event(held ? "held_log" : "log", {{"level", level},
                                                      {"number", number},
                                                      {"tick", tick},
                                                      {"time", time},
                                                      {"text", json_text(text)}});
    }
    return fmt::format("{}log {} #{} tick {} {}: {}", held ? "held " : "", level, number, tick,
                       time, printable(text));
}

std::string LogReset::render(Format format) const {
    if (format == Format::json) return json_event("log_reset", {{"level", level}});
    return fmt::format("log {}: the message count was reset", level);
}

std::string Lost::render(Format format) const {
    if (format == Format::json)
        return json_event("lost", {{"level", level}, {"first", first}, {"count", count}});
    // The range is inclusive: first 5 and count 3 read "#5 to #7". It needs a count of at least 1,
    // since the last number is first + count - 1.
    return fmt::format("log {}: {} {} lost (#{} to #{}, overwritten before they were read)", level,
                       count, count == 1 ? "message" : "messages", first, first + count - 1);
}

std::string Release::render(Format format) const {
    // The pointer chooses between two meanings: set, one variable was released; null, everything
    // was, and then the number watched again is what is told. The variable is read here and not at
    // construction, so it must live until the event has been rendered.
    if (variable != nullptr) {
        if (format == Format::json) {
            return json_event("release", variable_fields(*variable));
        }
        return fmt::format("release {}", variable->path);
    }
    if (format == Format::json) return json_event("release", {{"watching", watching}});
    return fmt::format("release: every force and registration ended; {} watched again", watching);
}

std::string Set::render(Format format) const {
    if (format == Format::json) {
        Json fields = {{"tick", tick}};
        fields.update(variable_fields(variable, value));
        return json_event("set", fields);
    }
    return fmt::format("set {} = {}, taken by the scan of tick {}", variable.path,
                       value_text(variable, value), tick);
}

std::string Forces::render(Format format) const {
    if (format == Format::json) {
        Json list = Json::array();
        for (const Entry& entry : forces) {
            list.push_back(variable_fields(entry.variable, entry.value));
        }
        return json_event("forces", {{"forces", list}});
    }
    // The text has the count on its first line and one indented line for each force, so it may
    // span several lines; the JSON event carries them in one array, empty when there are none.
    std::string text = forces.empty() ? "forces: none" : fmt::format("forces: {}", forces.size());
    for (const Entry& entry : forces)
        text += fmt::format("\n  {} = {}", entry.variable.path,
                            value_text(entry.variable, entry.value));
    return text;
}

std::string Error::render(Format format) const {
    if (format == Format::json)
        return json_event("error", {{"source", source}, {"message", json_text(message)}});
    return fmt::format("plc-run: {}: {}", source, message);
}

namespace {

Json measure_json(const quenbar_cycle_measure& m) {
    // The mean is rounded to whole nanoseconds, halves away from zero, so 1234.6 is written as
    // 1235.
    return {{"last", m.last}, {"min", m.min}, {"max", m.max}, {"mean", std::llround(m.mean)}};
}

Json cycle_json(const quenbar_cycle_stats_t& s) {
    // Unlike the times, the mean of collapsed keeps its fraction: for such small counts a mean of
    // 0.25 would round to 0 and tell nothing. The watchdog fields are written even when its time
    // is 0.
    return {{"count", s.count},
            {"lateness_ns", measure_json(s.lateness_ns)},
            {"duration_ns", measure_json(s.duration_ns)},
            {"collapsed",
             {{"last", s.collapsed.last}, {"max", s.collapsed.max}, {"mean", s.collapsed.mean}}},
            {"overruns", s.overruns},
            {"watchdog_ns", s.watchdog_ns},
            {"watchdog_count", s.watchdog_count}};
}

std::string cycle_text(const quenbar_cycle_stats_t& s) {
    // Takes nanoseconds and prints microseconds with one decimal, so 12345 shows as 12.3. The
    // order last, min, mean, max must stay the one the legend in the sentence below gives.
    auto measure = [](const char* name, const quenbar_cycle_measure& m) {
        return fmt::format("{} {:.1f}/{:.1f}/{:.1f}/{:.1f} us", name,
                           static_cast<double>(m.last) / 1e3, static_cast<double>(m.min) / 1e3,
                           m.mean / 1e3, static_cast<double>(m.max) / 1e3);
    };
    std::string text = fmt::format(
        "cycle: {} scans measured, {}, {} (last/min/mean/max), {} collapsed expiries", s.count,
        measure("lateness", s.lateness_ns), measure("duration", s.duration_ns), s.overruns);
    // A watchdog time of 0 leaves this part out of the text.
    if (s.watchdog_ns > 0) {
        text += fmt::format(", {} scans over the watchdog's {:g} ms", s.watchdog_count,
                            static_cast<double>(s.watchdog_ns) / 1e6);
    }
    return text;
}

// "division by zero at pid.st:12:17", in the module's words (runtime/faults.h).
std::string fault_place_text(const FaultAt& f) {
    char text[512];
    // The place borrows the file name from f through c_str(), so it is good only while f is
    // unchanged; it is used for the next call alone.
    quenbar_fault_place place{f.file.c_str(), f.line, f.column, f.kind};
    // The returned length sets how much of the buffer is copied, so the string does not depend on
    // a terminating zero.
    return std::string(text, plc::fault_text(place, text, sizeof text));
}

Json fault_json(const FaultAt& f) {
    // The place is given both joined, as in "pid.st:12:17", and in its parts, so a reader need not
    // split a file name that may itself contain colons.
    return {{"place", json_text(fmt::format("{}:{}:{}", f.file, f.line, f.column))},
            {"file", json_text(f.file)},
            {"line", f.line},
            {"column", f.column},
            {"kind", plc::fault_kind_name(f.kind).id},
            {"text", json_text(fault_place_text(f))},
            {"count", f.count},
            {"first_tick", f.first_tick}};
}

// At most this many places in the text of stats; JSON has them all.
constexpr size_t kFaultsInText = 8;

std::string faults_text(const Stats::Faults& faults) {
    // An empty list is still worth a sentence: the module counts faults and none has happened,
    // which differs from a module without counts, handled in Stats::render().
    if (faults.faulted.empty())
        return fmt::format("no run-time faults ({} places can fault)", faults.places);
    // Counts occurrences, not places: three places with 5, 1 and 2 faults out of 40 read "8
    // run-time faults at 3 of 40 places".
    uint64_t total = 0;
    for (const FaultAt& f : faults.faulted)
        total += f.count;
    std::string text =
        fmt::format("{} run-time {} at {} of {} places: ", total, total == 1 ? "fault" : "faults",
                    faults.faulted.size(), faults.places);
    for (size_t i = 0; i < faults.faulted.size() && i < kFaultsInText; ++i) {
        const FaultAt& f = faults.faulted[i];
        text += fmt::format("{}{} {} {} from tick {}", i == 0 ? "" : ", ",
                            printable(fault_place_text(f)), f.count,
                            f.count == 1 ? "time" : "times", f.first_tick);
    }
    // With 11 faulted places the first 8 are listed and "and 3 more places" follows. The total
    // above still includes them all.
    if (faults.faulted.size() > kFaultsInText)
        text += fmt::format(" and {} more places", faults.faulted.size() - kFaultsInText);
    return text;
}

}  // namespace

std::string Fault::render(Format format) const {
    if (format == Format::json) return json_event("fault", fault_json(fault));
    return fmt::format("fault: {}, first in the scan of tick {}",
                       printable(fault_place_text(fault)), fault.first_tick);
}

std::string Stats::render(Format format) const {
    // SIZE_MAX stands for no limit, so the printed event lists every faulted place.
    if (format == Format::json) return json(SIZE_MAX);
    // The pages part brings its own "; ", so leaving it out leaves no stray separator. For cycle
    // statistics and fault counts a missing value is said in words instead.
    return fmt::format(
               "stats: tick {}, {} scans, {} samples ({} changes printed), {} log messages "
               "printed, {} lost, {} Python requests, {} sync events, {} failed saves; {}{}{}",
               tick, scans, samples, changes, log_printed, log_lost, python_requests, sync_events,
               retain_failures,
               pages ? fmt::format("{} pages ({} updates dropped, {} refused, {} closed); ",
                                   pages->connected, pages->dropped, pages->refused, pages->closed)
                     : "",
               cycle ? cycle_text(*cycle) : "no cycle statistics in this module",
               io ? io->text() : "") +
           "; " + (faults ? faults_text(*faults) : "no fault counts in this module");
}

// Builds the event with the list of faults held to about fault_bytes. The limit covers the fault
// entries alone, not the other fields, so the whole line is longer than it. Groups the run does
// not have are left out, not set to zero.
std::string Stats::json(size_t fault_bytes) const {
    Json fields = {{"tick", tick},
                   {"scans", scans},
                   {"samples", samples},
                   {"changes", changes},
                   {"log_printed", log_printed},
                   {"log_lost", log_lost},
                   {"python_requests", python_requests},
                   {"sync_events", sync_events},
                   {"retain_failures", retain_failures}};
    if (pages) {
        fields["pages"] = pages->connected;
        fields["page_updates_dropped"] = pages->dropped;
        fields["pages_refused"] = pages->refused;
        fields["pages_closed"] = pages->closed;
    }
    if (cycle) fields["cycle"] = cycle_json(*cycle);
    if (io && io->server) fields["modbus"] = io->json_server();
    if (io && !io->devices.empty()) fields["devices"] = io->json_devices();
    if (faults) {
        fields["fault_places"] = faults->places;
        Json list = Json::array();
        size_t bytes = 0;
        for (const FaultAt& f : faults->faulted) {
            Json entry = fault_json(f);
            if (fault_bytes != SIZE_MAX) {
                bytes += entry.dump().size() + 1;  // and its comma
                // Stops at the first entry that does not fit, even if a later one would, so the
                // list is an unbroken start of the faulted places. With entries of 199 bytes and a
                // limit of 450 the sums are 200, 400 and 600, so two are listed.
                if (bytes > fault_bytes) break;
            }
            list.push_back(std::move(entry));
        }
        // Has to be computed before the list is moved from on the next line. It is 0 when nothing
        // was cut, and tells a reader otherwise how many places are not shown.
        fields["faults_more"] = faults->faulted.size() - list.size();
        fields["faults"] = std::move(list);
    }
    return json_event("stats", fields);
}

std::string Python::render(Format format) const {
    if (format == Format::json)
        return json_event("python", {{"request", json_text(request)}, {"reply", json_text(reply)}});
    // Both texts are quoted, so an empty reply shows as "" and a line break inside one does not
    // break the line.
    return fmt::format("python: {} -> {}", quote_text(request), quote_text(reply));
}

std::string PythonOutput::render(Format format) const {
    if (format == Format::json)
        return json_event("python_output", {{"stream", "stdout"}, {"text", json_text(text)}});
    // The program's own output is passed on as it came, without escapes or a prefix, so its line
    // breaks survive.
    return text;
}

std::string PythonReady::render(Format format) const {
    if (format == Format::json)
        return json_event("python_ready", {{"version", json_text(version)}});
    return fmt::format("python: Python {} serves the program's requests", version);
}

std::string Sync::render(Format format) const {
    if (format == Format::json) {
        return json_event("sync", {{"period_ms", period_ms},
                                   {"phase", phase},
                                   {"calibration_events", calibration_events}});
    }
    return fmt::format(
        "sync: {} calibration events every {} ms, then alignment at {} % of the tick",
        calibration_events, period_ms, phase);
}

std::string SyncAligned::render(Format format) const {
    if (format == Format::json) return json_event("sync_aligned", {{"phase", phase}});
    // The two formats tell different things here: the text gives the period, the JSON event the
    // phase.
    return fmt::format("sync: calibrated; aligning every {} ms", period_ms);
}

std::string Realtime::render(Format format) const {
    // Locking memory and getting the priority succeed or fail apart from each other, so each has
    // its own reason, written to JSON only when that part failed.
    bool locked = memory_lock != "none";
    if (format == Format::json) {
        Json fields = {{"ok", ok},
                       {"priority", priority},
                       {"memory_lock", memory_lock},
                       {"locked_kb", locked_kb}};
        if (!ok) fields["reason"] = json_text(reason);
        if (!locked) fields["memory_reason"] = json_text(memory_reason);
        return json_event("realtime", fields);
    }
    std::string memory =
        !locked ? fmt::format("memory not locked ({})", memory_reason)
                : fmt::format("{} kB of memory locked{}", locked_kb,
                              memory_lock == "all" ? "" : " (mappings made later are not)");
    if (ok)
        return fmt::format("realtime: the PLC thread runs under SCHED_FIFO at priority {}; {}",
                           priority, memory);
    return fmt::format("realtime: not available ({}); the PLC thread runs at normal priority; {}",
                       reason, memory);
}

std::string RetainFailure::render(Format format) const {
    if (format == Format::json) {
        return json_event("retain_failure", {{"kind", kind},
                                             {"error", error},
                                             {"reason", json_text(reason)},
                                             {"path", json_text(path)}});
    }
    static const std::pair<const char*, const char*> kWhat[] = {
        {"create", "a save could not create the file"},
        {"refused", "a save found no file of its own at the name"},
        {"write", "a save could not write the file"},
        {"sync", "a save could not flush the file to disk"},
        {"close", "a save could not close the file"},
        {"backup", "the last save could not become the backup"},
        {"restore", "a retain file could not be read at the start"},
        {"final", "the final save is not on disk"},
    };
    // A kind that is not in the table keeps these general words; the kind itself is printed beside
    // them, so it can still be told apart.
    const char* what = "a save failed";
    for (const auto& [name, text] : kWhat) {
        if (kind == name) what = text;
    }
    // The path and the reason pass through printable(), so a line break in a file name cannot
    // split the message.
    return fmt::format("retain: {} ({}): {}: {}", what, kind, printable(path), printable(reason));
}

std::string Stop::render(Format format) const {
    if (format == Format::json) {
        // The time is always in the JSON event, whereas the text gives it for a virtual run only.
        return json_event("stop", {{"reason", json_text(reason)},
                                   {"tick", tick},
                                   {"scans", scans},
                                   {"time", time_text(time_ns)}});
    }
    return fmt::format("stopped ({}) after {} scans (tick {}){}", reason, scans, tick,
                       virtual_time ? ", virtual time " + time_text(time_ns) : "");
}

std::string Help::render(Format format) const {
    if (format == Format::json) return json_event("help", {{"text", json_text(text)}});
    // Returned with its line breaks; the JSON form carries the same text as one string.
    return text;
}

std::string ModuleOutput::render(Format format) const {
    if (format == Format::json)
        return json_event("module_output", {{"stream", stream}, {"text", json_text(text)}});
    // The text form does not say which stream the output came from; only the JSON event names it.
    return text;
}

}  // namespace host::event
