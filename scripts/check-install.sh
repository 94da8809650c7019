#!/usr/bin/env bash
# Installs the library into a temporary prefix, runs the installed CLI from there (the demo query
# on the embedded default), and builds and runs the example application (examples/catalogue-client)
# against it with find_package(OrnisComponentService).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A test build carries the test hooks; what is installed never does: the library and the CLI are built
# again without them (tests and benchmarks left out).
install_build="$build"
if grep -q '^ORNIS_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  install_build="$build-install"
  cmake -S "$root" -B "$install_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORNIS_TEST_HOOKS=OFF \
    -DORNIS_BUILD_TESTS=OFF -DORNIS_BUILD_BENCH=OFF >/dev/null
  cmake --build "$install_build" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
cmake --install "$install_build" --prefix "$work/prefix" >/dev/null
# The test hooks read ORNIS_TEST_CRASH_AT_STEP and ORNIS_TEST_SKIP_FILE_CHECK: such a name in a binary means
# the hooks are in it.
for binary in "$work/prefix/bin/ornis-components" "$work"/prefix/lib*/libOrnisComponentService.so* \
  "$work"/prefix/lib/*/libOrnisComponentService.so*; do
  [ -f "$binary" ] || continue
  if grep -q -e ORNIS_TEST_CRASH_AT_STEP -e ORNIS_TEST_SKIP_FILE_CHECK "$binary"; then
    echo "installed $binary carries the test hooks" >&2
    exit 1
  fi
done
# The installed CLI must start from its prefix alone: no library path, no data folder, no cloud.
specs="$(env -u LD_LIBRARY_PATH -u ORNIS_DATA_DIR -u ORNIS_STRUCTURE_ENDPOINT -u ORNIS_STATIC_ENDPOINT \
  -u ORNIS_TOKEN -u ORNIS_LOG_FILE ORNIS_HOME="$work/cli-home" \
  "$work/prefix/bin/ornis-components" specifications demo-project 1001 --version 2)"
grep -q "DN100" <<<"$specs" || { echo "installed CLI: unexpected output: $specs" >&2; exit 1; }
cmake -S "$root/examples/catalogue-client" -B "$work/app" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/app" -j2 >/dev/null
# Run it against the emulator served by the freshly built CLI.
export ORNIS_HOME="$work/home"
export ORNIS_TOKEN="install-check-token"
"$build/cli/ornis-components" serve --port 0 > "$work/serve.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/serve.log" && break
  sleep 0.1
done
base="$(sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$work/serve.log")"
[ -n "$base" ] || { cat "$work/serve.log" >&2; exit 1; }
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib/$(gcc -print-multiarch 2>/dev/null || true)" \
  ORNIS_STRUCTURE_ENDPOINT="$base" "$work/app/catalogue-client" demo-project 1001 2
