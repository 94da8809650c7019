#!/usr/bin/env bash
# Installs what is needed, builds, runs every test suite, then runs them again in an
# AddressSanitizer (with leak detection) + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
"$root/scripts/install-deps.sh"

echo "== build and test" >&2
"$root/scripts/build.sh" "$root/build" -DORNIS_TEST_HOOKS=ON
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== installed package builds an application" >&2
"$root/scripts/check-install.sh" "$root/build"

echo "== sanitizer build and test (ASan + UBSan)" >&2
"$root/scripts/build.sh" "$root/build-asan" -DORNIS_SANITIZE=ON -DORNIS_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DORNIS_TEST_HOOKS=ON
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
