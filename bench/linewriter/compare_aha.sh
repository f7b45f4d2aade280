#!/usr/bin/env bash
# Times aha and the line writer on the same 100 MiB coloured log, side by side,
# and prints each one's throughput and the ratio.
#
# Usage: bench/linewriter/compare_aha.sh [BUILD_DIR]
#   BUILD_DIR: a Release build configured with -DTARNWICK_BENCH=ON in which
#   linewriter_gen and linewriter_feed are built (default build/h-linewriter-release).
#   LINEWRITER_INPUT overrides where the input file is kept (made once, reused).
set -euo pipefail

build=${1:-build/h-linewriter-release}
gen=$build/bench/linewriter/linewriter_gen
feed=$build/bench/linewriter/linewriter_feed
input=${LINEWRITER_INPUT:-${TMPDIR:-/tmp}/linewriter-colored-100mib.log}

for tool in "$gen" "$feed"; do
  [[ -x $tool ]] || { echo "missing $tool: build linewriter_gen and linewriter_feed first" >&2; exit 1; }
done
command -v aha >/dev/null || { echo "aha is not installed (Debian package aha)" >&2; exit 1; }
[[ -s $input ]] || "$gen" "$input" 100
bytes=$(stat -c %s "$input")

aha_cmd="aha -f $input"
feed_cmd="$feed $input"

if command -v hyperfine >/dev/null; then
  json=$(mktemp)
  trap 'rm -f "$json"' EXIT
  hyperfine -N --warmup 1 --runs 5 --export-json "$json" "$aha_cmd" "$feed_cmd"
  aha_s=$(jq '.results[0].mean' "$json")
  feed_s=$(jq '.results[1].mean' "$json")
else
  seconds() {  # wall time of one run of the command, output discarded
    local start end
    start=$(date +%s.%N)
    $1 >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  }
  aha_s=$(seconds "$aha_cmd")
  feed_s=$(seconds "$feed_cmd")
fi

awk -v bytes="$bytes" -v a="$aha_s" -v f="$feed_s" 'BEGIN {
  printf "input:       %.1f MB\n", bytes / 1e6
  printf "aha:         %8.1f MB/s (%.3f s)\n", bytes / 1e6 / a, a
  printf "line writer: %8.1f MB/s (%.3f s)\n", bytes / 1e6 / f, f
  printf "line writer is %.1fx faster than aha\n", a / f
}'
