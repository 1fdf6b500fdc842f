#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration
# need; does nothing when they are all present.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-missing.sh \
  g++ cmake ninja-build pkg-config \
  libgtest-dev libbenchmark-dev \
  libevent-dev libssl-dev openssl \
  clang libclang-rt-14-dev clang-format \
  iproute2 iputils-ping procps util-linux
