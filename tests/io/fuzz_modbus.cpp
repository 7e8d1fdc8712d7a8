// Requests of any bytes to the Modbus server's protocol, over the default map of images of the
// default sizes: every answer is a reply or an exception of at most 253 bytes, and no read or write
// of the images leaves them (the fake image checks every range, as the module does).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/io/modbus_map.h"
#include "host/io/modbus_server.h"
#include "io/process_image.h"

namespace {

constexpr uint32_t kSizes[plc::io::kAreaCount] = {
    plc::io::kDefaultInputBytes, plc::io::kDefaultOutputBytes, plc::io::kDefaultMemoryBytes};
uint8_t images[plc::io::kAreaCount][plc::io::kDefaultMemoryBytes];

uint32_t size(uint32_t area) {
    return area < plc::io::kAreaCount ? kSizes[area] : 0;
}

int32_t read(const quenbar_image_range* ranges, uint32_t count, uint32_t* publication) {
    for (uint32_t i = 0; i < count; ++i) {
        const quenbar_image_range& r = ranges[i];
        if (r.area >= plc::io::kAreaCount || r.offset + uint64_t{r.size} > kSizes[r.area])
            std::abort();  // the map lets no request past an image
        std::memcpy(r.data, images[r.area] + r.offset, r.size);
    }
    if (publication != nullptr) *publication = 1;
    return 0;
}

int32_t write(const quenbar_image_update* writes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const quenbar_image_update& w = writes[i];
        uint64_t end = w.kind == QUENBAR_IMAGE_BITS ? (uint64_t{w.start} + w.count + 7) / 8
                                                    : uint64_t{w.start} + w.count;
        if (w.area >= plc::io::kAreaCount || end > kSizes[w.area]) std::abort();
        if (w.kind == QUENBAR_IMAGE_BYTES) std::memcpy(images[w.area] + w.start, w.data, w.count);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size_bytes) {
    if (size_bytes < 1 || size_bytes > 253) return 0;  // a PDU as framing delivers it
    static const host::ModuleApi::ProcessImage image{size, read, write};
    static const host::io::ModbusMap map = host::io::default_map(kSizes);
    host::io::ModbusProtocol protocol(image, map);
    std::vector<uint8_t> pdu(data, data + size_bytes);
    std::vector<uint8_t> reply;
    bool exception = protocol.answer(pdu.data(), pdu.size(), reply);
    if (reply.empty() || reply.size() > 253) std::abort();
    if (exception != ((reply[0] & 0x80) != 0) || (exception && reply.size() != 2)) std::abort();
    return 0;
}
