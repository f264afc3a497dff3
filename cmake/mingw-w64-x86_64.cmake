# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which std::thread needs). Used by scripts/build-windows.sh:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SEALDEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SEALDEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEALDEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SEALDEX_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${SEALDEX_MINGW_PREFIX}-gcc-posix)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SEALDEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs need no DLL beyond Windows' own: the C and C++ runtimes and
# the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine on the build machine.
find_program(SEALDEX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(SEALDEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SEALDEX_WINE})
endif()
