# shellcheck shell=bash
# A Python wheel for each platform of the wheel column: the static program
# as the wheel's script, which pip puts on the environment's PATH as x, with
# no Python in front of it; the users' README is its long description.
# Packed by wheel pack, which dates every entry SOURCE_DATE_EPOCH.
# shellcheck source=dist/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=wheel
# Debian's Python, which its python3-wheel and python3-venv serve.
python=/usr/bin/python3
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

make_artifact() {
    local tags root=$work/wheel-$target/root
    case $wheel in
    win*) tags=$wheel ;;
    *) tags="manylinux_2_17_$wheel manylinux2014_$wheel musllinux_1_1_$wheel" ;;
    esac
    stage wheel "$root"
    printf '%s\n' "$metadata" >"$root/$pydir.dist-info/METADATA"
    {
        printf 'Wheel-Version: 1.0\nGenerator: %s (dist/wheel.sh)\nRoot-Is-Purelib: false\n' "$name"
        for tag in $tags; do echo "Tag: py3-none-$tag"; done
    } >"$root/$pydir.dist-info/WHEEL"
    step "wheel pack for $target" "$python" -m wheel pack -d "$work/wheel-$target" "$root"
    artifact=$(cd "$work/wheel-$target" && ls -- *.whl)
    mv "$work/wheel-$target/$artifact" "$out"
}

# Installed by pip from the file alone, as its users would, x is the
# program itself, on the environment's PATH.
check_artifact() {
    [ "$target" = "linux-$(uname -m)" ] || return 0
    step "making a virtual environment" "$python" -m venv "$tmp/venv"
    step "pip install $artifact" "$tmp/venv/bin/pip" install -q --no-index "$out/$artifact"
    cmp -s "$tmp/venv/bin/x" "$opened/$pydir.data/scripts/x" ||
        die "pip install $artifact gives another x than the wheel's program"
    drives "$artifact installed by pip" --static "$tmp/venv/bin/x"
}

finish() {
    step "twine check" twine check --strict "$out"/*.whl
}
