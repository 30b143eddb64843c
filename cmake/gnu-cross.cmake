# Linux programs from one of Debian's GNU cross compilers (g++-TRIPLE), for
# the target X_TARGET. The tests run them under qemu-user with the cross
# compiler's sysroot, or natively where this machine runs them.
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${X_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${X_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(NOT target_run STREQUAL "-")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${target_run} -L /usr/${X_TARGET})
endif()
