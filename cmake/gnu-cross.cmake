# Linux programs from one of Debian's GNU cross compilers (g++-TRIPLE, with
# TRIPLE for example aarch64-linux-gnu), set by X_TARGET. The tests run them
# under qemu-user with the cross compiler's sysroot, or natively where the host
# CPU runs them.
set(X_TARGET "" CACHE STRING "GNU triple of the target, such as aarch64-linux-gnu")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES X_TARGET)
string(REGEX MATCH "^[^-]+" cpu "${X_TARGET}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_CXX_COMPILER ${X_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${X_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(NOT (cpu MATCHES "^i.86$" AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL x86_64))
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${cpu} -L /usr/${X_TARGET})
endif()
