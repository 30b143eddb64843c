# Linux programs from one of Debian's GNU cross compilers (g++-TRIPLE), for
# the platform X_TARGET. The tests run a foreign one under qemu-user, on the
# cross compiler's own libraries and nothing of this machine's.
set(target_columns triple deb emulator packages)
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT target_triple MATCHES "-linux-")
  message(FATAL_ERROR "${X_TARGET} is not a Linux platform: use its own toolchain file")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_cpu})
set(CMAKE_CXX_COMPILER ${target_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${target_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
if(X_EMULATOR)
  set(X_EMULATOR_ROOT /usr/${target_triple})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      sh ${CMAKE_CURRENT_LIST_DIR}/../tests/emulate.sh ${X_EMULATOR} ${X_EMULATOR_ROOT})
endif()
