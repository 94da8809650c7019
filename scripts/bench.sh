#!/usr/bin/env bash
# Builds the project and runs every benchmark under bench/ (never part of the tests).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# With the test hooks: the file check's benchmark measures the same sync without the check.
"$root/scripts/build.sh" "$root/build" -DORNIS_BUILD_BENCH=ON -DORNIS_TEST_HOOKS=ON
status=0
for bench in "$root"/build/bench/bench_*; do
  # Only the benchmark executables: the build folder also holds their generated source folders.
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "== $(basename "$bench")" >&2
  # A missed goal is reported and the other benchmarks still run.
  "$bench" "$@" || status=1
done
exit $status
