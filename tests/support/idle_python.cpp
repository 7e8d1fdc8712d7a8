// The Python bridge's hooks for a test application that leaves the bridge out: the start succeeds,
// and nothing else happens.
#include "runtime/hooks.h"

extern "C" {
int32_t __init_py_ext(int32_t, char**) {
    return 0;
}
void __retrieve_py_ext() {}
void __publish_py_ext() {}
void __cleanup_py_ext() {}
}
