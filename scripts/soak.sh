#!/usr/bin/env bash
# Runs the randomized synchronisation of three clients (faults and kills included) over many seeds and
# prints every failing seed; replay one with ORNIS_SOAK_SEED=<seed> build/tests/test_sync_randomized.
# Usage: scripts/soak.sh [seeds: N for 1 to N, or A-B (default 200)] [build-dir (default build)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seeds="${1:-200}"
build="${2:-$root/build}"
[ -x "$build/tests/test_sync_randomized" ] || "$root/scripts/build.sh" "$build"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
ORNIS_SOAK_SEEDS="$seeds" "$build/tests/test_sync_randomized" \
  --gtest_filter='SyncRandomized.ThreeClients*' >"$log" 2>&1 || status=$?
grep -E '^seed [0-9]+:' "$log" | grep -v ': ok$' || true
passed="$(grep -cE '^seed [0-9]+: ok$' "$log" || true)"
failed="$(grep -E '^seed [0-9]+:' "$log" | grep -vc ': ok$' || true)"
echo "$passed passed, $failed failed"
exit "$status"
