#include "host/line_editor.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

LineEditor* current = nullptr;  // the one editor; libedit's callback takes no context

}  // namespace

bool LineEditor::wanted(int input_fd, std::FILE* shown) {
    return shown != nullptr && isatty(input_fd) == 1 && isatty(fileno(shown)) == 1;
}

LineEditor::LineEditor(int input_fd, std::FILE* shown) : input_fd_(input_fd) {
    current = this;
    // plc-run's own handlers deal with SIGINT and SIGTERM; libedit installing others while it
    // reads would race with them.
    rl_catch_signals = 0;
    rl_instream = fdopen(dup(input_fd_), "r");
    rl_outstream = shown;
    rl_initialize();  // on these streams, also after an editor before this one
    using_history();
    stifle_history(kHistoryLines);
    // No prompt: what the run prints comes between the lines typed.
    rl_callback_handler_install("", take_line);
}

LineEditor::~LineEditor() {
    rl_callback_handler_remove();  // the terminal as it was
    clear_history();
    if (rl_instream != nullptr) std::fclose(rl_instream);
    rl_instream = nullptr;
    current = nullptr;
}

void LineEditor::take_line(char* line) {
    LineEditor& editor = *current;
    if (line == nullptr) {
        editor.ended_ = true;
        return;
    }
    if (line[0] != '\0') {
        HIST_ENTRY* last =
            history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (last == nullptr || std::strcmp(last->line, line) != 0) add_history(line);
    }
    if (editor.lines_ != nullptr) editor.lines_->emplace_back(line);
    std::free(line);
}

bool LineEditor::read(std::vector<std::string>& lines) {
    lines_ = &lines;
    // One key per call; everything that is there now (a paste, an escape sequence) at once.
    for (;;) {
        pollfd there = {input_fd_, POLLIN, 0};
        if (ended_ || poll(&there, 1, 0) != 1) break;
        if ((there.revents & POLLIN) == 0) {
            ended_ = true;  // the terminal hung up
            break;
        }
        size_t before = lines.size();
        rl_callback_read_char();
        // libedit leaves the terminal as it was before editing once a line is done, and would
        // read the next one whole, in a wait no stop ends: editing a key at a time again.
        if (lines.size() != before) rl_callback_handler_install("", take_line);
    }
    lines_ = nullptr;
    return !ended_;
}

}  // namespace host
