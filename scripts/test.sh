#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the Win32 platform files
# through the mingw-w64 cross-compiler, the browser tests against the loopback
# build, the sanitizer and fuzzing runs, and the unit and integration tests
# (CTest). Ends with one line counting every test that ran.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default

scripts/check-win32.sh

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

e2e_passed=0 e2e_failed=0
if ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  (cd tests/e2e && TARNWICK_BUILD_DIR="$PWD/../../build/default" npm test) 2>&1 | tee "$logs/e2e.log"
  e2e_passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$logs/e2e.log" | tail -n 1)
  e2e_failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$logs/e2e.log" | tail -n 1)
fi

if [ -x scripts/hardening.sh ]; then
  scripts/hardening.sh
fi

ctest --preset default -j2 2>&1 | tee "$logs/ctest.log"
ctest_total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$logs/ctest.log" | tail -n 1)
ctest_failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$logs/ctest.log" | tail -n 1)

echo "total: $((ctest_total - ctest_failed + e2e_passed)) passed, $((ctest_failed + e2e_failed)) failed"
