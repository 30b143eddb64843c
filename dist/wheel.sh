# A Python wheel for each platform of the wheel column: the static program
# as the wheel's script, which pip puts on the environment's PATH as x, with
# no Python in front of it; the users' README is its long description.
# Packed by wheel pack, which dates every entry SOURCE_DATE_EPOCH.
rows=$(targets name wheel run format)
# Debian's Python, which its python3-wheel and python3-venv serve.
python=/usr/bin/python3
# A wheel's version is PEP 440's: a snapshot's is VERSION+snapshot.
pyversion=${version/-/+}
pydir=${name//-/_}-$pyversion
metadata="Metadata-Version: 2.1
Name: $name
Version: $pyversion
Summary: $summary
Author: ${maintainer% <*}
Author-email: $maintainer
License: ISC
Classifier: License :: OSI Approved :: ISC License (ISCL)
Classifier: Topic :: Software Development :: Testing
Description-Content-Type: text/markdown

$(cat "$src/README.md")"

wheels=()
while read -r target wheel run format <&9; do
    [ "$wheel" != - ] || continue
    case $wheel in
    win*) tags=$wheel exe=x.exe ;;
    *) tags="manylinux_2_17_$wheel manylinux2014_$wheel musllinux_1_1_$wheel" exe=x ;;
    esac
    program=$(program "$target")
    root=$work/wheel-$target/root
    tree=$root/$pydir
    mkdir -p "$tree.data/scripts" "$tree.dist-info"
    cp "$program/bin/$exe" "$tree.data/scripts/$exe"
    cp "$src/LICENSE" "$tree.dist-info"
    notices "$target" | while read -r file as; do cp "$file" "$tree.dist-info/$as"; done
    printf '%s\n' "$metadata" >"$tree.dist-info/METADATA"
    {
        printf 'Wheel-Version: 1.0\nGenerator: %s (dist/wheel.sh)\nRoot-Is-Purelib: false\n' "$name"
        for tag in $tags; do echo "Tag: py3-none-$tag"; done
    } >"$tree.dist-info/WHEEL"
    chmod -R u=rwX,go=rX "$work/wheel-$target"
    step "wheel pack for $target" "$python" -m wheel pack -d "$work/wheel-$target" "$root"
    whl=$(cd "$work/wheel-$target" && ls ./*.whl)
    mv "$work/wheel-$target/${whl#./}" "$out"
    wheels+=("${whl#./} $target $run $format $exe")
done 9<<<"$rows"

step "twine check" twine check --strict "$out"/*.whl

for row in "${wheels[@]}"; do
    read -r whl target run format exe <<<"$row"
    unzip -q -d "$tmp/$whl" "$out/$whl"
    runner "$run"
    ships --static "$whl" "$tmp/$whl" "$tmp/$whl/$pydir.data/scripts/$exe" "$format" \
        "${launcher[@]}" "$tmp/$whl/$pydir.data/scripts/$exe" -- "$pydir.data/scripts/$exe" \
        "$pydir.dist-info/"{METADATA,WHEEL,RECORD,LICENSE} \
        $(notices "$target" | cut -d' ' -f2 | sed "s|^|$pydir.dist-info/|")
    # Installed by pip from the file alone, as its users would, x is the
    # program itself, on the environment's PATH.
    if [ "$target" = "linux-$(uname -m)" ]; then
        step "making a virtual environment" "$python" -m venv "$tmp/venv"
        step "pip install $whl" "$tmp/venv/bin/pip" install -q --no-index "$out/$whl"
        cmp -s "$tmp/venv/bin/x" "$tmp/$whl/$pydir.data/scripts/x" ||
            die "pip install $whl gives another x than the wheel's program"
        step "the test driver on the x that pip installs" \
            sh "$src/tests/run.sh" --static "$src/tests/expected.txt" "$tmp/venv/bin/x"
    fi
done
