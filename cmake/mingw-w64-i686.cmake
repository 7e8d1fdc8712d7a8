# Cross build of the 32-bit Windows module with Debian's mingw-w64 (g++-mingw-w64-i686):
#   cmake -G Ninja -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# The test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) when wine is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The POSIX thread model: the tests use std::thread and std::mutex (winpthreads, linked
# statically below). The module itself uses Windows threads only.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 floating point: the x87 default computes the retain interval with excess precision and gets
# other results than the Linux module. Windows guarantees only 4-byte stack alignment to a thread's
# start and to a host's calls, so functions that need more realign their frame.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
# Statically linked runtime (libgcc, libstdc++, winpthreads): the DLL and the test programs need
# nothing beside them but the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(QUENBAR_WINE NAMES wine)
if(QUENBAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENBAR_WINE})
endif()
