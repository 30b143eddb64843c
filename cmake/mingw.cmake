# Windows console programs from mingw-w64 (Debian: g++-mingw-w64-i686 or
# g++-mingw-w64-x86-64), for the platform X_TARGET. The tests run them under
# wine, in a prefix of the build folder's own.
set(target_columns triple libc emulator packages)
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT target_libc STREQUAL "mingw")
  message(FATAL_ERROR "${X_TARGET} is not a Windows platform: use its own toolchain file")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${target_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Static, so that x.exe needs no DLL beyond the system's; no link time in the
# header, so that the same source always gives the same x.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR
    sh ${CMAKE_CURRENT_LIST_DIR}/../tests/wine.sh ${X_EMULATOR} ${CMAKE_BINARY_DIR}/wine)
