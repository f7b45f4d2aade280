#!/usr/bin/env bash
# Compiles every src/platform/*_win32.cpp (and the portable files they use)
# with Debian's mingw-w64 cross-compiler, so the Windows side never rots
# unseen. Exits non-zero on any error or warning.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "check-win32: $cxx not found (package g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only fmt from the host's headers: the rest of /usr/include is glibc's and
# must not mix with mingw's.
mkdir -p "$work/include" "$work/generated"
ln -s /usr/include/fmt "$work/include/fmt"
sed -e 's/@INSTALL_SCRIPT_URL@/https:\/\/example.invalid\/install.ps1/' \
    -e 's/@INSTALL_SCRIPT_SHA256_LOWER@/0000000000000000000000000000000000000000000000000000000000000000/' \
    -e 's/@INSTALLER_TOKEN_PREFIX@/1.0.0,/' -e 's/@INSTALLER_SHELL@/loopback/' \
    -e 's/@PROJECT_VERSION@/0.1.0/' cmake/build_config.h.in > "$work/generated/build_config.h"

status=0
for source in src/platform/*_win32.cpp src/platform/command_line.cpp src/platform/file.cpp; do
  echo "check-win32: $source"
  if ! "$cxx" -std=c++23 -Wall -Wextra -Wpedantic -Werror -DFMT_HEADER_ONLY=1 -DUNICODE -D_UNICODE \
      -Isrc -I"$work/include" -I"$work/generated" -c "$source" -o "$work/$(basename "$source").o"; then
    status=1
  fi
done
exit $status
