# shellcheck shell=bash
# A console program for each Windows platform, in NAME-VERSION-PLATFORM.zip:
# static, so it needs no DLL beyond the system's, with its text files named
# .txt and its README's Windows part first.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each='libc=mingw'

make_artifact() {
    artifact=$pkg-$target.zip inside=$pkg-$target
    local folder=$work/zip/$inside
    stage zip "$folder"
    # The README's parts are its titles, each underlined, and what follows.
    readme .txt >"$tmp/README.txt"
    awk '{ line[NR] = $0 }
        END {
            for (i = 1; i < NR; i++) if (line[i + 1] ~ /^-+$/) start[++n] = i
            start[n + 1] = NR + 1
            for (s = 1; s <= n; s++) if (line[start[s]] ~ /^Windows/) { first = s; found++ }
            if (found != 1) { print "README.txt has " found + 0 " parts titled Windows, not one" > "/dev/stderr"; exit 1 }
            for (i = 1; i < start[1]; i++) print line[i]
            print_part(first)
            for (s = 1; s <= n; s++) if (s != first) print_part(s)
        }
        function print_part(s,  i) { for (i = start[s]; i < start[s + 1]; i++) print line[i] }' \
        "$tmp/README.txt" >"$folder/README.txt" || die "the README can't be ordered for Windows"
    [ "$(sort "$tmp/README.txt")" = "$(sort "$folder/README.txt")" ] ||
        die "the README ordered for Windows lost or gained lines"
    pack "$folder" "$out/$artifact"
}
