#include <cstdio>

// Standard output gets a buffer that holds all of the lines, 1930 bytes, so
// that every C runtime writes them in one write at exit: a pipe or a file
// opened for appending then gets them whole or not at all, never with a gap.
// musl's own buffer is 1 KiB, and a full pipe took the lines in pieces.
static char buffer[4096];
[[maybe_unused]] static const int whole =
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
