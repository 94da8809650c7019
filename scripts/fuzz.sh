#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# given time. Not part of the test command (the tests replay the seed corpus only).
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   FUZZ_PARALLEL=1   run the targets at the same time instead of one after another
#   FUZZ_JOBS=N       build jobs (default 6)
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/findings/<target>/; the grown corpus in
# build-fuzz/corpus/<target>/ (start from tests/fuzz/corpus/<target>/); each run's output in build-fuzz/logs/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-180}"
shift || true
all=(fuzz_kub_reader fuzz_response_handlers fuzz_record_bytes fuzz_blocking_answers fuzz_edit_file fuzz_emulator_requests
  fuzz_pull_answers fuzz_push_answers)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
build="$root/build-fuzz"

"$root/scripts/install-deps.sh"
# clang and its libFuzzer runtime are needed here only, so the normal build stays lean.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "installing: clang libclang-rt-dev" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORNIS_FUZZ=ON -DORNIS_SANITIZE=ON -DORNIS_BUILD_TESTS=OFF -DORNIS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-6}" --target "${targets[@]}"

mkdir -p "$build/logs"
run() {
  local target="$1"
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  cp -n "$root/tests/fuzz/corpus/$target"/* "$build/corpus/$target/" 2>/dev/null || true
  # Targets that parse with Qt need full stacks through it (it is built without frame pointers), so that the
  # suppression of its own leak matches; the others keep the much faster frame-pointer stacks.
  local dict=()
  [ -f "$root/tests/fuzz/$target.dict" ] && dict=(-dict="$root/tests/fuzz/$target.dict")
  local unwind=1
  case "$target" in fuzz_kub_reader|fuzz_response_handlers|fuzz_record_bytes|fuzz_edit_file|fuzz_pull_answers|fuzz_push_answers) unwind=0 ;; esac
  # Scratch files (packages, the emulator's SQLite state) in memory when possible: fsync is then free.
  local scratch="${TMPDIR:-/tmp}"
  [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
  TMPDIR="$scratch" ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=$unwind" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0" \
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" "${dict[@]}" "$build/corpus/$target" \
    >"$build/logs/$target.log" 2>&1
}

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run "$t" & pids+=($!); done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "${targets[$i]}: finding, see $build/logs/${targets[$i]}.log" >&2; status=1; }; done
else
  for t in "${targets[@]}"; do
    echo "== $t for ${seconds}s" >&2
    run "$t" || { echo "$t: finding, see $build/logs/$t.log" >&2; status=1; }
  done
fi

for t in "${targets[@]}"; do
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo '?')"
  took="$(grep -o 'Done [0-9]* runs in [0-9]* second' "$build/logs/$t.log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || echo '?')"
  echo "$t: ${runs} executions in ${took:-?} s" >&2
done
exit $status
