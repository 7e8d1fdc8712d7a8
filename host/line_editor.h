// The console's input when a user types it at a terminal: line editing (the arrows, Home, End,
// Ctrl-A/E/K/U/W, ...) and a history that Up and Down walk (libedit, in its readline form). It
// edits only when the input and the stream plc-run prints to (a copy of the original standard
// output, host/module_output.h) are both terminals: the line is shown where it is typed. Elsewhere
// (a pipe, a file, a terminal whose output goes to a file) the console reads plain lines
// (host/line_reader.h).
//
// It reads a key at a time, when the console's poll() says one is there (libedit's callback form),
// so the reader's wait for input stays a poll() that a stop ends. libedit keeps that form's state
// in the process: there is one editor at a time, used by one thread. The terminal is set for
// editing while the editor lives and restored when it ends. The history is the run's, in memory,
// at most kHistoryLines lines: nothing typed is written anywhere.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

class LineEditor {
  public:
    static constexpr int kHistoryLines = 1000;

    // Whether a console reading `input_fd` and printing to `shown` edits its lines: both are
    // terminals.
    static bool wanted(int input_fd, std::FILE* shown);

    // Edits the lines typed at `input_fd`, shown on `shown`.
    LineEditor(int input_fd, std::FILE* shown);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Takes the keys that are there: every line they complete is appended to `lines` (and, when
    // not empty and not the line before it again, to the history). The result: false once the
    // input has ended (Ctrl-D on an empty line, or the terminal gone).
    bool read(std::vector<std::string>& lines);

  private:
    static void take_line(char* line);

    int input_fd_;
    bool ended_ = false;
    std::vector<std::string>* lines_ = nullptr;  // where take_line puts the lines, during read()
};

}  // namespace host
