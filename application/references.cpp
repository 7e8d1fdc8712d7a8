// The rule for NULL's uses (see references.h).
#include "application/references.h"

#include <algorithm>
#include <cstdio>

#include "runtime/log.h"

namespace plc::st {

// The message goes out before the count leaves 0, so it appears on the first NULL use at a place
// and not on later ones.
void null_dereference(null_place& place) {
    if (place.count == 0) {
        char text[160];
        int n = std::snprintf(text, sizeof text,
                              "%s: NULL dereferenced (a read gives zero, a write or call is "
                              "skipped; logged once)",
                              place.where);
        // snprintf returns the untruncated length, hence the cap at the 159 characters text can
        // hold.
        if (n > 0) LogMessage(1, text, static_cast<uint32_t>(std::min<int>(n, sizeof text - 1)));
    }
    // Saturates, because a wrap to 0 would log the place again.
    if (place.count != UINT32_MAX) ++place.count;
}

}  // namespace plc::st
