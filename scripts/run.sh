#!/usr/bin/env bash
# Installs what is missing, builds every program, then carries a transport
# stream from Emitter to Collector across a lossy link (two network
# namespaces, 10 % burst loss) for 20 seconds and shows both proxies'
# statistics and the checker's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
echo
scripts/lossy-link.sh --seconds 20 --loss 10
