#!/usr/bin/env bash
# bench/emitter.sh [SECONDS]: carries tsgen's stream through Emitter on
# loopback at 10, 20 and 40 Mbit/s (SECONDS each, default 20) and prints
# Emitter's CPU seconds per minute of stream and its peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null
seconds=${1:-20}
tick=$(getconf CLK_TCK)
scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$scratch"' EXIT

printf "%8s %10s %10s %12s %14s\n" "Mbit/s" "datagrams" "missing" "CPU s/min" "peak RSS MiB"
for rate in 10 20 40; do
  dst=$(shuf -i 20000-40000 -n 1)
  src=$((dst + 2))
  build/emitter/Emitter --dstIpAddr 127.0.0.2 --dstPort "$dst" --srcPort "$src" >/dev/null 2>&1 &
  emitter=$!
  build/tools/tscheck --bind 127.0.0.2 --port "$dst" --idle 1500 >"$scratch/check" 2>/dev/null &
  checker=$!
  sleep 0.5
  build/tools/tsgen --dst "127.0.0.1:$src" --bitrate "${rate}000000" --seconds "$seconds" >"$scratch/gen"
  read -r utime stime < <(awk '{print $14, $15}' "/proc/$emitter/stat")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$emitter/status")
  kill -INT "$emitter"
  wait "$emitter" "$checker" || true
  datagrams=$(sed -n 's/.*datagrams=\([0-9]*\).*/\1/p' "$scratch/gen")
  missing=$(sed -n 's/.* missing=\([0-9]*\).*/\1/p' "$scratch/check")
  awk -v r="$rate" -v d="$datagrams" -v m="$missing" -v u="$utime" -v s="$stime" -v t="$tick" \
      -v secs="$seconds" -v p="$peak" \
      'BEGIN { printf "%8d %10d %10d %12.2f %14.1f\n", r, d, m, (u + s) / t / secs * 60, p / 1024 }'
done
