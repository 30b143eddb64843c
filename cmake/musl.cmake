# Fully static Linux programs against Debian's musl (musl-tools, and
# musl-dev:i386 for 32-bit), built by the GNU compiler for X_TARGET, a triple
# such as x86_64-linux-gnu or i686-linux-gnu, with musl's specs file.
# libstdc++'s headers work only with glibc, so the C++ headers are libc++'s
# (libc++-dev); nothing of libc++ is linked.
set(X_TARGET "" CACHE STRING "GNU triple of the compiler, such as i686-linux-gnu")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES X_TARGET)
string(REGEX MATCH "^[^-]+" cpu "${X_TARGET}")
string(REGEX REPLACE "^i.86$" i386 musl "${cpu}")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_CXX_COMPILER ${X_TARGET}-g++)
set(CMAKE_CXX_FLAGS_INIT
    "-specs /usr/lib/${musl}-linux-musl/musl-gcc.specs -nostdinc++ -isystem /usr/include/c++/v1")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
