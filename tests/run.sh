#!/bin/sh
# Ensures that x behaves the same wherever it is started: whatever its
# arguments, environment, standard input and standard output, it exits with
# status 255, writes nothing to standard error, and standard output, where it
# can be read back, holds exactly the expected lines.
#
# usage: run.sh [--static] EXPECTED [EMULATOR ...] PROGRAM
# EMULATOR, what runs PROGRAM here (qemu, wine, node, or a tool such as
# valgrind), is put in front of it in every case.
# --static says that PROGRAM is linked statically, and so must be deaf even to
# the variables of the dynamic loader.

static=no
[ "$1" != --static ] || { static=yes && shift; }
expected=$1
shift
dir=$(dirname "$0")
emulated=no program=$1
[ $# = 1 ] || emulated=yes
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

quote() {
    for word; do
        printf "'%s' " "$(printf '%s' "$word" | sed "s/'/'\\\\''/g")"
    done
}

# Every case runs the program through this script, so that a case can put env,
# a terminal or a closed descriptor in front of it like any other command.
# Wine can't start without its own prefix, so it keeps its settings even in an
# emptied environment.
x=$tmp/x
{
    echo '#!/bin/sh'
    [ -n "${WINEPREFIX+set}" ] && echo "export WINEPREFIX=$(quote "$WINEPREFIX")"
    [ -n "${WINEDEBUG+set}" ] && echo "export WINEDEBUG=$(quote "$WINEDEBUG")"
    echo "exec $(quote "$@") \"\$@\""
} >"$x"
chmod +x "$x"

# Wine limits a whole command line to 32,767 characters, and draws a Windows
# console on a terminal rather than pass the program's bytes through.
long=100000 terminal=script whole=yes
for word; do
    case ${word##*/} in
    wine | wine64 | wine.sh) long=30000 terminal=tmux whole=no ;;
    esac
done
long=$(printf "%${long}s" '' | tr ' ' a)

# A pipe that holds a line and has no writer left: the program gets it as
# standard input, and the line must still be there afterwards.
mkfifo "$tmp/in"
exec 6<>"$tmp/in" 5<"$tmp/in"
echo unread >&6
exec 6>&-

# A pipe whose reader has gone.
mkfifo "$tmp/gone"
exec 3<>"$tmp/gone" 4>"$tmp/gone"
exec 3<&-

# Runs "$@" with standard input $in and standard output $out, leaving its
# standard error in $tmp/err$copy and its status in $tmp/status$copy.
launch() {
    case $in in
    null) exec </dev/null ;;
    closed) exec <&- ;;
    pipe) exec <&5 ;;
    esac
    case $out in
    file) exec >"$tmp/out" ;;
    full) exec >/dev/full ;;
    closed) exec >&- ;;
    gone) exec >&4 && trap '' PIPE ;;
    append) exec >>"$tmp/out" ;;
    esac
    "$@" 2>"$tmp/err${copy-}"
    echo $? >"$tmp/status${copy-}"
}

# Runs "$@" 20 times at once, each appending to one file, leaving the first
# status other than 255 (or 255) in $tmp/status and every standard error in
# $tmp/err.
crowd() {
    : >"$tmp/out"
    for copy in $(seq 20); do
        (launch "$@") &
    done
    wait
    for copy in $(seq 20); do
        cat "$tmp/err$copy"
        read -r status <"$tmp/status$copy"
        [ "$status" = 255 ] || echo "$status" >"$tmp/status.bad"
    done >"$tmp/err"
    copy=
    cat "$tmp/status.bad" 2>/dev/null || echo 255
}

# Runs "$@" on a terminal, as both its standard input and output, leaving what
# the terminal shows in $tmp/out. Natively that is the bytes written, less the
# CR that the terminal puts before each line feed. Under wine it is read off
# the screen of a real terminal emulator, past wine's cursor movements.
on_terminal() {
    run="$(quote "$@") 2>'$tmp/err'; echo \$? >'$tmp/status'"
    if [ "$terminal" = script ]; then
        script -qec "$run" /dev/null </dev/null |
            sed "s/$(printf '\r')\$//" >"$tmp/out"
        return
    fi
    tmux="tmux -S $tmp/tmux"
    $tmux -f /dev/null new-session -d -x 80 -y 300 \
        "$run; $tmux wait-for -S finished; exec sleep 600"
    $tmux wait-for finished
    $tmux capture-pane -p -S - -E - |
        awk '{ line[NR] = $0 } $0 != "" { n = NR }
            END { for (i = 1; i <= n; i++) print line[i] }' >"$tmp/out"
    $tmux kill-server
}

passed=0 failed=0
check() {
    name=$1 in=$2 out=$3
    shift 3
    rm -f "$tmp/out" "$tmp/err"* "$tmp/status"*
    case $out in
    pipe) (launch "$@") | cat >"$tmp/out" ;;
    tty) on_terminal "$@" ;;
    append) crowd "$@" >"$tmp/status" ;;
    nonblocking) (out='file' launch perl "$dir/nonblocking.pl" "$@") ;;
    *) (launch "$@") ;;
    esac

    why=
    status=$(cat "$tmp/status" 2>/dev/null)
    [ "$status" = 255 ] || why="$why; exit status ${status:-unknown}, not 255"
    [ -s "$tmp/err" ] && why="$why; standard error: $(head -c 300 "$tmp/err")"
    case $out in
    file | pipe | tty)
        cmp "$expected" "$tmp/out" >"$tmp/cmp" 2>&1 ||
            why="$why; standard output: $(cat "$tmp/cmp")"
        ;;
    append)
        for _ in $(seq 20); do cat "$expected"; done >"$tmp/expected"
        cmp -s "$tmp/expected" "$tmp/out" ||
            why="$why; the file holds other than 20 whole runs, one after another"
        ;;
    nonblocking)
        [ ! -s "$tmp/out" ] || cmp -s "$expected" "$tmp/out" ||
            why="$why; the reader got $(wc -c <"$tmp/out") bytes, neither all nor none"
        ;;
    esac
    if [ "$in" = pipe ]; then
        rest=$(dd bs=64 count=1 <&5 2>/dev/null)
        [ "$rest" = unread ] || why="$why; standard input was read"
    fi

    if [ -z "$why" ]; then
        passed=$((passed + 1))
        echo "ok - $name"
    else
        failed=$((failed + 1))
        echo "FAIL - $name:${why#;}"
    fi
}

#     case                            stdin   stdout  command
check 'no arguments'                  null    file    "$x"
check 'odd arguments'                 null    file    "$x" --help - -- '' '%n%s' "$long"
check 'emptied environment'           null    file    env -i "$x"
check 'foreign locale, POSIXLY_CORRECT' null  file    env LANG=de_DE.UTF-8 \
    LC_ALL=ar_EG.UTF-8 LC_NUMERIC=fr_FR.UTF-8 LANGUAGE=ja POSIXLY_CORRECT=1 "$x"
check 'stdin closed'                  closed  file    "$x"
check 'stdin a pipe holding data'     pipe    file    "$x"
check 'stdout a pipe'                 null    pipe    "$x"
check 'stdout /dev/full'              null    full    "$x"
check 'stdout closed'                 null    closed  "$x"
check 'stdout reader gone, SIGPIPE ignored' null gone "$x"
# A write of 1930 bytes to a pipe, or to a file opened for appending, is
# whole or not at all: the program must make just the one. Wine's C runtime
# writes every line apart, whatever buffer the program gives it.
if [ $whole = yes ]; then
    check 'stdout a pipe with room for 1000 bytes, non-blocking' null nonblocking "$x"
    check 'stdout a file that 20 runs append to at once' null append "$x"
else
    echo "skip - stdout a pipe with room for 1000 bytes, and a file 20 runs append to: wine writes each line apart"
fi
if [ $static = yes ] && [ $emulated = no ]; then
    # Straight from env, as the script in front of the program is run by a
    # shell that the loader would stop first.
    check "the dynamic loader's variables" null file env LD_PRELOAD=/nonexistent.so \
        LD_LIBRARY_PATH=/nonexistent LD_TRACE_LOADED_OBJECTS=1 LD_DEBUG=all "$program"
fi
if command -v $terminal >/dev/null; then
    check 'a terminal'                tty     tty     "$x"
elif [ -n "${CI-}" ]; then
    failed=$((failed + 1))
    echo "FAIL - a terminal: CI has no $terminal"
else
    echo "skip - a terminal: no $terminal here"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
