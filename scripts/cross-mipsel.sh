#!/usr/bin/env bash
# Builds every program and unit-test binary for the target (mipsel) and runs
# the unit tests under qemu-user. Tests that start other programs (label
# "e2e") run in the native build only.
set -euo pipefail
cd "$(dirname "$0")/.."

dpkg --print-foreign-architectures | grep -qx mipsel || dpkg --add-architecture mipsel
scripts/install-missing.sh g++-mipsel-linux-gnu qemu-user file libgtest-dev:mipsel

# The target's OpenSSL and libevent, unpacked (see cmake/mipsel-linux-gnu.cmake).
packages=$PWD/build-mipsel-packages
if [ ! -f "$packages/.complete" ]; then
  rm -rf "$packages" && mkdir -p "$packages/debs"
  (cd "$packages/debs" && apt-get download libssl-dev:mipsel libssl3:mipsel libevent-dev:mipsel \
    libevent-2.1-7:mipsel libevent-core-2.1-7:mipsel libevent-extra-2.1-7:mipsel \
    libevent-openssl-2.1-7:mipsel libevent-pthreads-2.1-7:mipsel)
  for deb in "$packages"/debs/*.deb; do dpkg -x "$deb" "$packages"; done
  touch "$packages/.complete"
fi

scripts/build.sh build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake -DMIPSEL_PACKAGES="$packages"
for program in build-mipsel/askproxy/askproxy build-mipsel/emitter/Emitter \
  build-mipsel/collector/Collector build-mipsel/stun/stun build-mipsel/stun/relaydir \
  build-mipsel/burrow/burrow build-mipsel/tools/tsgen build-mipsel/tools/tscheck \
  build-mipsel/tools/udpprobe; do
  description=$(file -b "$program")
  echo "$program: $description"
  case "$description" in
    *"32-bit LSB"*MIPS*) ;;
    *) echo "not a little-endian MIPS32 program: $program"; exit 1 ;;
  esac
done
echo "== tests in build-mipsel (qemu-mipsel)"
ctest --test-dir build-mipsel -j2 --output-on-failure --timeout 600 -LE e2e | grep -vE '^ +Start |Test +#[0-9]+: .* Passed'
