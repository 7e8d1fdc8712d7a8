// Source files, positions and diagnostics of the compiler.
//
// Every syntax node carries the position where it starts (file, line, column; lines and columns
// count from 1, columns in bytes). Diagnostics are collected in order and printed in the form
// compilers use, `FILE:LINE:COL: error: MESSAGE`; each is of a kind of diagnostics.def, which
// holds its text. A run stops collecting after kMaxErrors errors,
// so no input makes the output grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace stc {

struct Position {
    uint32_t file = 0;  // index into Sources
    uint32_t line = 0;  // 0: no position (whole-program diagnostics)
    uint32_t column = 0;
};

struct SourceFile {
    std::string name;  // as given on the command line
    std::string text;
};

class Sources {
  public:
    uint32_t add(std::string name, std::string text);
    const SourceFile& file(uint32_t index) const { return files_[index]; }
    size_t size() const { return files_.size(); }

  private:
    std::vector<SourceFile> files_;
};

enum class Severity { kError, kNote };

// Every message the compiler gives, by kind (diagnostics.def: one place for each message's text).
enum class Diag : uint16_t {
#define STC_DIAGNOSTIC(kind, format) k##kind,
#include "compiler/diagnostics.def"
};
constexpr size_t kDiagCount = 0
#define STC_DIAGNOSTIC(kind, format) +1
#include "compiler/diagnostics.def"
    ;
const char* diag_name(Diag kind);  // "UnknownName"

// An argument of a message: a text or a number.
struct DiagArg {
    DiagArg(const std::string& s) : text(s) {}
    DiagArg(std::string_view s) : text(s) {}
    DiagArg(const char* s) : text(s) {}
    template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
    DiagArg(T value) : text(std::to_string(value)) {}
    std::string text;
};

struct Diagnostic {
    Severity severity;
    Position position;
    Diag kind;
    std::string message;
};

class Diagnostics {
  public:
    static constexpr size_t kMaxErrors = 50;

    explicit Diagnostics(const Sources& sources) : sources_(sources) {}

    // The message of `kind` with its {} filled by `args` in order.
    template <class... A>
    void error(Position position, Diag kind, const A&... args) {
        report(Severity::kError, position, kind, {DiagArg(args).text...});
    }
    template <class... A>
    void note(Position position, Diag kind, const A&... args) {
        report(Severity::kNote, position, kind, {DiagArg(args).text...});
    }

    size_t error_count() const { return errors_; }
    bool has_errors() const { return errors_ > 0; }
    // True once kMaxErrors errors have been reported: the stages stop early.
    bool full() const { return errors_ >= kMaxErrors; }

    const std::vector<Diagnostic>& all() const { return list_; }
    // Every diagnostic, one line each, as they are printed on standard error.
    std::string text() const;
    std::string format(const Diagnostic& diagnostic) const;

  private:
    void report(Severity severity, Position position, Diag kind, std::vector<std::string> args);

    const Sources& sources_;
    std::vector<Diagnostic> list_;
    size_t errors_ = 0;
    bool truncated_ = false;
};

}  // namespace stc
