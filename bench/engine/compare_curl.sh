#!/bin/sh
# Download throughput of App::downloadFile against the curl tool, side by
# side: the same 256 MB file from the same server on 127.0.0.1, both written
# to a file in the same temporary folder. Best of five alternating runs each.
#
#   bench/engine/compare_curl.sh <build dir>    (a Release build with
#   engine_download_driver and engine_file_server built)
set -eu

build=${1:?usage: compare_curl.sh <build dir>}
driver="$build/bench/engine/engine_download_driver"
server="$build/bench/engine/engine_file_server"
size_mb=256
runs=5

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/payload"
"$server" "$work/payload" > "$work/port" &
server_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/file"

# Alternate the two so that both see the same machine load.
for _ in $(seq $runs); do
  TMPDIR="$work" "$driver" "$url" 2>/dev/null | cut -d' ' -f1 >> "$work/driver.times"
  curl -s -o "$work/curl.out" -w '%{time_total}\n' "$url" >> "$work/curl.times"
done
cmp -s "$work/payload" "$work/tarnwick-labs-installer/install.ps1" || { echo "downloadFile stored other bytes" >&2; exit 1; }
cmp -s "$work/payload" "$work/curl.out" || { echo "curl stored other bytes" >&2; exit 1; }
echo "runs (s): downloadFile" $(cat "$work/driver.times") "| curl" $(cat "$work/curl.times")
driver_time=$(sort -n "$work/driver.times" | head -n 1)
curl_time=$(sort -n "$work/curl.times" | head -n 1)

awk -v mb="$size_mb" -v d="$driver_time" -v c="$curl_time" 'BEGIN {
  printf "downloadFile: %8.1f MB/s (%.3f s)\n", mb / d, d
  printf "curl:         %8.1f MB/s (%.3f s)\n", mb / c, c
  printf "ratio downloadFile/curl: %.3f (goal >= 0.95)\n", c / d
}'
