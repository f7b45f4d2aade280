#!/usr/bin/env bash
# Compares the installer's window with the smallest possible web-view window
# (minimal_webview.cpp), side by side under one Xvfb: time from process start
# to the page having loaded (the installer's "dom is ready" line, the minimal
# program's "loaded" line), and the peak memory of each process tree, WebKit's
# web and network processes included. Runs alternate between the two programs,
# in swapped order every round, after one discarded warm-up run of each.
#
# Usage: bench/window/compare_startup.sh [runs per program, default 10]
# Environment: INSTALLER (default build/default/tarnwick-installer),
#              MINIMAL (a built minimal_webview; compiled here when unset),
#              RESULTS (a file that receives every run's figures as JSON lines).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${1:-10}"
installer="${INSTALLER:-$root/build/default/tarnwick-installer}"
[ -x "$installer" ] || { echo "no installer at $installer: cmake --build --preset default --target tarnwick-installer" >&2; exit 1; }

work="$(mktemp -d -t tarnwick-window-bench-XXXXXX)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

minimal="${MINIMAL:-}"
if [ -z "$minimal" ]; then
  # The same optimisation as the installer's RelWithDebInfo build.
  minimal="$work/minimal_webview"
  g++ -std=c++23 -O2 -g -o "$minimal" "$here/minimal_webview.cpp" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

# One run of one program, in a fresh temporary and data folder of its own.
# The cache folder (fonts, compiled shaders) is shared and warm after the
# warm-up runs, as a desktop session's would be.
measure() {
  local name="$1"
  local run_dir
  run_dir="$(mktemp -d -p "$work")"
  local -a command ready
  if [ "$name" = installer ]; then
    command=("$installer" --elevated) ready=' INFO dom is ready '
  else
    command=("$minimal") ready='^loaded$'
  fi
  local result
  result="$(TMPDIR="$run_dir" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$run_dir/data" \
    python3 "$here/measure_run.py" --ready "$ready" -- "${command[@]}")"
  rm -rf "$run_dir"
  echo "{\"program\": \"$name\", \"result\": $result}"
}

measure installer >/dev/null
measure minimal >/dev/null
for round in $(seq "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order=(installer minimal); else order=(minimal installer); fi
  for name in "${order[@]}"; do measure "$name"; done
done >"$work/results.jsonl"
[ -n "${RESULTS:-}" ] && cp "$work/results.jsonl" "$RESULTS"

python3 - "$work/results.jsonl" <<'EOF'
import json, statistics, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
failed = [row for row in rows if "error" in row["result"]]
if failed:
    sys.exit(f"{len(failed)} runs failed: {failed}")

def figure(name, key, pick):
    return pick(row["result"][key] for row in rows if row["program"] == name)

runs = sum(row["program"] == "installer" for row in rows)
print(f"{runs} runs each, alternating, one Xvfb; medians unless said")
print(f"{'':30}{'installer':>12}{'minimal':>12}{'ratio':>8}{'goal':>8}")
for key, label, pick, scale, unit, goal in (
        ("seconds", "start to loaded", statistics.median, 1000, "ms", 1.15),
        ("seconds", "fastest start to loaded", min, 1000, "ms", None),
        ("cpu_seconds", "CPU time to loaded", statistics.median, 1000, "ms", None),
        ("peak_pss_kb", "peak PSS, tree", statistics.median, 1 / 1024, "MiB", 1.10),
        ("peak_rss_kb", "peak RSS, tree", statistics.median, 1 / 1024, "MiB", None),
        ("hwm_sum_kb", "sum of VmHWM", statistics.median, 1 / 1024, "MiB", None)):
    ours, floor = figure("installer", key, pick), figure("minimal", key, pick)
    ratio = ours / floor
    verdict = "" if goal is None else (f"<={goal}" + (" ok" if ratio <= goal else " MISSED"))
    print(f"{label + ' (' + unit + ')':30}{ours * scale:12.1f}{floor * scale:12.1f}{ratio:8.2f}  {verdict}")
for name in ("installer", "minimal"):
    each = [row["result"]["pss_kb_by_process"] for row in rows if row["program"] == name]
    parts = {process: statistics.median(e.get(process, 0) for e in each) / 1024 for process in each[0]}
    print(f"PSS by process, {name}: " + ", ".join(f"{p} {v:.1f} MiB" for p, v in parts.items()))
print("processes per tree:", sorted({row["result"]["processes"] for row in rows}))
EOF
