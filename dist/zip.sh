# A console program for each Windows platform, in NAME-VERSION-PLATFORM.zip:
# static, so it needs no DLL beyond the system's, with its text files named
# and its README ordered for Windows users.
rows=$(targets name libc run format)
while read -r target libc run format <&9; do
    [ "$libc" = mingw ] || continue
    program=$(program "$target")
    folder=$(folder "$target" "$program/bin/x.exe")
    # For Windows: text files named so, and the README's Windows part first.
    for file in "$folder"/LICENSE*; do mv "$file" "$file.txt"; done
    awk '{ line[NR] = $0 }
        END {
            for (i = 1; i < NR; i++) if (line[i + 1] ~ /^-+$/) start[++n] = i
            start[n + 1] = NR + 1
            for (i = 1; i < start[1]; i++) print line[i]
            for (s = 1; s <= n; s++) if (line[start[s]] ~ /^Windows/) first = s
            print_part(first)
            for (s = 1; s <= n; s++) if (s != first) print_part(s)
        }
        function print_part(s,  i) { for (i = start[s]; i < start[s + 1]; i++) print line[i] }' \
        "$folder/README.txt" | sed 's/^LICENSE is /LICENSE.txt is /; s/(LICENSE\.mingw-w64-\*-dev)/(LICENSE.mingw-w64-*-dev.txt)/' \
        >"$tmp/README.txt"
    cp "$tmp/README.txt" "$folder/README.txt"
    pack "$folder" "$out/$pkg-$target.zip"

    unzip -q -d "$tmp" "$out/$pkg-$target.zip"
    folder=$tmp/$pkg-$target
    runner "$run"
    ships "$pkg-$target.zip" "$folder" "$folder/x.exe" "$format" "${launcher[@]}" "$folder/x.exe" -- \
        x.exe README.txt LICENSE.txt $(notices "$target" | cut -d' ' -f2 | sed 's/$/.txt/')
done 9<<<"$rows"
