// Source files, positions and diagnostics of the compiler.
//
// Every syntax node carries the position where it starts (file, line, column; lines and columns
// count from 1, columns in bytes). Diagnostics are collected in order and printed in the form
// compilers use, `FILE:LINE:COL: error: MESSAGE`. A run stops collecting after kMaxErrors errors,
// so no input makes the output grow without bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

struct Diagnostic {
    Severity severity;
    Position position;
    std::string message;
};

class Diagnostics {
  public:
    static constexpr size_t kMaxErrors = 50;

    explicit Diagnostics(const Sources& sources) : sources_(sources) {}

    void error(Position position, std::string message);
    void note(Position position, std::string message);

    size_t error_count() const { return errors_; }
    bool has_errors() const { return errors_ > 0; }
    // True once kMaxErrors errors have been reported: the stages stop early.
    bool full() const { return errors_ >= kMaxErrors; }

    const std::vector<Diagnostic>& all() const { return list_; }
    // Every diagnostic, one line each, as they are printed on standard error.
    std::string text() const;
    std::string format(const Diagnostic& diagnostic) const;

  private:
    const Sources& sources_;
    std::vector<Diagnostic> list_;
    size_t errors_ = 0;
    bool truncated_ = false;
};

}  // namespace stc
