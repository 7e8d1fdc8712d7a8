/*
 * Translates Modbus table addresses into places in the process image. A map comes either from
 * default_map(), which derives it from the image sizes, or from read_map_file(), which checks a
 * file's ranges against those sizes. Both fill the same per-table lists, and resolve() then splits
 * a request's address range into segments of the image. resolve() searches by bisection and walks
 * on from there, so it relies on each list being sorted by start and free of overlaps.
 */
#include "host/io/modbus_map.h"

#include <algorithm>

#include "host/io/toml_file.h"

namespace host::io {

using plc::io::Address;
using plc::io::Area;
using plc::io::Width;

bool ModbusMap::resolve(Table table, uint32_t address, uint32_t count,
                        std::vector<Segment>& out) const {
    // After a false return `out` may still hold the segments found before the gap, so a caller
    // must not use it then.
    out.clear();
    const std::vector<MapRange>& ranges = tables[static_cast<int>(table)];
    bool bits = is_bit_table(table);
    uint32_t end = address + count;
    // The first range that ends past the address.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                               [](uint32_t a, const MapRange& r) { return a < r.start + r.count; });
    while (address < end) {
        if (it == ranges.end() || it->start > address) return false;  // a gap
        uint32_t in_range = std::min(end, it->start + it->count) - address;
        uint32_t from = address - it->start;
        // Bit positions count from the start of the area, register positions are bytes. With coils
        // from 10 on at %QX2.3, address 12 gives from = 2 and first = 2 * 8 + 3 + 2 = 21.
        uint32_t first = bits ? it->at.offset * 8 + it->at.bit + from : it->at.offset + 2 * from;
        out.push_back({static_cast<uint32_t>(it->at.area), first, in_range});
        address += in_range;
        ++it;
    }
    return true;
}

ModbusMap default_map(const uint32_t (&sizes)[plc::io::kAreaCount]) {
    auto bytes = [&sizes](Area area) { return sizes[static_cast<uint32_t>(area)]; };
    ModbusMap map;
    auto add = [&map](Table table, uint32_t start, uint32_t count, Address at) {
        // An empty area adds no range, so its addresses stay unmapped and resolve() returns false
        // for them.
        if (count > 0) map.tables[static_cast<int>(table)].push_back({start, count, at});
    };
    add(Table::coils, 0, std::min(bytes(Area::output) * 8, 65536u),
        {Area::output, Width::bit, 0, 0});
    add(Table::discrete_inputs, 0, std::min(bytes(Area::input) * 8, 65536u),
        {Area::input, Width::bit, 0, 0});
    // The division rounds down: an odd last byte of the area belongs to no register.
    add(Table::input_registers, 0, bytes(Area::input) / 2, {Area::input, Width::word, 0, 0});
    add(Table::holding_registers, 0, bytes(Area::output) / 2, {Area::output, Width::word, 0, 0});
    // Added after the %QW range because resolve() needs ascending starts within a table.
    add(Table::holding_registers, kDefaultMemoryRegisters, bytes(Area::memory) / 2,
        {Area::memory, Width::word, 0, 0});
    return map;
}

ModbusMap read_map_file(const std::string& file, const uint32_t (&sizes)[plc::io::kAreaCount]) {
    toml::table root = parse_toml_file(file);
    TomlTable top(file, root, "");
    top.only({kTableNames[0], kTableNames[1], kTableNames[2], kTableNames[3]});
    ModbusMap map;
    for (int t = 0; t < kTableCount; ++t) {
        auto table = static_cast<Table>(t);
        bool bits = is_bit_table(table);
        // The path and line stay with the range through the sort, so that an overlap can be
        // reported at its place in the file.
        struct Entry {
            MapRange range;
            std::string path;
            uint32_t line;
        };
        std::vector<Entry> ranges;
        for (const TomlTable& entry : top.tables(kTableNames[t])) {
            entry.only({"start", "count", "at"});
            auto start = static_cast<uint32_t>(entry.integer("start", 0, 65535));
            auto count = static_cast<uint32_t>(entry.integer("count", 1, 65536));
            if (start + count > 65536) entry.fail("count", "the range passes address 65535");
            Address at = entry.address("at", sizes);
            if (bits != (at.width == Width::bit))
                entry.fail("at", bits ? "a bit table starts at a bit address (%QX0.0)"
                                      : "a register table starts at a word address (%QW0)");
            uint32_t size = sizes[static_cast<uint32_t>(at.area)];
            // The end of the range, one past its last bit or byte, in 64 bits so that the sum
            // cannot wrap. Ten coils at %QX1.2 end at 8 + 2 + 10 = 20, which fits an image of 3
            // bytes (24 bits) but not one of 2.
            uint64_t last = bits ? uint64_t{at.offset} * 8 + at.bit + count
                                 : uint64_t{at.offset} + 2 * uint64_t{count};
            if (last > (bits ? uint64_t{size} * 8 : uint64_t{size}))
                entry.fail("count", "the range passes the end of the module's %" +
                                        std::string(1, plc::io::area_letter(at.area)) +
                                        " image of " + std::to_string(size) + " bytes");
            ranges.push_back({MapRange{start, count, at}, entry.path(), entry.line()});
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const Entry& a, const Entry& b) { return a.range.start < b.range.start; });
        // Once sorted, comparing neighbours is enough to find an overlap. Ranges that merely touch
        // pass: 0 to 9 followed by a start of 10 compares 10 < 10.
        for (size_t i = 1; i < ranges.size(); ++i) {
            const MapRange& before = ranges[i - 1].range;
            if (ranges[i].range.start < before.start + before.count)
                throw FileError(file + ":" + std::to_string(ranges[i].line) + ": " +
                                ranges[i].path + ": its addresses overlap those of " +
                                ranges[i - 1].path);
        }
        for (const Entry& entry : ranges)
            map.tables[t].push_back(entry.range);
    }
    return map;
}

}  // namespace host::io
