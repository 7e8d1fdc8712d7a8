/*
 * Stores the source texts and gathers diagnostics about them in one list, kept in the order of the
 * calls. The index that add returns is what a Position carries as its file, and format uses it to
 * look the name up again when a diagnostic is printed.
 */
#include "compiler/source.h"

namespace stc {

uint32_t Sources::add(std::string name, std::string text) {
    files_.push_back(SourceFile{std::move(name), std::move(text)});
    return static_cast<uint32_t>(files_.size() - 1);
}

void Diagnostics::error(Position position, std::string message) {
    // The 51st error adds a single closing entry without a position; it leaves errors_ at 50, and
    // later errors vanish silently.
    if (full()) {
        if (!truncated_) {
            truncated_ = true;
            list_.push_back({Severity::kError, Position{},
                             "too many errors (" + std::to_string(kMaxErrors) + "), stopping"});
        }
        return;
    }
    ++errors_;
    list_.push_back({Severity::kError, position, std::move(message)});
}

void Diagnostics::note(Position position, std::string message) {
    if (full()) return;
    list_.push_back({Severity::kNote, position, std::move(message)});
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
