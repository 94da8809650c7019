#!/usr/bin/env bash
# Instructions per catalogue request, through the cloud client and through raw Qt, counted by callgrind
# (repeatable where wall-clock times are not). Usage: scripts/callgrind-requests.sh [requests] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
count="${1:-200}"
build="${2:-$root/build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  "$build/bench/bench_requests" --instructions "$count" >/dev/null 2>"$out/valgrind.log" ||
  { cat "$out/valgrind.log" >&2; exit 1; }
for part in client raw; do
  # Each dump names its part in its "desc: Trigger" line; its "summary:" line holds the total.
  file="$(grep -l "Client Request: $part" "$out"/callgrind.out.* | head -n1)"
  total="$(sed -n 's/^summary: *//p' "$file" | awk '{print $1}')"
  printf '%-7s %12d instructions per request (%d requests)\n' "$part" $((total / count)) "$count"
done
