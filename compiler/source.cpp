/*
 * Stores source texts and turns reported diagnostics into printable lines. A report expands its
 * kind's template at once, so the list holds finished messages; file names are looked up only when
 * formatting, through the index that add returned.
 */
#include "compiler/source.h"

namespace stc {

uint32_t Sources::add(std::string name, std::string text) {
    // May reallocate the vector, which invalidates references obtained earlier from file().
    files_.push_back(SourceFile{std::move(name), std::move(text)});
    return static_cast<uint32_t>(files_.size() - 1);
}

namespace {

// Expanded from the same list as Diag, so a kind's value is its index here.
constexpr const char* kFormats[] = {
#define STC_DIAGNOSTIC(kind, format) format,
#include "compiler/diagnostics.def"
};

constexpr const char* kNames[] = {
#define STC_DIAGNOSTIC(kind, format) #kind,
#include "compiler/diagnostics.def"
};

std::string fill(const char* format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (const char* c = format; *c != '\0'; ++c) {
        // A {} with no argument left is copied literally; inserted arguments are not rescanned.
        if (c[0] == '{' && c[1] == '}' && next < args.size()) {
            out += args[next++];
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

}  // namespace

const char* diag_name(Diag kind) {
    return kNames[static_cast<size_t>(kind)];
}

void Diagnostics::report(Severity severity, Position position, Diag kind,
                         std::vector<std::string> args) {
    // After the 50th error, notes are dropped silently, even those belonging to it. A 51st error
    // adds one closing entry, which leaves errors_ at 50.
    if (full()) {
        if (severity == Severity::kError && !truncated_) {
            truncated_ = true;
            list_.push_back({Severity::kError, Position{}, Diag::kTooManyErrors,
                             fill(kFormats[static_cast<size_t>(Diag::kTooManyErrors)],
                                  {std::to_string(kMaxErrors)})});
        }
        return;
    }
    if (severity == Severity::kError) ++errors_;
    list_.push_back({severity, position, kind, fill(kFormats[static_cast<size_t>(kind)], args)});
}

std::string Diagnostics::format(const Diagnostic& d) const {
    std::string out;
    if (d.position.line != 0 && d.position.file < sources_.size()) {
        out += sources_.file(d.position.file).name;
        out +=
            ':' + std::to_string(d.position.line) + ':' + std::to_string(d.position.column) + ": ";
    } else {
        out += "plc-stc: ";
    }
    out += d.severity == Severity::kError ? "error: " : "note: ";
    out += d.message;
    return out;
}

std::string Diagnostics::text() const {
    std::string out;
    for (const Diagnostic& d : list_) {
        out += format(d);
        out += '\n';
    }
    return out;
}

}  // namespace stc
