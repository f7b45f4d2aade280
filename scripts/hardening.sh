#!/usr/bin/env bash
# Sanitizer and fuzz runs:
#   asan  every GoogleTest suite under AddressSanitizer + UndefinedBehaviorSanitizer
#         (leaks count);
#   tsan  the concurrent suites under ThreadSanitizer (the tsan build preset
#         builds them, the tsan test preset runs what was built);
#   fuzz  each libFuzzer target for FUZZ_SECONDS (default 30) from its seed
#         corpus in fuzz/corpus/<target>; new corpus entries and crash inputs
#         go to a temporary folder, never into the repository.
# Prints a summary at the end and exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
FUZZ_TARGETS=(form_fuzz router_fuzz linewriter_fuzz log_quote_fuzz)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-hardening.XXXXXX")
summary=()
failed=0
script_start=$SECONDS

# Runs a step, logs its output to $work/<name>.log, and notes the outcome.
step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  if "$@" >"$work/$name.log" 2>&1; then
    summary+=("$(printf '%-22s ok      %4ds' "$name" $((SECONDS - start)))")
  else
    summary+=("$(printf '%-22s FAILED  %4ds  (log: %s)' "$name" $((SECONDS - start)) "$work/$name.log")")
    failed=1
    tail -n 60 "$work/$name.log"
  fi
}

# The closing line of a ctest run: "100% tests passed, 0 tests failed out of N".
ctest_result() {
  grep -E 'tests passed|tests failed' "$work/$1.log" | tail -n 1
}

fuzz() {
  local target=$1
  local corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/crashes"
  build/fuzz/fuzz/"$target" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/$target-"
}

step asan-configure cmake --preset asan
step asan-build cmake --build --preset asan
step asan-test ctest --preset asan
asan_tests=$(ctest_result asan-test)

step tsan-configure cmake --preset tsan
step tsan-build cmake --build --preset tsan
step tsan-test ctest --preset tsan
tsan_tests=$(ctest_result tsan-test)

step fuzz-configure cmake --preset fuzz
step fuzz-build cmake --build --preset fuzz
fuzz_lines=()
for target in "${FUZZ_TARGETS[@]}"; do
  step "fuzz-$target" fuzz "$target"
  runs=$(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$work/fuzz-$target.log" | grep -oE '[0-9]+$')
  fuzz_lines+=("$(printf '%-18s %10s executions in %ss' "$target" "${runs:-?}" "$FUZZ_SECONDS")")
done

echo
echo "==== hardening summary ($((SECONDS - script_start))s)"
printf '%s\n' "${summary[@]}"
echo "asan: ${asan_tests:-no result}"
echo "tsan: ${tsan_tests:-no result}"
printf 'fuzz: %s\n' "${fuzz_lines[@]}"
if ls "$work"/crashes/* >/dev/null 2>&1; then
  echo "crash inputs kept in $work/crashes:"
  ls -l "$work"/crashes
fi

if [ "$failed" -ne 0 ]; then
  echo "hardening: FAILED (logs in $work)"
  exit 1
fi
rm -rf "$work"
echo "hardening: all passed"
