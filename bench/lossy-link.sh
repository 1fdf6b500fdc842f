#!/usr/bin/env bash
# bench/lossy-link.sh [SECONDS]: Emitter to Collector between two network
# namespaces at 10, 20 and 40 Mbit/s and 0, 5, 10 and 20 % test loss,
# SECONDS of stream each (default 20). One row per run: datagrams sent,
# packets unrecovered at the output, CPU seconds per minute of stream and
# peak resident memory of each proxy, and the forwarding delay (mean, and the
# 95th and 99th percentiles of its distance from the configured 750 ms).
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null
seconds=${1:-20}
printf "%6s %5s %9s %11s %14s %15s %12s %14s %9s %11s %11s\n" Mbit/s loss% sent unrecovered \
  "Emitter CPU/m" "Collector CPU/m" "Emitter MiB" "Collector MiB" "delay ms" "dev p95 ms" "dev p99 ms"
for rate in 10 20 40; do
  for loss in 0 5 10 20; do
    line=$(scripts/lossy-link.sh --seconds "$seconds" --bitrate "${rate}000000" --loss "$loss" \
           --prefix rlbench | grep '^RESULT' || true)
    get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $line"; }
    printf "%6s %5s %9s %11s %14s %15s %12s %14s %9s %11s %11s\n" "$rate" "$loss" "$(get sent)" \
      "$(get unrecovered)" "$(get emitter_cpu)" "$(get collector_cpu)" "$(get emitter_rss)" \
      "$(get collector_rss)" "$(get delay_mean)" "$(get delay_dev_p95)" "$(get delay_dev_p99)"
  done
done
