# WebAssembly modules for WASI from clang (Debian: clang, lld, wasi-libc,
# libc++-dev-wasm32, libclang-rt-dev-wasm32). The tests run them under
# Node.js through the launcher that ships with them.
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${X_TARGET})
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)

set(CMAKE_CROSSCOMPILING_EMULATOR ${target_run} ${CMAKE_CURRENT_LIST_DIR}/../wasm/x.mjs)
