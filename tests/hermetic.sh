#!/bin/sh
# Ensures that a foreign program run by emulate.sh reads nothing of this
# machine's: every file it opens, or finds, with success is the program
# itself or under ROOT, as qemu-user's own trace of its system calls shows.
#
# usage: hermetic.sh QEMU ROOT PROGRAM
qemu=$1 root=$2 program=$3
trace=$(QEMU_STRACE=1 sh "$(dirname "$0")/emulate.sh" "$qemu" "$root" "$program" 2>&1 >/dev/null)
outside=$(printf '%s\n' "$trace" |
    grep -E '^[0-9]+ [a-z0-9_]+\((AT_FDCWD,)?"' | grep -v ' = -1 ' |
    sed 's/^[0-9]* [a-z0-9_]*(\(AT_FDCWD,\)\{0,1\}"\([^"]*\)".*/\2/' |
    grep -vxF "$program" | grep -v "^$root/")
[ -z "$outside" ] || { echo "$program read, outside $root:" $outside; exit 1; }
printf '%s\n' "$trace" | grep -q "\"$root/.*libc\.so\.6\",.* = [0-9]" ||
    { echo "$program did not load the C library of $root"; exit 1; }
echo "ok - $program read nothing outside $root"
