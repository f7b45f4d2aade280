#!/usr/bin/env bash
# The installer end to end in one command: sets up, builds the demo builds,
# serves demo/install.ps1 on 127.0.0.1:47800 and starts the wizard. The demo
# build fetches its script from that server and checks it against the digest
# of demo/install.ps1; without PowerShell on this machine, demo/bin/powershell
# (a labelled stand-in) prints what the script would print.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
port=47800

scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default --target tarnwick-installer-demo tarnwick-installer-demo-loopback

# The demo build's script address is fixed at build time: it must be this port.
configured=$(sed -n 's/^TARNWICK_DEMO_PORT:STRING=//p' build/default/CMakeCache.txt)
if [ "$configured" != "$port" ]; then
  echo "build/default was configured with TARNWICK_DEMO_PORT=$configured; this script serves on $port." >&2
  exit 1
fi

# The installer runs `powershell` from the search path.
shim=""
cleanup() {
  if [ -n "${server:-}" ]; then kill "$server" 2>/dev/null || true; fi
  if [ -n "$shim" ]; then rm -rf "$shim"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if command -v powershell >/dev/null; then
  echo "Using Windows PowerShell found at $(command -v powershell)."
elif command -v pwsh >/dev/null; then
  # PowerShell 7 is called pwsh; the installer asks for powershell.
  shim=$(mktemp -d)
  ln -s "$(command -v pwsh)" "$shim/powershell"
  export PATH="$shim:$PATH"
  echo "Using PowerShell 7 ($(command -v pwsh)) under the name powershell."
else
  export PATH="$repo/demo/bin:$PATH"
  echo "No PowerShell on this machine: demo/bin/powershell stands in for it."
  echo "It checks the installer's command line and the script's SHA-256, then prints"
  echo "what demo/install.ps1 would print. It is not PowerShell."
fi

# The script server, on loopback only.
# (SO_REUSEADDR as the server sets it, so only a listener counts, not old connections.)
if ! python3 -c "import socket; s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', $port))" 2>/dev/null; then
  echo "127.0.0.1:$port is in use (another demo, or the browser tests?)." >&2
  exit 1
fi
python3 -m http.server --bind 127.0.0.1 "$port" --directory demo >/dev/null 2>&1 &
server=$!
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || { echo "The script server did not start." >&2; exit 1; }
  sleep 0.1
done
echo "Serving demo/install.ps1 at http://127.0.0.1:$port/install.ps1"

# --elevated: without it the installer relaunches itself "elevated" (here:
# directly as root, else through pkexec) as a detached process and exits at
# once, which would end this script and stop the script server under the
# wizard. The demo script changes nothing on this machine, so it needs no
# administrator rights.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the installer window."
  build/default/tarnwick-installer-demo --elevated
else
  echo "No display: the installer serves its page on 127.0.0.1 instead."
  echo "Open the URL printed below (\"Serving the page at ...\") in a browser on this machine;"
  echo "the installer ends when the wizard closes (Cancel or Close), or with Ctrl+C."
  build/default/tarnwick-installer-demo-loopback --elevated
fi
