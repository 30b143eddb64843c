#!/bin/sh
# Runs a foreign Linux program under qemu-user on the libraries of ROOT and
# nothing else. A dynamic program is started by ROOT's own loader, told to
# search ROOT's library folder alone and to skip the cache: this machine's
# /etc/ld.so.cache would lead it to the multiarch libraries in /lib/TRIPLE,
# another build of the C library, which may not run with ROOT's loader.
#
# usage: emulate.sh QEMU ROOT PROGRAM [ARGUMENT ...]
qemu=$1 root=$2 program=$3
shift 3
interpreter=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
[ -n "$interpreter" ] || exec "$qemu" "$program" "$@"
libc=$(find -L "$root" -name libc.so.6 -type f | head -n 1)
[ -n "$libc" ] || { echo "emulate.sh: $root holds no libc.so.6" >&2; exit 127; }
exec "$qemu" "$root$interpreter" --inhibit-cache --library-path "${libc%/*}" "$program" "$@"
