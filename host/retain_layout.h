// The retained variables of a program, and their values across a change of the program.
//
// A program's retained layout is the list of its retained variables in table order, each with its
// IEC path and type code: the order of the values in its retain file. plc-run names a program that
// has no --plc-id by its layout (layout_identity), so that the module's own identity check refuses
// a file of another layout. Beside the retain files it keeps the record of layouts
// "retain_buffer_file.layout": the layout of every program identity whose saves are there, so that
// the values of a file saved before the program changed are moved, by name and type, into the
// program's layout before the start (settle_retain_files).
//
// The record never describes a file wrongly:
//   - an entry names the identity whose files it describes. A layout identity is the hash of its
//     layout, so its entry is right for every file of it. The entry of this run's identity is
//     written before the start, so it describes every file that the run's module saves;
//   - where the layout of a --plc-id changes (the same name, the program changed), the files of
//     the old layout are moved in place before the start: first the record gets the identity's
//     new layout and, for each of those files, a transient entry that names the file's content
//     (its hash) with the old layout; then each file becomes the move of its own values; then the
//     transient entries go. A file whose move was not written yet is described by its content, one
//     whose move was (should it hold its old bytes again) reads the same either way. No transient
//     entry is left when the module starts, so none can match one of its saves;
//   - the record is written whole or not at all (a new file renamed over the old one and flushed
//     to stable storage), before the files it describes change. A crash at any point leaves files
//     that the record describes, and the next start settles them again;
//   - it is read only under the directory's lock (host/retain_files.h), and a record that is not
//     whole (its CRC) is not used: files it would describe are then refused as another program's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module.h"
#include "host/variable_list.h"

namespace host {

struct RetainedVariable {
    std::string path;
    int32_t type_code;
};
using RetainedLayout = std::vector<RetainedVariable>;

// The variables that carry FLAG_RETAIN (config_init__ has run), in table order, named from
// `variables` (the module's list).
RetainedLayout module_retained_layout(const ModuleApi& api, const std::vector<Variable>& variables);

// Bytes of the retained values of `layout`.
uint32_t layout_data_size(const RetainedLayout& layout);

// Whether two layouts are the same: the same paths (ignoring case) with the same types of value,
// in the same order.
bool same_layout(const RetainedLayout& a, const RetainedLayout& b);

// The identity of a program without --plc-id: the bytes 0x4C 0x31 ("L1") and a 64-bit hash of the
// layout's paths (upper case) and types, 10 bytes. Programs of the same layout share it.
std::vector<uint8_t> layout_identity(const RetainedLayout& layout);
bool is_layout_identity(const std::vector<uint8_t>& identity);

struct LayoutRecord {
    struct Entry {
        std::vector<uint8_t> identity;
        std::optional<uint64_t> content;  // content_hash of the one file described; none: every
                                          // file of the identity
        RetainedLayout layout;
    };
    std::vector<Entry> entries;

    // The layout of a file: the entry of its identity and content, else of its identity alone.
    const RetainedLayout* find(const std::vector<uint8_t>& identity, uint64_t content) const;
};

// The record as its file holds it, and back. Text, one line each: a heading, then per entry
// "layout IDENTITY [file HASH]", one line "PATH<tab>TYPE CODE<tab>TYPE" per variable and "end";
// last "crc CRC-32" of everything before it. False with the reason when the bytes are not one.
std::vector<uint8_t> record_bytes(const LayoutRecord& record);
bool parse_record(const std::vector<uint8_t>& bytes, LayoutRecord& record, std::string& reason);

// The values of `from` (`values` in its layout) moved into the layout `to`: a variable of `to`
// gets the value of the variable of `from` with the same path (ignoring case) and the same type of
// value, and otherwise its value in `initial` (the initial values in the layout `to`).
struct MovedValues {
    std::vector<uint8_t> data;
    std::vector<RetainedVariable> kept;         // of `to`, with a value of `from`
    std::vector<RetainedVariable> dropped;      // of `from`, whose values go
    std::vector<RetainedVariable> initialised;  // of `to`, with their initial values
};
MovedValues move_values(const RetainedLayout& from, const std::vector<uint8_t>& values,
                        const RetainedLayout& to, const std::vector<uint8_t>& initial);

struct RetainStart {
    std::string directory;          // of the retain files, locked
    RetainedLayout layout;          // the program's
    std::vector<uint8_t> identity;  // this run's: --plc-id, or layout_identity(layout)
    bool named = false;             // the identity is a --plc-id that names the program (not
                                    // empty)
    bool derived = false;           // the identity is layout_identity(layout): no --plc-id
    std::vector<uint8_t> initial;   // the initial values of the retained variables
    bool discard = false;           // --discard-retain
};

// Before the start, under the lock: reads the retain files and the record, and leaves the files
// so that the module restores what belongs to this program, saying on standard error what it does:
//   - a valid file that is neither this program's nor described by the record as an earlier layout
//     of it (another program's; one saved under another --plc-id; one whose header does not match
//     its values) is refused: kExitRuntime with the reason in `error`, nothing changed; with
//     `discard` its values are replaced, and said so;
//   - the file to restore is the primary, or else the backup (a fall-back that is said, with the
//     reason the primary is not used); when it was saved in another layout, its values are moved
//     into the program's, and what was kept, dropped and initialised is said. Moved from a file of
//     another identity, they are written as the primary (the file moved becomes the backup when it
//     was the primary); from files of this run's identity, each file is moved where it is;
//   - when no file is usable though files are there, that is said;
//   - the record is written for this run's identity and the files that stay.
// kExitRuntime with the reason in `error` also when a file cannot be written.
int settle_retain_files(const RetainStart& start, std::string& error);

}  // namespace host
