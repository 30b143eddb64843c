#!/usr/bin/env bash
# Tries the release of the checkout TREE, which holds a good release, under
# the faults its users meet: too little room in TMPDIR, a second run while
# one is going, a run killed halfway, a damaged library cache. Each must
# fail loudly or heal, leave nothing behind in TMPDIR and no process, and
# keep the release as it was.
#
# usage: .ci/release-faults.sh TREE
set -euo pipefail
cd "$1"
good=$(cat build/dist/SHA256SUMS)
tmp=$(mktemp -d)
trap 'umount "$tmp/small" 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail() { echo "release-faults: $*" >&2; exit 1; }
same() { [ "$(cat build/dist/SHA256SUMS)" = "$good" ] || fail "$1: build/dist is not the good release"; }

echo "== a TMPDIR with 5 MB free"
mkdir "$tmp/small"
mount -t tmpfs -o size=5m tmpfs "$tmp/small"
if TMPDIR=$tmp/small /usr/bin/python3 release/build.py 2>"$tmp/err"; then fail "it ran in 5 MB"; fi
grep -q 'the release needs 2000 MB there' "$tmp/err" || { cat "$tmp/err"; fail "it did not say what TMPDIR needs"; }
[ -z "$(ls -A "$tmp/small")" ] || fail "it left $(ls "$tmp/small") in TMPDIR"
same "after a TMPDIR too small"

echo "== a second run while one is going, then that one killed halfway"
# Killed while wine runs the Windows programs, the most there is to stop:
# wine's server leaves the run's session, so it is looked for by name. The
# Windows zips alone reach wine soonest; they take the same lock and the
# same clean-up as the whole release.
mkdir "$tmp/own"
servers=$(pgrep -x wineserver || true)
TMPDIR=$tmp/own setsid /usr/bin/python3 release/build.py --only zip >"$tmp/killed.log" 2>&1 &
killed=$!
for _ in $(seq 1800); do
    pgrep -s "$killed" -f 'x\.exe' >/dev/null && break
    sleep 0.5
done
pgrep -s "$killed" -f 'x\.exe' >/dev/null || { cat "$tmp/killed.log"; fail "wine never ran"; }
if /usr/bin/python3 release/build.py 2>"$tmp/err"; then fail "a second run went on beside the first"; fi
grep -q 'another run holds build/release.lock: /usr/bin/python3 release/build.py' "$tmp/err" || { cat "$tmp/err"; fail "the second run did not say why it stopped"; }
kill -0 "$killed" 2>/dev/null || { cat "$tmp/killed.log"; fail "the first run stopped beside the second"; }
kill -TERM $killed
status=0
wait $killed || status=$?
[ "$status" = 143 ] || { cat "$tmp/killed.log"; fail "the killed run exited $status, not 143"; }
sleep 2
[ -z "$(ls -A "$tmp/own")" ] || fail "the killed run left $(ls "$tmp/own") in TMPDIR"
[ ! -e build/only.new ] || fail "the killed run left its half-made files, build/only.new"
left=$(pgrep -s "$killed" -a || true)
[ -z "$left" ] || fail "the killed run left these running: $left"
[ "$(pgrep -x wineserver || true)" = "$servers" ] || fail "the killed run left wine's server running"
same "after a second run, and a killed run"

# The .debs alone are what reads the cache: they are made from it healed.
echo "== a damaged library cache"
libc=$(find build/libs/arm64 -name libc.so.6 -type f)
truncate -s 1000 "$libc"
/usr/bin/python3 release/build.py --only deb >"$tmp/healed.log" 2>&1 || { cat "$tmp/healed.log"; fail "it did not heal the cache"; }
grep -q 'build/libs/arm64 fails its checksums: made anew' "$tmp/healed.log" ||
    fail "it did not say that the cache was damaged"
(cd build/libs/arm64 && md5sum --quiet --strict -c DEBIAN/md5sums) || fail "the cache is still damaged"
same "after a damaged cache"
echo "release-faults: all well"
