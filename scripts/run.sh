#!/usr/bin/env bash
# Sets everything up, builds the installer and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/tarnwick-installer "$@"
