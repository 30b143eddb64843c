# 32-bit Windows console programs with mingw-w64 (Debian: g++-mingw-w64-i686),
# run under wine by the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Static, so that x.exe needs no DLL beyond the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(WINE wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
