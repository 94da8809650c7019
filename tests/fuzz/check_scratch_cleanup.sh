#!/bin/sh
# A replay removes its scratch folder when it is stopped, and the folders of earlier runs whose process is
# gone, never another folder. Usage: check_scratch_cleanup.sh <replay binary>
set -eu
replay="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; ls -la "$tmp" >&2; exit 1; }

# A run killed before its exit handler (its process gone) and one still running.
sh -c 'exit 0' &
dead=$!
wait "$dead"
mkdir "$tmp/ornis-fuzz-$dead-stale" "$tmp/ornis-fuzz-$$-running" "$tmp/ornis-fuzz-other" "$tmp/unrelated"
: >"$tmp/ornis-fuzz-$dead-stale/fuzz.log"

# The replay blocks reading the fifo, so it is running (its folder made) once the fifo opens for writing.
mkfifo "$tmp/input"
TMPDIR="$tmp" "$replay" "$tmp/input" >/dev/null 2>&1 &
run=$!
exec 3>"$tmp/input"
[ "$(ls -d "$tmp"/ornis-fuzz-"$run"-* 2>/dev/null | wc -l)" = 1 ] || fail "no scratch folder of the running replay"
kill -TERM "$run"
wait "$run" || true
exec 3>&-

[ ! -e "$tmp/ornis-fuzz-$dead-stale" ] || fail "the folder of an ended run stays"
[ -z "$(ls -d "$tmp"/ornis-fuzz-"$run"-* 2>/dev/null)" ] || fail "the stopped replay left its folder"
[ -d "$tmp/ornis-fuzz-$$-running" ] || fail "the folder of a running process was removed"
[ -d "$tmp/ornis-fuzz-other" ] || fail "a folder no run named was removed"
[ -d "$tmp/unrelated" ] || fail "an unrelated folder was removed"
