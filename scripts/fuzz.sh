#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer harnesses and runs each for SECONDS
# (default 15) from its corpus under fuzz/corpus/. New inputs go to a scratch
# directory, so the checked-in corpus changes only by hand. What the code
# under test prints is discarded (libFuzzer keeps its own output).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DFUZZ=ON
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for harness in build-fuzz/fuzz/fuzz_*; do
  name=$(basename "$harness")
  mkdir -p "$scratch/$name" "fuzz/corpus/$name"
  echo "== $name: ${seconds}s"
  "$harness" -max_total_time="$seconds" -max_len=1500 -print_final_stats=0 -close_fd_mask=3 "$scratch/$name" "fuzz/corpus/$name" \
    2>"$scratch/$name.log" || { tail -n 40 "$scratch/$name.log"; exit 1; }
  tail -n 1 "$scratch/$name.log"
done
