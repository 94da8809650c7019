#!/usr/bin/env bash
# Installs what is needed, builds, and runs one synchronisation round trip on the embedded sample: two
# colleagues, Alice and Bob, each with a product root of their own, share one component cloud (the emulator,
# started with `serve`). Bob changes the pump and synchronises; Alice edits the circulation pump locally and
# runs one `sync`, which pulls Bob's pump, sends her edit and brings the pump family in her document to the
# new version. Everything lives below build/demo and is made afresh on every run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DORNIS_BUILD_BENCH=OFF

C="$root/build/cli/ornis-components"
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
umask 077
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$demo/token"

step() { printf '\n== %s\n' "$*"; }
as() { # as <who> <command...>: runs the CLI on that person's product root
  local who="$1"
  shift
  printf '$ %s: ornis-components %s\n' "$who" "$*"
  ORNIS_HOME="$demo/$who" "$C" "$@"
}

step "The shared cloud: the emulator seeded with the sample project"
"$C" serve --port 0 --state-dir "$demo/cloud" --token-file "$demo/token" >"$demo/serve.out" 2>&1 &
serve=$!
trap 'kill "$serve" 2>/dev/null || true; wait "$serve" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q 'listening on' "$demo/serve.out" 2>/dev/null && break
  kill -0 "$serve" 2>/dev/null || { cat "$demo/serve.out"; exit 1; }
  sleep 0.1
done
endpoint="$(grep -o 'http://127.0.0.1:[0-9]*' "$demo/serve.out" | head -n 1)"
[ -n "$endpoint" ] || { cat "$demo/serve.out"; exit 1; }
echo "listening on $endpoint"
export ORNIS_STRUCTURE_ENDPOINT="$endpoint"
ORNIS_TOKEN="$(cat "$demo/token")"
export ORNIS_TOKEN ORNIS_USER_ID=demo-user

step "Alice and Bob fetch the project into their local stores"
as alice sync --project demo-project
as bob sync --project demo-project
as alice load "$demo/alice/3d/Pump/Pump.kub" --cloud-id 1001 --version 2
as alice families

step "Bob raises the pump's flow and synchronises: the cloud gets version 3"
as bob local-edit "$root/data/demo/bob-pump-edit.json"   # the pump with DN100 flow 75
as bob sync --project demo-project

step "Alice edits the circulation pump locally, then synchronises once"
as alice local-edit "$root/data/demo/alice-circulation-pump-edit.json"   # DN100 flow 48
as alice sync --project demo-project

step "Afterwards: Alice's store holds Bob's pump, her document the new version, the cloud her edit"
as alice local-specs 1001 --project demo-project
as alice families
printf '$ cloud: ornis-components specifications 1002 --project demo-project --version 2\n'
"$C" specifications 1002 --project demo-project --version 2
