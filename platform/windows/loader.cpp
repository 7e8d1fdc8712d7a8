// Load and unload hooks: the DLL's entry point.
//
// On an unload by FreeLibrary the port also closes the handles it has parked (port.h); at the end
// of the process the system closes them itself.
#include "platform/platform.h"
#include "platform/windows/port.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        quenbar_dll_init();
    } else if (reason == DLL_PROCESS_DETACH) {
        quenbar_dll_destroy();
        if (reserved == nullptr) {
            plat::port::close_parked(plat::port::semaphores());
            plat::port::close_parked(plat::port::timers());
        }
    }
    return TRUE;
}
