# Fully static Linux programs against Debian's musl (musl-tools, or
# musl-dev:ARCH), built by the GNU compiler for X_TARGET with musl's specs
# file. libstdc++'s headers work only with glibc, so the C++ headers are
# libc++'s (libc++-dev); nothing of libc++ is linked.
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT target_runtime MATCHES "-musl")
  message(FATAL_ERROR "Debian has no musl for ${X_TARGET}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${X_TARGET}-g++)
set(CMAKE_CXX_FLAGS_INIT
    "-specs /usr/lib/${target_runtime}/musl-gcc.specs -nostdinc++ -isystem /usr/include/c++/v1")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

if(NOT target_run STREQUAL "-")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${target_run})
endif()
