#include <cstdint>
#include <cstdio>

// Write the lines "i = 0" to "i = 254" to standard output and exit with
// status 255.
int main()
{
    // Unsigned, so the bound widens to 255: the same bits read as a signed
    // char are -1, and no line would be written.
    std::uint8_t limit = 255;

    for (std::int32_t i = 0; i < limit; i++)
        std::printf("i = %d\n", i);
    return limit;
}
