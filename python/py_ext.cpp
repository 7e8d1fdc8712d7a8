// The Python bridge.
//
// Minimal hooks until the bridge is built: the start, the scan and the stop call them at their
// fixed points.
#include "python/py_ext.h"

extern "C" {
int32_t __init_py_ext(int32_t, char**) {
    return 0;
}
void __retrieve_py_ext() {}
void __publish_py_ext() {}
void __cleanup_py_ext() {}
}
