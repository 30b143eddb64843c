# Windows console programs from mingw-w64 (Debian: g++-mingw-w64-i686 or
# g++-mingw-w64-x86-64), for the target X_TARGET: i686-w64-mingw32 or
# x86_64-w64-mingw32. The tests run them under wine.
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${X_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${X_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Static, so that x.exe needs no DLL beyond the system's; no link time in the
# header, so that the same source always gives the same x.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

find_program(WINE ${target_run})
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
