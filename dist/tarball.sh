# A static program for each Linux platform, in NAME-VERSION-PLATFORM.tar.gz
# with its manual page: it needs no library, only a Linux kernel on its CPU.
rows=$(targets name libc run format)
while read -r target libc run format <&9; do
    case $libc in musl | glibc) ;; *) continue ;; esac
    program=$(program "$target")
    pack "$(folder "$target" "$program/bin/x" "$program/share/man/man1/x.1")" \
        "$out/$pkg-$target.tar.gz"

    tar -C "$tmp" -xzf "$out/$pkg-$target.tar.gz"
    folder=$tmp/$pkg-$target
    runner "$run"
    ships --static "$pkg-$target.tar.gz" "$folder" "$folder/x" "$format.*(statically|static-pie) linked" \
        "${launcher[@]}" "$folder/x" -- x x.1 README.txt LICENSE $(notices "$target" | cut -d' ' -f2)
done 9<<<"$rows"
