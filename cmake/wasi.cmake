# WebAssembly modules for WASI from clang (Debian: clang, lld, wasi-libc,
# libc++-dev-wasm32, libclang-rt-dev-wasm32), for the platform X_TARGET. The
# tests run them under Node.js through the launcher that ships with them.
set(target_columns triple libc emulator packages)
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
if(NOT target_libc STREQUAL "wasi")
  message(FATAL_ERROR "${X_TARGET} is not a WebAssembly platform: use its own toolchain file")
endif()

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${target_triple})
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)

include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${X_EMULATOR} ${CMAKE_CURRENT_LIST_DIR}/../wasm/x.mjs)
