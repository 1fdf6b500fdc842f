#!/usr/bin/env bash
# Installs what is missing, builds every program and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
echo
echo "Built:"
for program in build/askproxy/askproxy; do
  [ -x "$program" ] && echo "  $program"
done
