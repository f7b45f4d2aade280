#!/usr/bin/env bash
# Sets everything up, builds the installer (the native window build) and
# starts it. Without a display it runs under a virtual one and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target tarnwick-installer

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the installer under a virtual display (Xvfb)." >&2
  echo "Nothing will be visible; use scripts/demo.sh to see the wizard in a browser." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/default/tarnwick-installer "$@"
fi
exec build/default/tarnwick-installer "$@"
