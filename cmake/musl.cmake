# Fully static Linux programs against Debian's musl (musl-tools, or
# musl-dev:ARCH), built by the GNU compiler of the platform X_TARGET with
# musl's specs file. libstdc++'s headers work only with glibc, so the C++
# headers are libc++'s (libc++-dev); nothing of libc++ is linked.
set(target_columns triple musl emulator packages)
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(target_musl STREQUAL "-")
  message(FATAL_ERROR "Debian has no musl for ${X_TARGET}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${target_triple}-g++)
set(CMAKE_CXX_FLAGS_INIT
    "-specs /usr/lib/${target_musl}/musl-gcc.specs -nostdinc++ -isystem /usr/include/c++/v1")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${X_EMULATOR})
