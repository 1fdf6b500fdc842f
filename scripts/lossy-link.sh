#!/usr/bin/env bash
# lossy-link.sh [options]: carries tsgen's stream from Emitter to Collector
# between two network namespaces joined by a veth pair (two hosts, each
# proxy on its own ports), with Emitter dropping its own packets in bursts,
# then shows both proxies' statistics and the checker's verdict.
#
#   --seconds N      stream length (default 20)
#   --bitrate B      bit/s (default 10000000)
#   --loss P         Emitter's --percentLoss (default 10)
#   --emitter "..."  more Emitter options
#   --collector "..." more Collector options
#   --rtp            tsgen sends RTP instead of raw TS
#   --prefix NAME    namespace name prefix (default rlink)
#   --build DIR      the build to run (default build)
#
# Prints a last line "RESULT key=value ..." and exits 1 unless every packet
# arrived once and in order. Needs root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
bitrate=10000000
loss=10
emitter_options=""
collector_options=""
gen_options=""
prefix=rlink
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --bitrate) bitrate=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --emitter) emitter_options=$2; shift 2 ;;
    --collector) collector_options=$2; shift 2 ;;
    --rtp) gen_options="--rtp"; shift ;;
    --prefix) prefix=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "lossy-link.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

build=$(cd "$build" && pwd)
tx=$prefix-tx
rx=$prefix-rx
scratch=$(mktemp -d)
cleanup() {
  scripts/netns-pair.sh down "$prefix" || true
  rm -rf "$scratch"
}
trap cleanup EXIT
scripts/netns-pair.sh up "$prefix"

# nsenter runs the program itself in the namespace (no parent left between),
# so that $! is the program's own process.
in_tx() { nsenter --net="/var/run/netns/$tx" "$@"; }
in_rx() { nsenter --net="/var/run/netns/$rx" "$@"; }
ask() { nsenter --net="/var/run/netns/$1" "$build/askproxy/askproxy" --ipAddr 127.0.0.1 --port 5100 --cmd "$2"; }
# CPU seconds per minute of stream and peak resident MiB of a running process.
usage_of() {
  local pid=$1 tick
  tick=$(getconf CLK_TCK)
  awk -v t="$tick" -v s="$seconds" '{ printf "%.2f", ($14 + $15) / t / s * 60 }' "/proc/$pid/stat"
  awk '/VmHWM/ { printf " %.1f", $2 / 1024 }' "/proc/$pid/status"
}
wait_for() { # wait_for FILE TEXT: until the log holds the text (10 s at most)
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "lossy-link.sh: no \"$2\" in $1" >&2
  return 1
}

# shellcheck disable=SC2086
nsenter --net="/var/run/netns/$rx" "$build/collector/Collector" --dstIpAddr 127.0.0.1 --dstPort 7000 --srcPort 5000 \
  --cmdPort 5100 $collector_options >"$scratch/collector.out" 2>"$scratch/collector.log" &
collector=$!
# shellcheck disable=SC2086
nsenter --net="/var/run/netns/$tx" "$build/emitter/Emitter" --dstIpAddr 10.77.0.2 --dstPort 5000 --srcPort 6000 \
  --cmdPort 5100 --percentLoss "$loss" $emitter_options >"$scratch/emitter.out" 2>"$scratch/emitter.log" &
emitter=$!
wait_for "$scratch/collector.log" "Enter cmd_reply::Run"
wait_for "$scratch/emitter.log" "Enter cmd_reply::Run"

delay=$(sed -n 's/.*delayRetrans \([0-9]*\).*/\1/p' "$scratch/collector.log")
in_rx "$build/tools/tscheck" --port 7000 --idle 3000 --wait 15000 --bitrate "$bitrate" \
  --delay "$delay" >"$scratch/check" 2>/dev/null &
checker=$!
sleep 0.3
echo "Carrying ${seconds} s of $((bitrate / 1000000)) Mbit/s from Emitter (10.77.0.1, ${loss} % test loss) to Collector (10.77.0.2) ..."
# shellcheck disable=SC2086
in_tx "$build/tools/tsgen" --dst 127.0.0.1:6000 --bitrate "$bitrate" --seconds "$seconds" \
  $gen_options >"$scratch/gen"
emitter_usage=$(usage_of "$emitter")
sleep "$(awk -v d="$delay" 'BEGIN { print d / 1000 + 0.5 }')" # the last packets leave Collector
collector_usage=$(usage_of "$collector")

echo
echo "== Emitter statistics (askproxy getstats)"
ask "$tx" getstats | tee "$scratch/emitter.stats"
echo "== Collector statistics (askproxy getstats)"
ask "$rx" getstats | tee "$scratch/collector.stats"
wait "$checker" || true
ask "$tx" quit >/dev/null
ask "$rx" quit >/dev/null
wait "$emitter" "$collector"

check=$(cat "$scratch/check")
value() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<<" $2"; }
stat() { sed -n "s/^$1=//p" "$2"; }
echo "== Checker"
echo "$(cat "$scratch/gen")"
echo "$check"
missing=$(value missing "$check")
duplicated=$(value duplicated "$check")
reordered=$(value reordered "$check")
unique=$(value unique "$check")
verdict="every packet arrived once, in order"
status=0
if [ "$missing" != 0 ] || [ "$duplicated" != 0 ] || [ "$reordered" != 0 ] || [ "${unique:-0}" = 0 ]; then
  verdict="FAILED: $missing missing, $duplicated duplicated, $reordered out of order"
  status=1
  echo "== Emitter log (end)"
  tail -n 12 "$scratch/emitter.log"
  echo "== Collector log (end)"
  tail -n 12 "$scratch/collector.log"
fi
echo "VERDICT: $verdict"
read -r emitter_cpu emitter_rss <<<"$emitter_usage"
read -r collector_cpu collector_rss <<<"$collector_usage"
echo "RESULT sent=$(value datagrams "$(cat "$scratch/gen")") received=$(value datagrams "$check")" \
  "unrecovered=$missing duplicated=$duplicated reordered=$reordered" \
  "corrupt=$(value corrupt "$check") rtp=$(value rtp "$check")" \
  "missing=$(stat MISSING "$scratch/collector.stats") recovered=$(stat RECOVERED "$scratch/collector.stats")" \
  "collector_unrecovered=$(stat UNRECOVERED "$scratch/collector.stats")" \
  "resent=$(stat RESEND_PACKETS "$scratch/emitter.stats")" \
  "emitter_cpu=$emitter_cpu emitter_rss=$emitter_rss collector_cpu=$collector_cpu collector_rss=$collector_rss" \
  "delay_mean=$(value delay_mean_ms "$check") delay_dev_p95=$(value delay_dev_p95_ms "$check")" \
  "delay_dev_p99=$(value delay_dev_p99_ms "$check")"
exit $status
