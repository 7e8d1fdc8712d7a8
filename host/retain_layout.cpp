/*
 * Settles, before the module starts, whose values the retain files hold and in which layout, and
 * rewrites them where the module would restore the wrong ones. A record file beside them ties an
 * identity, and optionally the hash of one file's content, to a list of variables.
 * settle_retain_files() reads the record, classifies the primary and the backup against it,
 * refuses or discards foreign files and picks the source of the values. Writing then keeps a fixed
 * order: record, files moved in place, primary, trimmed record. A crash between two steps thus
 * leaves files that the record on disk still describes.
 */
#include "host/retain_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "host/options.h"
#include "host/retain_files.h"
#include "host/value.h"

namespace host {

namespace {

constexpr const char* kRecordName = "retain_buffer_file.layout";
// parse_record() compares this line exactly, so a changed heading makes the existing records
// unreadable.
constexpr const char* kRecordHeading = "quenbar retained layouts 1";
constexpr uint8_t kLayoutTag[] = {0x4C, 0x31};  // "L1"
// Two tag bytes and a 64-bit hash: 10 bytes, or 20 digits as text.
constexpr size_t kLayoutIdentitySize = sizeof kLayoutTag + 8;
// Names said per kind in a message about moved values; the rest are counted.
constexpr size_t kNamesSaid = 8;

// The cast to unsigned char matters: std::toupper is undefined for the negative values a plain
// char may have.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Paths match whatever their case, and type codes match when base_of() gives the same for both.
bool same_variable(const RetainedVariable& a, const RetainedVariable& b) {
    return base_of(a.type_code) == base_of(b.type_code) && upper(a.path) == upper(b.path);
}

// __for_each_variable_do takes a plain function: the walk collects into this while it runs.
thread_local const ModuleApi* walked_api = nullptr;
thread_local std::vector<bool>* walked_retained = nullptr;
// Notes one flag for each entry walked, retained or not, because module_retained_layout() matches
// the flags to the variable list by position.
void collect_retained(const dbgvar_desc* desc) {
    void* real_value = nullptr;
    uint8_t flags = 0;
    walked_api->UnpackVar(desc, &real_value, &flags);
    walked_retained->push_back((flags & FLAG_RETAIN) != 0);
}

std::string hex(uint64_t value) {
    return fmt::format("{:016X}", value);
}

// The reverse of identity_text(): "none" gives no bytes, "4C31" gives 4C 31. Lower-case digits, an
// odd length and an empty text are refused, and as this is checked first, std::stoul cannot throw.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text == "none") return true;
    if (text.empty() || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return true;
}

std::string variable_text(const RetainedVariable& variable) {
    return variable.path + " (" + type_name(variable.type_code) + ")";
}

// "3 kept (A (INT), B (BOOL), C (DINT))", at most kNamesSaid names.
std::string said(size_t count, const char* what, const std::vector<RetainedVariable>& variables) {
    // With ten variables, eight are named and " and 2 more" follows; with none, the count stands
    // alone.
    std::string text = std::to_string(count) + " " + what;
    if (variables.empty()) return text;
    text += " (";
    for (size_t i = 0; i < variables.size() && i < kNamesSaid; ++i)
        text += (i == 0 ? "" : ", ") + variable_text(variables[i]);
    if (variables.size() > kNamesSaid)
        text += fmt::format(" and {} more", variables.size() - kNamesSaid);
    return text + ")";
}

}  // namespace

RetainedLayout module_retained_layout(const ModuleApi& api,
                                      const std::vector<Variable>& variables) {
    std::vector<bool> retained;
    // collect_retained() finds its target through these two pointers, so they are set before the
    // walk and cleared after it, before the local vector goes out of scope.
    walked_api = &api;
    walked_retained = &retained;
    api.for_each_variable(collect_retained);
    walked_retained = nullptr;
    walked_api = nullptr;
    // The walk skips the entries of code 60; the list holds them: the k-th walked entry is the
    // k-th of the list's other entries.
    RetainedLayout layout;
    // Counts the walked entries only. For a list of A, an entry of code 60 and B, the flags are
    // those of A and B: the middle entry is passed over without advancing, and B reads flag 1.
    size_t walked = 0;
    for (const Variable& variable : variables) {
        if (variable.type_code == kTypeCodeSkip) continue;
        // A list longer than the walk is cut off here: entries without a flag count as not
        // retained.
        if (walked < retained.size() && retained[walked])
            layout.push_back(RetainedVariable{variable.path, variable.type_code});
        ++walked;
    }
    return layout;
}

// The values lie one after the other without padding, so the size is a plain sum: types of 2 and 4
// bytes make 6.
uint32_t layout_data_size(const RetainedLayout& layout) {
    uint32_t size = 0;
    for (const RetainedVariable& variable : layout)
        size += plc::type_size(variable.type_code);
    return size;
}

// Order counts: the same variables in another order are another layout, as their values lie
// elsewhere. The sizes are compared first because std::equal reads as many elements of `b` as `a`
// has.
bool same_layout(const RetainedLayout& a, const RetainedLayout& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_variable);
}

// Hashes one line per variable, with its path in upper case and its type name, in layout order.
// Renaming, retyping or reordering a variable therefore gives a new identity, while a change of
// case alone does not.
std::vector<uint8_t> layout_identity(const RetainedLayout& layout) {
    std::string text;
    for (const RetainedVariable& variable : layout)
        text += upper(variable.path) + "\t" + type_name(variable.type_code) + "\n";
    uint64_t hash = content_hash(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<uint8_t> identity(std::begin(kLayoutTag), std::end(kLayoutTag));
    // The high byte goes first, so the identity printed as text is 4C31 followed by the hash as
    // hex() would write it.
    for (int i = 7; i >= 0; --i)
        identity.push_back(static_cast<uint8_t>(hash >> (8 * i)));
    return identity;
}

// Judges by the form alone, the length and the tag; the hash is not compared with any layout.
bool is_layout_identity(const std::vector<uint8_t>& identity) {
    return identity.size() == kLayoutIdentitySize &&
           std::equal(std::begin(kLayoutTag), std::end(kLayoutTag), identity.begin());
}

// An entry for exactly this content wins over one for the identity in general, wherever they stand
// in the list. The pointer leads into `entries` and holds as long as the record is not changed;
// null means that nothing is known of the file.
const RetainedLayout* LayoutRecord::find(const std::vector<uint8_t>& identity,
                                         uint64_t content) const {
    const RetainedLayout* any = nullptr;
    for (const Entry& entry : entries) {
        if (entry.identity != identity) continue;
        if (entry.content == content) return &entry.layout;
        if (!entry.content) any = &entry.layout;
    }
    return any;
}

// The same record always gives the same bytes, which lets settle_retain_files() skip the write
// when nothing changed.
std::vector<uint8_t> record_bytes(const LayoutRecord& record) {
    std::string text = std::string(kRecordHeading) + "\n";
    for (const LayoutRecord::Entry& entry : record.entries) {
        text += "layout " + identity_text(entry.identity);
        // An entry without a content hash stands for all files of its identity that have no entry
        // of their own.
        if (entry.content) text += " file " + hex(*entry.content);
        text += "\n";
        for (const RetainedVariable& variable : entry.layout)
            text += fmt::format("{}\t{}\t{}\n", variable.path, variable.type_code,
                                type_name(variable.type_code));
        text += "end\n";
    }
    // The same CRC-32 as the retain files', over the text before its line.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    uint32_t crc = retain_crc32(bytes);
    std::string last = fmt::format("crc {:08X}\n", crc);
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
}

// The checksum is verified before anything is interpreted. On failure the entries are left empty
// and `reason` is set, so a caller may go on with the record as with an empty one.
bool parse_record(const std::vector<uint8_t>& bytes, LayoutRecord& record, std::string& reason) {
    record.entries.clear();
    std::string text(bytes.begin(), bytes.end());
    // Searched from the end, so the same letters further up, in a path for instance, do not
    // matter.
    size_t crc_at = text.rfind("crc ");
    if (crc_at == std::string::npos || (crc_at > 0 && text[crc_at - 1] != '\n') ||
        text.back() != '\n') {
        reason = "it does not end with its CRC";
        return false;
    }
    std::vector<uint8_t> covered(bytes.begin(),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(crc_at));
    // The rest of the text is compared whole, so nothing may follow the CRC line.
    if (fmt::format("crc {:08X}\n", retain_crc32(covered)) != text.substr(crc_at)) {
        reason = "its CRC is wrong";
        return false;
    }
    std::istringstream lines(text.substr(0, crc_at));
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeading) {
        reason = "it is not a record of retained layouts";
        return false;
    }
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word, identity, file_word, content;
        LayoutRecord::Entry entry;
        fields >> word >> identity;
        bool ok = word == "layout" && parse_hex_bytes(identity, entry.identity);
        // The content hash is optional: with no third word the entry counts for its identity in
        // general.
        if (ok && fields >> file_word) {
            ok = file_word == "file" && fields >> content && content.size() == 16 &&
                 content.find_first_not_of("0123456789ABCDEF") == std::string::npos;
            // Sixteen hexadecimal digits were checked above, so the number fits 64 bits and the
            // conversion cannot throw.
            if (ok) entry.content = std::stoull(content, nullptr, 16);
        }
        // Reads variable lines up to "end". If the text stops before that, getline fails, `ok`
        // turns false and the entry counts as malformed.
        for (ok = ok && std::getline(lines, line); ok && line != "end";
             ok = static_cast<bool>(std::getline(lines, line))) {
            std::istringstream variable_fields(line);
            RetainedVariable variable;
            std::string name;
            // The type name has to be present but is not compared; the type code is what counts.
            ok =
                static_cast<bool>(variable_fields >> variable.path >> variable.type_code >> name) &&
                plc::is_valid_type_code(variable.type_code);
            entry.layout.push_back(variable);
        }
        if (!ok) {
            reason = "an entry is malformed";
            // All or nothing: the entries read before the malformed one are given up too.
            record.entries.clear();
            return false;
        }
        record.entries.push_back(std::move(entry));
    }
    return true;
}

// Carries values over by name. From A (2 bytes) and B (4 bytes) to B and C (2 bytes): B's bytes
// are copied from offset 2 to offset 0, C keeps its initial value at offset 4, and A is dropped.
MovedValues move_values(const RetainedLayout& from, const std::vector<uint8_t>& values,
                        const RetainedLayout& to, const std::vector<uint8_t>& initial) {
    MovedValues moved;
    // `initial` must already be in the layout `to`: what is not copied below simply stays as it is
    // here.
    moved.data = initial;
    std::map<std::string, std::pair<size_t, uint32_t>> offsets;  // of `from`, by upper-case path
    uint32_t offset = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        // If two paths differ only in case, the later one takes the place of the earlier.
        offsets[upper(from[i].path)] = {i, offset};
        offset += plc::type_size(from[i].type_code);
    }
    std::vector<bool> taken(from.size(), false);
    uint32_t at = 0;
    for (const RetainedVariable& variable : to) {
        uint32_t size = plc::type_size(variable.type_code);
        auto found = offsets.find(upper(variable.path));
        // Besides the name, the type must match and both ranges must lie inside their buffers; a
        // variable that fails one of these keeps its initial value. The source end is added in 64
        // bits so that it cannot wrap.
        if (found != offsets.end() && same_variable(from[found->second.first], variable) &&
            uint64_t{found->second.second} + size <= values.size() &&
            at + size <= moved.data.size()) {
            std::copy_n(values.begin() + found->second.second, size, moved.data.begin() + at);
            taken[found->second.first] = true;
            moved.kept.push_back(variable);
        } else {
            moved.initialised.push_back(variable);
        }
        // Advances for initialised variables as well, since they take up their place in the new
        // layout.
        at += size;
    }
    // Old variables without a match are listed as dropped, so a renamed one shows up twice:
    // dropped under its old name and initialised under its new one.
    for (size_t i = 0; i < from.size(); ++i) {
        if (!taken[i]) moved.dropped.push_back(from[i]);
    }
    return moved;
}

namespace {

// What a valid file is to this run.
enum class Standing {
    none,       // not valid: missing, unusable or damaged
    ours,       // this program's, in its layout
    movable,    // this program's (or of no name) in an earlier layout the record describes
    foreign,    // refused: another program's, or of values nothing tells how to read
    discarded,  // foreign, and --discard-retain replaces it
};

struct File {
    std::string path;
    RetainFileState state;
    Standing standing = Standing::none;
    // Points into the record that was read or into the start's own layout, so both must stay
    // unchanged while the files are in use.
    const RetainedLayout* layout = nullptr;  // for ours and movable
    std::string refusal;                     // for foreign: the whole line's reason
    std::string in_short;                    // for foreign: what it is, briefly
};

// The file name of a path in the directory.
std::string fs_name(const std::string& path) {
    // Without a slash rfind() gives npos, and npos + 1 is 0, so the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

// True for an identity someone chose: neither empty nor of the form derived from a layout.
bool names_a_program(const std::vector<uint8_t>& identity) {
    return !identity.empty() && !is_layout_identity(identity);
}

std::string kept_or_replaced() {
    return "not started, so they are kept (--discard-retain replaces them)";
}

// Sorts a file into its standing. A valid file starts as foreign and has to earn ours or movable,
// so a case that falls through is refused rather than restored. A file that is not valid keeps
// Standing::none.
void classify(File& file, const RetainStart& start, const LayoutRecord& record) {
    const RetainFileState& state = file.state;
    if (state.kind != RetainFileState::Kind::valid) return;
    file.standing = Standing::foreign;
    const std::string ours = identity_text(start.identity);
    const std::string theirs = identity_text(state.identity);
    if (state.data_size != state.data.size()) {
        file.in_short = "its header does not match its values";
        file.refusal = fmt::format(
            "{}: its header states {} bytes of retained values, it holds {} (not a file a save "
            "writes): {}",
            file.path, state.data_size, state.data.size(), kept_or_replaced());
        return;
    }
    // May be null. The record distinguishes by content too, so two files of one identity can have
    // different layouts while a move is unfinished.
    const RetainedLayout* layout = record.find(state.identity, state.content);
    // A program named by its layout: a file of that name holds that layout.
    if (layout == nullptr && start.derived && state.identity == start.identity)
        layout = &start.layout;
    if (layout != nullptr && layout_data_size(*layout) == state.data.size()) {
        // A chosen identity other than this run's marks another program, even if its layout is
        // known. An empty or derived one does so only when this run was itself given a name;
        // otherwise its values can be moved here.
        bool other_name =
            state.identity != start.identity && (names_a_program(state.identity) || start.named);
        if (!other_name) {
            file.layout = layout;
            // The same layout under another identity is still movable: the values fit as they are,
            // but have to be written again under this run's identity.
            file.standing = state.identity == start.identity && same_layout(*layout, start.layout)
                                ? Standing::ours
                                : Standing::movable;
            return;
        }
    } else if (layout != nullptr) {
        file.in_short = "not of the layout kept for it";
        file.refusal = fmt::format(
            "{} holds {} bytes of retained values, the layout kept for its PLC_ID {} in {} has {}: "
            "{}",
            file.path, state.data.size(), theirs, kRecordName, layout_data_size(*layout),
            kept_or_replaced());
        return;
    } else if (state.identity == start.identity) {
        // Under this run's own --plc-id and with no layout kept: its values are taken as they are
        // when they are as many as the program retains, as the module would.
        if (state.data.size() == layout_data_size(start.layout)) {
            // An equal size is all there is to go by here. Without a kept layout, a reordering
            // that leaves the total unchanged is not noticed.
            file.layout = &start.layout;
            file.standing = Standing::ours;
            return;
        }
        file.in_short = "of other retained variables";
        file.refusal = fmt::format(
            "{} holds {} bytes of retained values under this run's PLC_ID {}, the program retains "
            "{}: its retained variables changed since it was saved, and no record of them beside "
            "it ({}) tells how to move their values: {}",
            file.path, state.data.size(), ours, layout_data_size(start.layout), kRecordName,
            kept_or_replaced());
        return;
    }
    // Reached by files with no known layout and a different identity, and by those whose layout is
    // known but whose name is another program's. The first two messages apply to a run without a
    // name of its own.
    file.in_short = "another program's";
    if (state.identity.empty() && !start.named) {
        file.in_short = "saved without a program identity";
        file.refusal = fmt::format(
            "{} holds retained values saved without a program identity (by a plc-run that did not "
            "name programs by their retained variables, or with --plc-id ''); this program's "
            "retained variables make PLC_ID {}: not started, so they are kept (--plc-id '' "
            "restores them as they are, --discard-retain replaces them)",
            file.path, ours);
    } else if (is_layout_identity(state.identity) && !start.named) {
        file.in_short = "of other retained variables";
        file.refusal = fmt::format(
            "{} holds the values of other retained variables (PLC_ID {}, this program's {}): the "
            "program or its retained variables changed since it was saved, and no record of them "
            "beside it ({}) tells how to move their values: {}",
            file.path, theirs, ours, kRecordName, kept_or_replaced());
    } else {
        file.refusal = fmt::format(
            "{} holds the retained values of another program (PLC_ID {}, this run's {}): {}",
            file.path, theirs, ours, kept_or_replaced());
    }
}

// The reason a file other than the one restored is not used.
std::string not_used(const File& file) {
    // The default case gives in_short, which classify() sets whenever it leaves a file foreign.
    switch (file.standing) {
        case Standing::none:
            return file.state.kind == RetainFileState::Kind::missing ? "missing"
                                                                     : file.state.reason;
        case Standing::discarded:
            return file.in_short + ", replaced (--discard-retain)";
        default:
            return file.in_short;
    }
}

// The record's bytes; `there` false when there is none. Only a regular file of its own is read
// (no link followed, no FIFO waited on); anything else at its name reads as a damaged record.
bool read_record_file(const std::string& path, std::vector<uint8_t>& bytes, bool& there) {
    there = false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Any error but ENOENT means that something stands at the name, so the caller reports it
        // as damaged instead of treating it as absent.
        there = errno != ENOENT;
        return false;
    }
    there = true;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    uint8_t chunk[65536];
    while (ok) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A read of 0 is the end of the file and a success; a negative one is an error, and
            // the part read so far is then cleared.
            ok = got == 0;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(fd);
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace

// Returns kExitOk when the module may start, or kExitRuntime with `error` set. It has to run
// before the module reads its files, since it may replace them.
int settle_retain_files(const RetainStart& start, std::string& error) {
    const std::string record_path = start.directory + "/" + kRecordName;
    LayoutRecord record;
    std::vector<uint8_t> record_file;
    bool record_there = false;
    bool record_read = read_record_file(record_path, record_file, record_there);
    if (record_there) {
        // Stands when the file could not be read; parse_record() puts its own reason in its place.
        // In both cases `record` stays empty, and the files are judged as if no record existed.
        std::string reason = "it cannot be read as a file of its own";
        if (!record_read || !parse_record(record_file, record, reason)) {
            std::fprintf(stderr, "plc-run: %s is damaged (%s): the layouts it kept are not used\n",
                         record_path.c_str(), reason.c_str());
        }
    }

    // The primary comes first: the searches below take the first match, so the backup is used only
    // when the primary is not usable.
    File files[2];
    files[0].path = start.directory + "/retain_buffer_file";
    files[1].path = start.directory + "/retain_buffer_file.bak";
    for (File& file : files) {
        file.state = read_retain_file(file.path);
        classify(file, start, record);
    }
    // Both files are judged before anything is written, so a refused start leaves the directory as
    // it was.
    for (File& file : files) {
        if (file.standing != Standing::foreign) continue;
        if (!start.discard) {
            error = file.refusal;
            return kExitRuntime;
        }
        // A discarded file has no layout and is not a candidate for the source, yet the module
        // might still pick it; module_pick below takes account of that.
        file.standing = Standing::discarded;
        std::fprintf(stderr,
                     "plc-run: --discard-retain: the retained values of PLC_ID %s in %s are "
                     "replaced\n",
                     identity_text(file.state.identity).c_str(), file.path.c_str());
    }

    File& primary = files[0];
    // A file of this run's identity in another layout (one --plc-id, the program changed) is
    // moved where it is: the record's entry of the identity changes, and no file of the old
    // layout may stay under it. Each file becomes the move of its own values, so a crash in
    // between leaves only files that the record's entries (the transient ones by their content
    // included) describe rightly.
    std::vector<File*> moved_in_place;
    for (File& file : files) {
        if (file.standing == Standing::movable && file.state.identity == start.identity)
            moved_in_place.push_back(&file);
    }
    // What to restore, and what the module would restore of itself (the first valid file of this
    // run's identity).
    File* source = nullptr;
    // The module goes by validity and identity alone. Where its choice differs from `source`, the
    // primary has to be rewritten so that both come to the same values.
    File* module_pick = nullptr;
    for (File& file : files) {
        if (source == nullptr &&
            (file.standing == Standing::ours || file.standing == Standing::movable))
            source = &file;
        if (module_pick == nullptr && file.state.kind == RetainFileState::Kind::valid &&
            file.state.identity == start.identity)
            module_pick = &file;
    }
    std::optional<MovedValues> moved;
    if (source != nullptr && source->standing == Standing::movable)
        moved = move_values(*source->layout, source->state.data, start.layout, start.initial);
    // The values to write as the primary, from a file of another identity (which then stays
    // under its own), or where the module would restore a file that is replaced.
    std::optional<std::vector<uint8_t>> write;
    // Values moved from another identity need a new primary, because the module looks for this
    // run's. A source moved under this run's own identity is rewritten in place further down
    // instead.
    if (moved && source->state.identity != start.identity) {
        write = moved->data;
    } else if (!moved && source != module_pick) {
        // If the primary is discarded but carries this run's identity and the backup is ours, the
        // backup's values are written. With no source at all the initial values are written, so
        // that the module does not restore the discarded ones.
        write = source != nullptr ? source->state.data : start.initial;
    }

    // The record first: this run's layout, the layouts of the files of other identities that
    // stay, and (until they are moved) those of the files moved in place.
    LayoutRecord kept;
    // This run's entry has to be the first: resize(1) below keeps just this one.
    kept.entries.push_back({start.identity, std::nullopt, start.layout});
    // The hash ties the old layout to the file as it is now. Once rewritten, the file has another
    // hash, so find() falls back to the general entry above, which is the new layout. Both states
    // are thus described, whenever a crash comes.
    for (const File* file : moved_in_place)
        kept.entries.push_back({file->state.identity, file->state.content, *file->layout});
    for (const File& file : files) {
        if (file.layout == nullptr || file.state.identity == start.identity) continue;
        // Primary and backup may share an identity, which then gets a single entry.
        bool listed = std::any_of(kept.entries.begin(), kept.entries.end(),
                                  [&](const LayoutRecord::Entry& entry) {
                                      return entry.identity == file.state.identity;
                                  });
        if (!listed) kept.entries.push_back({file.state.identity, std::nullopt, *file.layout});
    }
    auto keep_record = [&](const LayoutRecord& wanted, std::string& reason) {
        std::vector<uint8_t> bytes = record_bytes(wanted);
        // An unchanged record is not written again, so a start without changes leaves the
        // directory alone and also succeeds where it is read-only.
        if (record_there && bytes == record_file) return true;
        if (!write_file_atomically(start.directory, kRecordName, bytes, reason)) return false;
        record_there = true;
        // Remembers what is on disk now, for the comparison in the second call.
        record_file = bytes;
        return true;
    };
    // Decides how serious a record that cannot be kept is: with files about to be rewritten it
    // stops the start, otherwise a warning is enough.
    bool changes = write || !moved_in_place.empty();
    std::string reason;
    if (!keep_record(kept, reason)) {
        if (changes) {
            error = "cannot keep the layout of the retained variables beside the retain files (" +
                    reason + "): not started, so their values are kept as they are";
            return kExitRuntime;
        }
        std::fprintf(stderr,
                     "plc-run: cannot keep the layout of the retained variables beside the retain "
                     "files (%s): a later change of them cannot move their values\n",
                     reason.c_str());
    }
    // The write has already run when this is called, as it is the argument, so `reason` holds its
    // message by then.
    auto written = [&](bool ok) {
        if (!ok)
            error = "cannot write the retained values for the start (" + reason + "): not started";
        return ok;
    };
    for (const File* file : moved_in_place) {
        // Worked out from this file's own values and layout, not from those of `source`, so the
        // backup keeps its older values.
        MovedValues own = move_values(*file->layout, file->state.data, start.layout, start.initial);
        std::string name = fs_name(file->path);
        // No backup is made here: the file is replaced under its own name, and renaming the
        // primary to the backup would overwrite the other file.
        if (!written(
                write_retain_file(start.directory, name, start.identity, own.data, false, reason)))
            return kExitRuntime;
    }
    if (write) {
        // The primary becomes the backup when it is a save worth keeping.
        bool keep_backup =
            primary.standing == Standing::ours || primary.standing == Standing::movable;
        // When the primary is unusable or discarded, it is overwritten without becoming the
        // backup. The backup may be the source of these values and would be lost to a worse file.
        if (!written(write_retain_file(start.directory, "retain_buffer_file", start.identity,
                                       *write, keep_backup, reason)))
            return kExitRuntime;
    }
    if (!moved_in_place.empty()) {
        // Every file is in this run's layout now: the entries by content go.
        kept.entries.resize(1);
        for (const File& file : files) {
            if (file.layout == nullptr || file.state.identity == start.identity) continue;
            bool listed = std::any_of(kept.entries.begin(), kept.entries.end(),
                                      [&](const LayoutRecord::Entry& entry) {
                                          return entry.identity == file.state.identity;
                                      });
            if (!listed) kept.entries.push_back({file.state.identity, std::nullopt, *file.layout});
        }
        // The second write drops the entries by content, which no file matches any longer. If it
        // fails, the start is refused, but the files are already in the new layout and the record
        // on disk still covers them.
        if (!keep_record(kept, reason)) {
            error = "cannot keep the layout of the retained variables beside the retain files (" +
                    reason + "): not started";
            return kExitRuntime;
        }
    }

    // The messages about restored values come after all writes, so they are not printed for a
    // start that was refused.
    if (source == &files[1]) {
        std::string why = primary.state.kind == RetainFileState::Kind::missing
                              ? "is missing"
                              : "is not usable (" + not_used(primary) + ")";
        std::fprintf(stderr, "plc-run: %s %s: the values of %s, the save before it, are restored\n",
                     primary.path.c_str(), why.c_str(), files[1].path.c_str());
    }
    // With equal layouts a move can have had one cause, a different identity, so the message
    // speaks of the PLC_ID and not of changed variables.
    if (moved && same_layout(*source->layout, start.layout)) {
        std::fprintf(stderr,
                     "plc-run: %s was saved under PLC_ID %s: its values are kept under this run's "
                     "PLC_ID %s\n",
                     source->path.c_str(), identity_text(source->state.identity).c_str(),
                     identity_text(start.identity).c_str());
    } else if (moved) {
        std::fprintf(stderr,
                     "plc-run: the retained variables changed since %s was saved: its values are "
                     "moved to this program's: %s; %s; %s\n",
                     source->path.c_str(), said(moved->kept.size(), "kept", moved->kept).c_str(),
                     said(moved->dropped.size(), "dropped", moved->dropped).c_str(),
                     said(moved->initialised.size(), "initialised", moved->initialised).c_str());
    }
    // Tells a first start, where neither file exists and nothing is said, from one where files
    // exist but none can be used.
    bool any = std::any_of(std::begin(files), std::end(files), [](const File& file) {
        return file.state.kind != RetainFileState::Kind::missing;
    });
    if (source == nullptr && any) {
        std::string found;
        for (const File& file : files)
            found += (found.empty() ? "" : "; ") + file.path + ": " + not_used(file);
        std::fprintf(stderr,
                     "plc-run: no usable retain file (%s): the program starts from initial "
                     "values\n",
                     found.c_str());
    }
    return kExitOk;
}

}  // namespace host
