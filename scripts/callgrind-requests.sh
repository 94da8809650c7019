#!/usr/bin/env bash
# Instructions per catalogue request, through the cloud client and through raw Qt, counted by callgrind
# (repeatable where wall-clock times are not): all threads, and the thread that runs the event loop (where
# the client's own work happens; Qt's network thread and the server do the same work for both).
# Usage: scripts/callgrind-requests.sh [requests] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-200}"
build="${2:-$root/build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run() { # $1: folder, then valgrind options
  local dir="$out/$1"
  shift
  mkdir -p "$dir"
  valgrind --tool=callgrind "$@" --callgrind-out-file="$dir/callgrind.out" \
    "$build/bench/bench_requests" --instructions "$count" >/dev/null 2>"$dir/valgrind.log" ||
    { cat "$dir/valgrind.log" >&2; exit 1; }
}
# Each dump names its part in its "desc: Trigger" line; its "summary:" line holds the total.
total() { sed -n 's/^summary: *//p' "$(grep -l "Client Request: $2" "$out/$1"/callgrind.out.* | head -n1)" | awk '{print $1}'; }
run all
run main --separate-threads=yes
printf '%-7s %14s %14s   (per request, %d requests)\n' "" "all threads" "event loop" "$count"
for part in client raw; do
  printf '%-7s %14d %14d\n' "$part" $(($(total all $part) / count)) $(($(total main $part) / count))
done
