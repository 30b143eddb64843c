// The least any program can do for x's job on x86-64 Linux, as a yardstick:
// no C runtime and no start-up code, the lines laid out by the compiler, one
// write(2) of them to standard output and an exit with status 255.

constexpr int count = 255;

constexpr long digits(int n) { return n < 10 ? 1 : n < 100 ? 2 : 3; }

constexpr long length()
{
    long n = 0;
    for (int i = 0; i < count; i++)
        n += 5 + digits(i); // "i = ", the digits, "\n"
    return n;
}

struct Text {
    char bytes[length()];
};

constexpr Text lines()
{
    Text t{};
    long at = 0;
    for (int i = 0; i < count; i++) {
        for (const char *c = "i = "; *c; c++)
            t.bytes[at++] = *c;
        for (long d = digits(i) - 1, v = i; d >= 0; d--, v /= 10)
            t.bytes[at + d] = static_cast<char>('0' + v % 10);
        at += digits(i);
        t.bytes[at++] = '\n';
    }
    return t;
}

constexpr Text text = lines();

extern "C" [[noreturn]] void _start()
{
    long written;
    asm volatile("syscall"
                 : "=a"(written)
                 : "a"(1), "D"(1), "S"(text.bytes), "d"(sizeof text.bytes)
                 : "rcx", "r11", "memory");
    asm volatile("syscall" : : "a"(231), "D"(255));
    __builtin_unreachable();
}
