#!/usr/bin/env bash
# Installs what is needed, builds, and prints a component's specifications from the
# embedded cloud (no ORNIS_STRUCTURE_ENDPOINT needed).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DORNIS_BUILD_BENCH=OFF
export ORNIS_HOME="${ORNIS_HOME:-$root/build/demo-home}"
exec "$root/build/cli/ornis-components" specifications demo-project 1001 --version 2 "$@"
