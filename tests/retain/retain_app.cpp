/*
 * Links a small variable table, and the hooks a runtime calls, to the retain store so that tests
 * can save and restore known values. The flags byte in each cell decides what is retained:
 * retain_only sets those bytes, and the walks and the retained_* helpers read them, so it has to
 * run before restore. config_init__ and config_run__ write the cells, __init_debug restores them,
 * and __publish_debug saves them through save_scan. save_walk bypasses the store's save steps and
 * calls Retain itself, counting offsets in walk_offset.
 */
#include "tests/retain/retain_app.h"

#include <cstring>

#include "runtime/internal/retain.h"
#include "runtime/plc_main.h"
#include "variables/plc_variables.h"

namespace {

value_cell<IEC_BOOL> flag_cell;
value_cell<IEC_UINT> count_cell;
value_cell<IEC_DINT> level_cell;
value_cell<IEC_STRING> text_cell;
IEC_LINT total_value;
// The value lives outside the cell: loads and stores go to total_value, while the flags byte stays
// in total_cell.
ref_cell<IEC_LINT> total_cell = {&total_value, 0, 0};
IEC_INT speed_value;
ref_cell<IEC_INT> speed_cell = {&speed_value, 0, 0};
value_cell<IEC_BOOL> spare_cell;
// Plain bytes, not a cell. The loops in this namespace test for code 60 before they call flags_of
// on an entry.
uint8_t placeholder[8];

// Kept at namespace scope because the iterator receives nothing but the descriptor.
uint32_t walk_offset = 0;

// save_walk's own iterator: Retain called directly, with the offsets the store must be given.
void retain_iterator(const dbgvar_desc* desc) {
    void* real = nullptr;
    uint8_t flags = 0;
    UnpackVar(desc, &real, &flags);
    if ((flags & FLAG_RETAIN) == 0) return;
    uint32_t size = plc::type_size(desc->type_code);
    Retain(walk_offset, size, real);
    // Advances for retained entries alone, so offsets are packed: with just count and level
    // retained, count is at 0 and level at 2.
    walk_offset += size;
}

// What the debugger's walk hands to the retain store for an entry.
void save_iterator(const dbgvar_desc* desc) {
    void* real = nullptr;
    uint8_t flags = 0;
    UnpackVar(desc, &real, &flags);
    if ((flags & FLAG_RETAIN) != 0) plc::retain_save_value(plc::type_size(desc->type_code), real);
}

// Gives a writable reference even though the table is const; retain_only stores through it.
uint8_t& flags_of(const dbgvar_desc& desc) {
    return plc::flags_byte(&desc);
}

// Copies the object's memory as it stands, so a string contributes its 127 bytes whatever its
// length.
template <class T>
void append(std::vector<uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

namespace plc {
// The position in this table is the Entry number. The placeholder takes index 2, which is why
// kLevel is 3; reordering rows means changing the enum and the switch in retained_bytes.
const dbgvar_desc dbgvardsc[] = {
    {&flag_cell, 15}, {&count_cell, 7},  {placeholder, 60}, {&level_cell, 0},
    {&text_cell, 16}, {&total_cell, 21}, {&speed_cell, 43}, {&spare_cell, 15},
};
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);
constexpr string_capacity text_capacity[] = {{retain_app::kText, retain_app::kTextCapacity}};
}  // namespace plc

PLC_DEFINE_STRING_CAPACITIES(plc::text_capacity)

namespace retain_app {

bool program_runs = false;
int32_t init_py_ext_result = 0;
bool last_restore_result = false;

Values initial_values() {
    // Zeroing first gives the body bytes after "init" a known value, which comparisons of the
    // whole string need.
    Values v{};
    v.flag = 0;
    v.count = 7;
    v.level = -1;
    v.text.len = 4;
    std::memcpy(v.text.body, "init", 4);
    v.total = 1;
    v.speed = -7;
    return v;
}

// Tick 42 gives flag 0, count 126, level -42000, text "scan 42", total 420000000000 and speed -8.
// The longest text, for a ten-digit tick, has 15 characters and stays within the declared 20.
Values values_of_tick(uint32_t tick) {
    Values v{};
    v.flag = static_cast<IEC_BOOL>(tick & 1);
    v.count = static_cast<IEC_UINT>(tick * 3);
    v.level = static_cast<IEC_DINT>(tick) * -1000;
    std::string text = "scan " + std::to_string(tick);
    v.text.len = static_cast<uint8_t>(text.size());
    std::memcpy(v.text.body, text.data(), text.size());
    // A fixed pattern beyond the length: the full 127 bytes are retained.
    for (size_t i = text.size(); i < kIecStringCapacity; ++i)
        v.text.body[i] = static_cast<char>('a' + i % 26);
    // Widened before multiplying: from tick 1 on, the product no longer fits 32 bits.
    v.total = int64_t{tick} * 10000000000;
    v.speed = static_cast<IEC_INT>(tick % 100 - 50);
    return v;
}

// Loads cell by cell, so a result taken while another thread stores can mix two ticks.
Values current() {
    Values v{};
    v.flag = plc::shared_load(flag_cell.value);
    v.count = plc::shared_load(count_cell.value);
    v.level = plc::shared_load(level_cell.value);
    v.text = plc::shared_load(text_cell.value);
    v.total = plc::shared_load(total_value);
    v.speed = plc::shared_load(speed_value);
    return v;
}

void set_current(const Values& v) {
    plc::shared_store(flag_cell.value, v.flag);
    plc::shared_store(count_cell.value, v.count);
    plc::shared_store(level_cell.value, v.level);
    plc::shared_store(text_cell.value, v.text);
    plc::shared_store(total_value, v.total);
    plc::shared_store(speed_value, v.speed);
}

bool same(const Values& a, const Values& b) {
    return a.flag == b.flag && a.count == b.count && a.level == b.level &&
           std::memcmp(&a.text, &b.text, sizeof a.text) == 0 && a.total == b.total &&
           a.speed == b.speed;
}

// The result depends on the flags at the time of the call, not on the values alone. With the six
// cells of Values retained it is 1 + 2 + 4 + 127 + 8 + 2 = 144 bytes.
std::vector<uint8_t> retained_bytes(const Values& v) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        const dbgvar_desc& desc = plc::dbgvardsc[i];
        if (desc.type_code == 60 || (flags_of(desc) & FLAG_RETAIN) == 0) continue;
        switch (i) {
            case kFlag:
                append(out, v.flag);
                break;
            case kCount:
                append(out, v.count);
                break;
            case kLevel:
                append(out, v.level);
                break;
            case kText:
                append(out, v.text);
                break;
            case kTotal:
                append(out, v.total);
                break;
            case kSpeed:
                append(out, v.speed);
                break;
            // An entry without a case adds no bytes, so a new retained cell needs its own case
            // above.
            default:
                break;
        }
    }
    return out;
}

std::vector<uint32_t> retained_sizes() {
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        const dbgvar_desc& desc = plc::dbgvardsc[i];
        if (desc.type_code != 60 && (flags_of(desc) & FLAG_RETAIN) != 0)
            sizes.push_back(plc::type_size(desc.type_code));
    }
    return sizes;
}

std::vector<Entry> retained_entries() {
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        const dbgvar_desc& desc = plc::dbgvardsc[i];
        if (desc.type_code != 60 && (flags_of(desc) & FLAG_RETAIN) != 0)
            entries.push_back(static_cast<Entry>(i));
    }
    return entries;
}

void retain_only(const std::vector<Entry>& entries) {
    // Clears first, so entries left from an earlier scenario do not stay retained; an empty list
    // leaves nothing retained.
    for (uint32_t i = 0; i < plc::dbgvardsc_count; ++i) {
        if (plc::dbgvardsc[i].type_code != 60)
            plc::shared_store(flags_of(plc::dbgvardsc[i]), uint8_t{0});
    }
    for (Entry entry : entries)
        plc::shared_store(flags_of(plc::dbgvardsc[entry]), FLAG_RETAIN);
}

bool restore() {
    return plc::retain_restore();
}

void save_walk() {
    // Without the reset a second walk would go on at the offset where the first one ended.
    walk_offset = 0;
    __for_each_variable_do(retain_iterator);
}

void save_scan() {
    plc::retain_save_begin();
    __for_each_variable_do(save_iterator);
    plc::retain_save_complete();
}

}  // namespace retain_app

// The runtime's hooks for this application.
extern "C" {
// Has to come before the restore, since it overwrites the six cells and would undo restored
// values.
void config_init__() {
    retain_app::set_current(retain_app::initial_values());
}
void config_run__(uint32_t tick) {
    if (retain_app::program_runs) retain_app::set_current(retain_app::values_of_tick(tick));
}
// As the debugger's hooks drive the retain store: the restore, then the writer for the scans'
// saves; at the stop the writer's last save, then the cleanup.
void __init_debug() {
    retain_app::last_restore_result = retain_app::restore();
    plc::retain_writer_start();
}
void __publish_debug() {
    retain_app::save_scan();
}
void __cleanup_debug() {
    plc::retain_writer_stop();
    CleanupRetain();
}
int32_t __init_py_ext(int32_t, char**) {
    return retain_app::init_py_ext_result;
}
void __retrieve_py_ext() {}
void __publish_py_ext() {}
void __cleanup_py_ext() {}
}

// Generated constants of the application.
extern "C" {
uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;
}
