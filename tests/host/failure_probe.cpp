// The extension quenbar_retain_failures as a module with failing saves would answer it, for the
// retain probe: every scan counts as a failed write of the primary file (a full disk), and from
// the tenth scan on the last complete save cannot become the backup either. Only the records are
// made up; the probe's saves are real.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "host/module.h"
#include "platform/platform.h"
#include "runtime/lifecycle.h"

extern "C" PLC_EXPORT uint32_t quenbar_retain_failures(uint32_t kind,
                                                       host::RetainFailureRecord* out) {
    if (kind > 6) return 0;
    uint32_t scans = std::atomic_ref<uint32_t>(__tick).load(std::memory_order_relaxed);
    uint32_t count = kind == 2 ? scans : kind == 5 && scans >= 10 ? scans - 9 : 0;
    *out = host::RetainFailureRecord{};
    out->count = count;
    if (count == 0) return 0;
    const char* text = kind == 2 ? "No space left on device" : "Permission denied";
    out->first_error = out->last_error = kind == 2 ? 28 : 13;
    std::strcpy(out->first_text, text);
    std::strcpy(out->last_text, text);
    std::strcpy(out->first_path,
                kind == 2 ? "/full/retain_buffer_file" : "/full/retain_buffer_file.bak");
    std::strcpy(out->last_path, out->first_path);
    return count;
}
