#include "host/io/io_config.h"

#include <fmt/format.h>

#include <set>

#include "host/io/toml_file.h"

namespace host::io {

using plc::io::Address;
using plc::io::Area;
using plc::io::Width;

namespace {

// The bits of %I a read or a status byte covers, and where it was declared.
struct Claim {
    // The range is half open: end_bit is the first bit after it, so two ranges that only touch do
    // not overlap.
    uint64_t first_bit;
    uint64_t end_bit;
    std::string path;
};

// Numbers the bits of an area from its start: offset 2, bit 3 is bit 19. The widening to 64 bits
// comes before the multiplication, so a large offset cannot wrap.
uint64_t bit_of(const Address& address) {
    return uint64_t{address.offset} * 8 + address.bit;
}

}  // namespace

std::vector<DeviceConfig> read_io_file(const std::string& file,
                                       const uint32_t (&sizes)[plc::io::kAreaCount]) {
    toml::table root = parse_toml_file(file);
    TomlTable top(file, root, "");
    top.only({"device"});
    std::vector<DeviceConfig> devices;
    std::set<std::string> names;
    std::vector<Claim> claims;
    auto claim = [&](const TomlTable& table, std::string_view key, uint64_t first, uint64_t end) {
        for (const Claim& other : claims) {
            if (first < other.end_bit && other.first_bit < end)
                table.fail(key, "shares %I with " + other.path);
        }
        claims.push_back({first, end, table.path() + "." + std::string(key)});
    };
    std::vector<TomlTable> tables = top.tables("device");
    // An empty file would otherwise give a run with no devices and no message.
    if (tables.empty()) throw FileError(file + ":1: device: no [[device]] in the file");
    for (const TomlTable& table : tables) {
        table.only(
            {"name", "host", "port", "unit", "period_ms", "timeout_ms", "status", "read", "write"});
        DeviceConfig device;
        device.name = table.text("name");
        if (device.name.empty()) table.fail("name", "must not be empty");
        // insert tells whether the name was new, so the check and the recording are one step.
        if (!names.insert(device.name).second)
            table.fail("name", "another device is named '" + device.name + "'");
        device.host = table.text("host");
        if (device.host.empty()) table.fail("host", "must not be empty");
        device.port = static_cast<int>(table.integer("port", 1, 65535, 502));
        device.unit = static_cast<int>(table.integer("unit", 0, 255, 1));
        device.period_ms = static_cast<int>(table.integer("period_ms", 1, 60000, 100));
        device.timeout_ms = static_cast<int>(table.integer("timeout_ms", 1, 10000, 1000));
        if (table.has("status")) {
            Address status = table.address("status", sizes);
            if (status.area != Area::input || status.width != Width::byte)
                table.fail("status", "the status byte is a byte of %I (%IB...)");
            claim(table, "status", bit_of(status), bit_of(status) + 8);
            device.status = status;
        }
        for (const TomlTable& read : table.tables("read")) {
            read.only({"function", "start", "count", "into"});
            ReadBlock block;
            block.function = static_cast<int>(read.integer("function", 1, 4));
            // Functions 1 and 2 carry single bits, 3 and 4 carry 16-bit registers; the limit of
            // count, the width of the address and the size in the image all follow from this.
            bool bits = block.function <= 2;
            block.start = static_cast<uint32_t>(read.integer("start", 0, 65535));
            block.count = static_cast<uint32_t>(read.integer("count", 1, bits ? 2000 : 125));
            // The sum is one past the last address: start 65535 with count 1 gives 65536 and
            // passes, count 2 does not.
            if (block.start + block.count > 65536)
                read.fail("count", "the block passes address 65535");
            block.into = read.address("into", sizes);
            if (block.into.area != Area::input) read.fail("into", "reads go into %I");
            if (bits != (block.into.width == Width::bit))
                read.fail("into", bits ? "bits go to a bit address (%IX0.0)"
                                       : "registers go to a word address (%IW0)");
            // Ten registers at byte offset 20 cover bits 160 to 320, which needs an image of at
            // least 40 bytes. The end is checked before the claim, so a block that is too long is
            // reported as such and not as an overlap.
            uint64_t first = bit_of(block.into);
            uint64_t end = first + (bits ? block.count : 16 * uint64_t{block.count});
            if (end > uint64_t{sizes[0]} * 8)
                read.fail("count", fmt::format("the block passes the end of the module's %I image "
                                               "of {} bytes",
                                               sizes[0]));
            claim(read, "into", first, end);
            device.reads.push_back(block);
        }
        for (const TomlTable& write : table.tables("write")) {
            write.only({"function", "start", "count", "from", "when"});
            WriteBlock block;
            // The range only bounds the number; 7 to 14 pass it and are turned down by the next
            // test.
            block.function = static_cast<int>(write.integer("function", 5, 16));
            if (block.function != 5 && block.function != 6 && block.function != 15 &&
                block.function != 16)
                write.fail("function", "must be 5, 6, 15 or 16");
            bool bits = block.function == 5 || block.function == 15;
            bool single = block.function == 5 || block.function == 6;
            block.start = static_cast<uint32_t>(write.integer("start", 0, 65535));
            // Functions 5 and 6 write one value, so their count may be left out and can only be 1.
            // For 15 and 16 no default is handed over.
            block.count =
                static_cast<uint32_t>(write.integer("count", 1,
                                                    single ? 1
                                                    : bits ? 1968
                                                           : 123,
                                                    single ? 1 : std::optional<int64_t>{}));
            if (block.start + block.count > 65536)
                write.fail("count", "the block passes address 65535");
            block.from = write.address("from", sizes);
            if (block.from.area != Area::output) write.fail("from", "writes come from %Q");
            if (bits != (block.from.width == Width::bit))
                write.fail("from", bits ? "coils come from a bit address (%QX0.0)"
                                        : "registers come from a word address (%QW0)");
            // The same arithmetic as for reads, but against sizes[1], the size of %Q.
            uint64_t end = bit_of(block.from) + (bits ? block.count : 16 * uint64_t{block.count});
            if (end > uint64_t{sizes[1]} * 8)
                write.fail("count", fmt::format("the block passes the end of the module's %Q "
                                                "image of {} bytes",
                                                sizes[1]));
            std::string when = write.text("when", std::string("change"));
            if (when != "change" && when != "period")
                write.fail("when", "must be \"change\" or \"period\", not \"" + when + "\"");
            block.on_change = when == "change";
            device.writes.push_back(block);
        }
        // Checked after both lists are read, because either one alone is enough.
        if (device.reads.empty() && device.writes.empty())
            table.fail("", "a device needs a [[device.read]] or a [[device.write]]");
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace host::io
