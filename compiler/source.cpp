#include "compiler/source.h"

#include <algorithm>
#include <tuple>

namespace stc {

uint32_t Sources::add(std::string name, std::string text) {
    files_.push_back(SourceFile{std::move(name), std::move(text)});
    return static_cast<uint32_t>(files_.size() - 1);
}

namespace {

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

void Diagnostics::sort() {
    // Groups of an error (or a note without one) and the notes after it.
    struct Group {
        size_t first, end;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].severity == Severity::kNote && !groups.empty()) {
            groups.back().end = i + 1;
        } else {
            groups.push_back({i, i + 1});
        }
    }
    auto key = [&](const Group& g) {
        const Diagnostic& d = list_[g.first];
        bool last = d.kind == Diag::kTooManyErrors;
        bool whole_program = d.position.line == 0;
        return std::make_tuple(last, whole_program, d.position.file, d.position.line,
                               d.position.column);
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const Group& a, const Group& b) { return key(a) < key(b); });
    std::vector<Diagnostic> sorted;
    sorted.reserve(list_.size());
    for (const Group& g : groups) {
        for (size_t i = g.first; i < g.end; ++i)
            sorted.push_back(std::move(list_[i]));
    }
    list_ = std::move(sorted);
}

namespace {

// A source line longer than this is shown as a window of it around the column.
constexpr size_t kExcerptWidth = 160;

}  // namespace

std::string Diagnostics::excerpt(const Diagnostic& d) const {
    if (d.position.line == 0 || d.position.file >= sources_.size()) return "";
    const std::string& text = sources_.file(d.position.file).text;
    if (line_starts_.size() < sources_.size()) line_starts_.resize(sources_.size());
    std::vector<size_t>& starts = line_starts_[d.position.file];
    if (starts.empty()) {
        starts.push_back(0);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') starts.push_back(i + 1);
        }
    }
    if (d.position.line > starts.size()) return "";
    size_t begin = starts[d.position.line - 1];
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    // Columns count from after a byte order mark, as the lexer counts them.
    if (d.position.line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) begin = 3;
    if (end > begin && text[end - 1] == '\r') --end;
    size_t column = std::min<size_t>(d.position.column == 0 ? 0 : d.position.column - 1,
                                     end - begin);  // bytes before the caret
    size_t from = begin, to = end;
    if (to - from > kExcerptWidth) {
        size_t half = kExcerptWidth / 2;
        from = begin + (column > half ? column - half : 0);
        to = std::min(end, from + kExcerptWidth);
    }
    std::string shown = from > begin ? "..." : "";
    std::string under = from > begin ? "   " : "";
    for (size_t i = from; i < to; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool continuation = (c & 0xC0) == 0x80;  // of a UTF-8 character: no column of its own
        char shown_as = c == '\t' || c >= 0x20 ? static_cast<char>(c) : ' ';
        if (c == 0x7F) shown_as = ' ';
        shown += shown_as;
        if (i < begin + column && !continuation) under += c == '\t' ? '\t' : ' ';
    }
    if (to < end) shown += "...";
    std::string number = std::to_string(d.position.line);
    std::string margin(std::max<size_t>(number.size(), 4), ' ');
    std::string numbered = margin.substr(number.size()) + number;
    return " " + numbered + " | " + shown + "\n " + margin + " | " + under + "^\n";
}

std::string Diagnostics::with_source() const {
    std::string out;
    for (const Diagnostic& d : list_) {
        out += format(d);
        out += '\n';
        out += excerpt(d);
    }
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
