#!/bin/sh
# Runs a Windows program under wine in the prefix PREFIX, made on first use,
# with wine's own notes off: whatever HOME and the environment hold, wine
# writes nothing of its own where the program's output is checked.
#
# usage: wine.sh WINE PREFIX PROGRAM [ARGUMENT ...]
wine=$1
export WINEPREFIX="$2" WINEDEBUG=-all
shift 2
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    mkdir -p "${WINEPREFIX%/*}"
    # Parallel tests share the prefix; one makes it while the others wait.
    flock "$WINEPREFIX.lock" sh -c '[ -e "$WINEPREFIX/system.reg" ] ||
        "$1" wineboot -i </dev/null >/dev/null 2>&1' sh "$wine" ||
        { echo "wine.sh: wine can't make its prefix $WINEPREFIX" >&2; exit 127; }
fi
exec "$wine" "$@"
