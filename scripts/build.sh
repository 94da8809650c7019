#!/usr/bin/env bash
# Builds the project. Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# The test hooks are off unless the arguments turn them on (-DORNIS_TEST_HOOKS=ON, as scripts/test.sh does),
# so a build folder that tests used once does not keep them for a later install.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIS_TEST_HOOKS=OFF "$@" >/dev/null
cmake --build "$build" -j"$jobs"
