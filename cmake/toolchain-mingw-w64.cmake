# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix: the POSIX
# thread model, so std::thread and std::mutex work). Everything is linked statically (libgcc,
# libstdc++, winpthread): rpq.exe needs no DLL besides the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RPQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RPQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RPQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RPQ_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw sysroot only, never from the build machine's
# /usr/include; programs (code generators) still run from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RPQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (ctest and gtest_discover_tests go through the emulator), quietly,
# in a Wine prefix of the build tree's own: no display, no message from Wine itself.
find_program(RPQ_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(RPQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix DISPLAY= ${RPQ_WINE})
endif()
