#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: unit and integration tests
# (CTest), the Win32 platform files through the mingw-w64 cross-compiler, and
# the browser tests against the loopback build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j2

scripts/check-win32.sh

if [ -f tests/e2e/package.json ] && ls tests/e2e/*.test.mjs >/dev/null 2>&1; then
  (cd tests/e2e && TARNWICK_BUILD_DIR="$PWD/../../build/default" npm test)
fi
