#!/usr/bin/env bash
# bench/burrow.sh [SECONDS]: UDP through a burrow tunnel between two network
# namespaces (scripts/netns-pair.sh), plain and with DTLS, reduced mode off
# and on. For each configuration and packet size it raises the rate step by
# step, SECONDS per step (default 3), and prints per step the datagrams sent
# and received, Mbit/s of UDP payload, and the CPU seconds per GB of payload
# of each burrow. "best" is the highest rate without loss. Then TCP (iperf3,
# SECONDS long) through routing tunnels, plain and DTLS. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build >/dev/null
scripts/install-missing.sh iperf3 >/dev/null
seconds=${1:-3}
burrow=$PWD/build/burrow/burrow
probe=$PWD/build/tools/udpprobe
prefix=bwbench
dir=$(mktemp -d)
cleanup() {
  for side in server client; do
    [ -f "$dir/$side.pid" ] && kill "$(cat "$dir/$side.pid")" 2>/dev/null || true
  done
  sleep 0.5
  scripts/netns-pair.sh down $prefix
  rm -rf "$dir"
}
trap cleanup EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server-key.pem" \
  -out "$dir/server-cert.pem" -days 2 -subj /CN=burrow-bench 2>/dev/null
cp "$dir/server-cert.pem" "$dir/ca-cert.pem"

# CPU seconds (user + system) a process has used so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

start_tunnel() {
  scripts/netns-pair.sh up $prefix
  (cd "$dir" && ip netns exec $prefix-tx "$burrow" --port 7000 --tun-ip-addr 10.0.0.1 \
     --pid-file "$dir/server.pid" "$@" >"$dir/server.out" 2>&1 &)
  sleep 0.5
  (cd "$dir" && ip netns exec $prefix-rx "$burrow" --port 7000 --tun-ip-addr 10.0.0.2 \
     --server-ip 10.77.0.1 --pid-file "$dir/client.pid" "$@" >"$dir/client.out" 2>&1 &)
  for _ in $(seq 100); do
    grep -q "Client address is" "$dir/server.out" 2>/dev/null && break
    sleep 0.1
  done
  sleep 2.5 # DTLS handshake and the first heartbeats (reduced mode is agreed by them)
}

stop_tunnel() {
  kill -INT "$(cat "$dir/client.pid")" "$(cat "$dir/server.pid")" 2>/dev/null || true
  sleep 1
  scripts/netns-pair.sh down $prefix
}

printf "%-22s %5s %8s %9s %9s %8s %15s %15s\n" configuration bytes pkt/s sent received Mbit/s \
  "server CPU s/GB" "client CPU s/GB"
for config in "plain:--no-dtls" "plain reduced:--no-dtls --reduced-mode" "DTLS:" "DTLS reduced:--reduced-mode"; do
  name=${config%%:*}
  options=${config#*:}
  # shellcheck disable=SC2086
  start_tunnel $options
  server=$(cat "$dir/server.pid")
  client=$(cat "$dir/client.pid")
  for size in 200 1300; do
    best=0
    for rate in 20000 30000 40000 50000 60000 80000 100000; do
      count=$((rate * seconds))
      ip netns exec $prefix-rx "$probe" recv 5000 "$count" "$size" 1500 >"$dir/recv.out" &
      receiver=$!
      sleep 0.3
      server_before=$(cpu "$server"); client_before=$(cpu "$client")
      ip netns exec $prefix-tx "$probe" send 10.0.0.2 5000 "$count" "$size" "$rate" >"$dir/send.out"
      wait $receiver || true
      server_used=$(awk -v a="$server_before" -v b="$(cpu "$server")" 'BEGIN { print b - a }')
      client_used=$(awk -v a="$client_before" -v b="$(cpu "$client")" 'BEGIN { print b - a }')
      received=$(sed -n 's/.* n=\([0-9]*\).*/\1/p' "$dir/recv.out")
      elapsed=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$dir/send.out")
      read -r mbits server_gb client_gb < <(awk -v r="$received" -v s="$size" -v t="$elapsed" \
        -v sc="$server_used" -v cc="$client_used" \
        'BEGIN { gb = r * s / 1e9; printf "%.1f %.1f %.1f\n", r * s * 8 / t / 1e6, sc / gb, cc / gb }')
      printf "%-22s %5s %8s %9s %9s %8s %15s %15s\n" "$name" "$size" "$rate" "$count" "$received" \
        "$mbits" "$server_gb" "$client_gb"
      if [ "$received" -ne "$count" ]; then
        break
      fi
      best=$rate
    done
    printf "%-22s %5s best without loss: %s packets/s\n" "$name" "$size" "$best"
  done
  stop_tunnel
done

printf "\n%-22s %8s %15s %15s\n" "TCP (iperf3)" Mbit/s "server CPU s/GB" "client CPU s/GB"
for config in "plain:--no-dtls" "DTLS:"; do
  name=${config%%:*}
  options=${config#*:}
  # shellcheck disable=SC2086
  start_tunnel --routing $options
  server=$(cat "$dir/server.pid")
  client=$(cat "$dir/client.pid")
  ip netns exec $prefix-rx iperf3 --server --one-off --daemon
  sleep 0.3
  server_before=$(cpu "$server"); client_before=$(cpu "$client")
  ip netns exec $prefix-tx iperf3 --client 10.0.0.2 --time "$seconds" --format m >"$dir/iperf.out"
  server_used=$(awk -v a="$server_before" -v b="$(cpu "$server")" 'BEGIN { print b - a }')
  client_used=$(awk -v a="$client_before" -v b="$(cpu "$client")" 'BEGIN { print b - a }')
  # "[  5]   0.00-5.01   sec   383 MBytes   642 Mbits/sec   receiver"
  awk -v sc="$server_used" -v cc="$client_used" -v name="$name" '/receiver/ {
      gb = $5 * 1048576 / 1e9
      printf "%-22s %8s %15.1f %15.1f\n", name, $7, sc / gb, cc / gb }' "$dir/iperf.out"
  stop_tunnel
done
