# A console program for each Windows platform, in NAME-VERSION-PLATFORM.zip:
# static, so it needs no DLL beyond the system's.
rows=$(targets name libc run format)
while read -r target libc run format <&9; do
    [ "$libc" = mingw ] || continue
    program=$(program "$target")
    pack "$(folder "$target" "$program/bin/x.exe")" "$out/$pkg-$target.zip"

    unzip -q -d "$tmp" "$out/$pkg-$target.zip"
    folder=$tmp/$pkg-$target
    ships "$pkg-$target.zip" "$folder" "$folder/x.exe" "$format" \
        sh "$src/tests/wine.sh" "$run" "$tmp/wine" "$folder/x.exe" -- \
        x.exe README.txt LICENSE $(notices "$target" | cut -d' ' -f2)
done 9<<<"$rows"
