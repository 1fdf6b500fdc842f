#!/usr/bin/env bash
# netns-pair.sh up|down PREFIX: two network namespaces, PREFIX-tx (10.77.0.1)
# and PREFIX-rx (10.77.0.2), joined by a veth pair, loopback up in both.
# They stand for two hosts: nothing in them reaches any other network.
set -euo pipefail
action=$1
prefix=$2
tx=$prefix-tx
rx=$prefix-rx
case "$action" in
  up)
    "$0" down "$prefix"
    ip netns add "$tx"
    ip netns add "$rx"
    ip link add "${prefix:0:8}-a" netns "$tx" type veth peer name "${prefix:0:8}-b" netns "$rx"
    ip -n "$tx" addr add 10.77.0.1/24 dev "${prefix:0:8}-a"
    ip -n "$rx" addr add 10.77.0.2/24 dev "${prefix:0:8}-b"
    for ns in "$tx" "$rx"; do
      ip -n "$ns" link set lo up
    done
    ip -n "$tx" link set "${prefix:0:8}-a" up
    ip -n "$rx" link set "${prefix:0:8}-b" up
    ;;
  down)
    for ns in "$tx" "$rx"; do
      if ip netns list | grep -qw "$ns"; then
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
        ip netns delete "$ns"
      fi
    done
    ;;
  *)
    echo "usage: $0 up|down PREFIX" >&2
    exit 2
    ;;
esac
