#include <cstdio>
#include <fcntl.h>
#include <io.h>

// The Windows C runtime opens standard output in text mode and would end
// every line with CR LF. Lines end in a single line feed on every platform,
// as they do under a POSIX layer, so switch to binary mode before main runs.
[[maybe_unused]] static const int binary_stdout =
    _setmode(_fileno(stdout), _O_BINARY);
