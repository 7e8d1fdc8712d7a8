// Load and unload hooks: the ELF counterpart of DllMain's process attach and detach.
#include "platform/platform.h"

namespace {
__attribute__((constructor)) void on_load() {
    quenbar_dll_init();
}
__attribute__((destructor)) void on_unload() {
    quenbar_dll_destroy();
}
}  // namespace
