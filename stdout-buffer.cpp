#include <cstdio>

// Standard output gets a buffer that holds all of the lines, 1930 bytes, so
// that glibc, musl and wasi-libc write them in one write at exit: a pipe or
// an appended file gets them whole or not at all (musl's own buffer is 1 KiB).
// Wine's C runtime writes each line apart, whatever buffer it is given.
static char buffer[4096];
[[maybe_unused]] static const int whole =
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
