// The debugger's hooks for a test application that leaves the debug side out: they do nothing.
#include "runtime/hooks.h"

extern "C" {
void __init_debug() {}
void __publish_debug() {}
void __cleanup_debug() {}
}
