// Per-scan publication of debug and retain data.
//
// Minimal hooks until the publication is built: the scan calls them at their fixed points.
#include "runtime/plc_main.h"

extern "C" {
void __init_debug() {}
void __publish_debug() {}
void __cleanup_debug() {}
}
