#!/usr/bin/env bash
# Builds every program and unit-test binary for the target (mipsel) and runs
# the unit tests under qemu-user. Tests that start other programs (label
# "e2e") run in the native build only.
set -euo pipefail
cd "$(dirname "$0")/.."

dpkg --print-foreign-architectures | grep -qx mipsel || dpkg --add-architecture mipsel
scripts/install-missing.sh g++-mipsel-linux-gnu qemu-user file libgtest-dev:mipsel

scripts/build.sh build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
for program in build-mipsel/askproxy/askproxy build-mipsel/emitter/Emitter \
  build-mipsel/collector/Collector build-mipsel/tools/tsgen build-mipsel/tools/tscheck; do
  description=$(file -b "$program")
  echo "$program: $description"
  case "$description" in
    *"32-bit LSB"*MIPS*) ;;
    *) echo "not a little-endian MIPS32 program: $program"; exit 1 ;;
  esac
done
echo "== tests in build-mipsel (qemu-mipsel)"
ctest --test-dir build-mipsel -j2 --output-on-failure --timeout 600 -LE e2e | grep -vE '^ +Start |Test +#[0-9]+: .* Passed'
