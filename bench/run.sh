#!/usr/bin/env bash
# Measures what a run of x costs next to the tools a user might use instead,
# and next to floor, the least any program can do for the job: wall time with
# hyperfine (medians over many runs after a warm-up), user-space instructions
# with callgrind (repeatable on a busy machine), and peak resident memory with
# GNU time. Prints a Markdown table. Needs the Debian packages hyperfine,
# valgrind and time, and those of the linux-x86_64-musl preset. After a
# release, it also measures x as its users install it: from the tarball, by
# npm (the native program, and the WebAssembly module where none fits) and
# by pip.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd -P)
. release/lib.sh

if [ "${1-}" != --measure ]; then
    for preset in default static linux-x86_64-musl; do
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" >/dev/null
    done
    rm -rf build/bench
    mkdir -p build/bench
    if [ -f build/dist/SHA256SUMS ]; then
        facts
        mkdir -p build/bench/tarball
        tar -C build/bench/tarball --strip-components=1 -xzf "build/dist/$name-$version-linux-x86_64.tar.gz"
        main=build/dist/$name-$version.tgz
        npm install -q --offline --no-audit --no-fund --prefix build/bench/npm \
            "$main" "build/dist/$name-linux-x64-$version.tgz" >build/bench/npm.log 2>&1
        npm install -q --offline --no-audit --no-fund --omit=optional --prefix build/bench/npm-wasm \
            "$main" >build/bench/npm.log 2>&1
        /usr/bin/python3 -m venv build/bench/venv
        build/bench/venv/bin/pip install -q --no-index build/dist/*x86_64*.whl
    fi
    g++ -std=c++17 -O2 -static -nostdlib -fno-pie -no-pie -fno-stack-protector \
        -fno-asynchronous-unwind-tables bench/floor.cpp -o build/bench/floor
    # Each command measured must do the whole job, as the test driver has it.
    for program in build/default/x build/static/x build/linux-x86_64-musl/x build/bench/floor \
        $(ls build/bench/{tarball/x,npm/node_modules/.bin/x,npm/node_modules/*-linux-x64/x,npm-wasm/node_modules/.bin/x,venv/bin/x} 2>/dev/null); do
        sh tests/run.sh tests/expected.txt "$program" >build/bench/check.log ||
            { cat build/bench/check.log >&2; echo "$program fails the tests" >&2; exit 1; }
    done
    # Every figure depends on the environment: seq loads the locale's tables,
    # and the loader walks all the variables. Measure in a fixed one, with the
    # UTF-8 locale that a user typically has.
    exec env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bench/run.sh --measure
fi

# name|command; the names go into hyperfine's CSV, so no commas.
benches=(
    "x|build/default/x"
    "x static|build/static/x"
    "x musl|build/linux-x86_64-musl/x"
    "floor|build/bench/floor"
    "seq|seq -f 'i = %g' 0 254"
    "cat|cat tests/expected.txt"
    "true|/bin/true"
)
# As users install it, where a release was there to install from: the
# program at the path the npm package exports, and through its launcher.
for b in "x tarball|build/bench/tarball/x" build/bench/npm/node_modules/*-linux-x64/x \
    "x pip|build/bench/venv/bin/x"; do
    case $b in build/bench/npm/*) b="x npm path|$b" ;; esac
    [ ! -e "${b#*|}" ] || benches+=("$b")
done
# Node.js in front costs some 200 times a run of the program (bench/README.md),
# so these have fewer runs and no count of instructions, which valgrind would
# take minutes over.
slow=()
for b in "x npm launcher|build/bench/npm/node_modules/.bin/x" \
    "x npm WebAssembly|build/bench/npm-wasm/node_modules/.bin/x"; do
    [ ! -e "${b#*|}" ] || slow+=("$b")
done
# A row's size is its command's file's, but where that is a launcher: then
# it is the program's that the launcher runs.
declare -A program=()
for file in build/bench/npm/node_modules/*-linux-x64/x build/bench/npm-wasm/node_modules/*/x.wasm; do
    case $file in
    */x) program["x npm launcher"]=$file ;;
    */x.wasm) program["x npm WebAssembly"]=$file ;;
    esac
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT


# x always exits 255, hence --ignore-failure; its warnings about that and
# about outliers on a shared machine are kept out of the table. The load of a
# shared machine drifts while hyperfine works through the commands one after
# another, so it goes through them in several rounds, and each command's
# wall time is the median of its rounds' medians.
measure() { # csv-prefix rounds runs bench...
    local prefix=$1 rounds=$2 runs=$3 args=() b round
    shift 3
    for b; do args+=(-n "${b%%|*}" "${b#*|}"); done
    for round in $(seq "$rounds"); do
        hyperfine -N --ignore-failure --warmup $((runs / 10)) --runs "$runs" --style none \
            --export-csv "$tmp/$prefix$round.csv" "${args[@]}" >"$tmp/hyperfine.log" 2>&1 ||
            { cat "$tmp/hyperfine.log" >&2; exit 1; }
    done
}
rounds=9 slowrounds=3
measure wall $rounds 300 "${benches[@]}"
((${#slow[@]} == 0)) || measure slow $slowrounds 20 "${slow[@]}"

# Runs a command for what it costs: output dropped, status ignored (x's is 255).
run() { eval "$1" >/dev/null || true; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| command | median wall time | vs floor | instructions | vs seq | peak memory | file size |"
echo "|---|--:|--:|--:|--:|--:|--:|"
i=0
for b in "${benches[@]}" "${slow[@]}"; do
    name=${b%%|*} command=${b#*|}
    i=$((i + 1)) prefix=wall n=$rounds row=$i
    ((i <= ${#benches[@]})) || prefix=slow n=$slowrounds row=$((i - ${#benches[@]}))
    wall=$(for round in $(seq $n); do
        awk -F, -v row=$((row + 1)) 'NR == row { print $4 }' "$tmp/$prefix$round.csv"
    done | median)
    instr=-
    [ $prefix = slow ] || instr=$(run "valgrind --tool=callgrind --callgrind-out-file=/dev/null $command" \
        2>&1 | awk '/Collected/ { print $NF }')
    rss=$(for _ in 1 2 3 4 5 6 7 8 9; do
        run "/usr/bin/time -q -f %M $command" 2>&1
    done | median)
    size=$(stat -L -c %s "${program[$name]:-$(command -v "${command%% *}")}")
    [ "$name" = floor ] && floor_wall=$wall
    [ "$name" = seq ] && seq_instr=$instr
    echo "$name|$command|$wall|$instr|$rss|$size"
done >"$tmp/rows"

while IFS='|' read -r name command wall instr rss size; do
    awk -v n="$name" -v c="$command" -v w="$wall" -v fw="$floor_wall" \
        -v ins="$instr" -v si="$seq_instr" -v r="$rss" -v s="$size" 'BEGIN {
        printf "| %s (`%s`) | %.0f µs | %.2f | %s | %s | %d KiB | %.1f KiB |\n",
            n, c, w * 1e6, w / fw, ins == "-" ? "-" : ins, ins == "-" ? "-" : sprintf("%.2f", ins / si),
            r, s / 1024
    }'
done <"$tmp/rows"
