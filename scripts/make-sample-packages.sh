#!/usr/bin/env bash
# Writes the sample project's component packages (data/sample-project/packages/*.kub) from the
# manifests in data/sample-project/manifests/ with the project's own package writer.
# Usage: scripts/make-sample-packages.sh [path to ornis-components]
# (default: $ORNIS_CLI, else build/cli/ornis-components)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${1:-${ORNIS_CLI:-$root/build/cli/ornis-components}}"
sample="$root/data/sample-project"
if [[ ! -x "$cli" ]]; then
  echo "make-sample-packages: ornis-components not found at $cli (build first or pass its path)" >&2
  exit 1
fi
mkdir -p "$sample/packages"
# Packing touches no document or cloud; a throw-away product root keeps the user's untouched.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
count=0
for manifest in "$sample"/manifests/*.json; do
  name="$(basename "$manifest" .json)"
  ORNIS_HOME="$home" "$cli" pack "$manifest" "$sample/packages/$name.kub" --images "$sample/images"
  count=$((count + 1))
done
echo "make-sample-packages: wrote $count packages to $sample/packages"
