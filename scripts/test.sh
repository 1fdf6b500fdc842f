#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the sanitizer builds (ASan+UBSan, TSan), the fuzz harnesses, the cross build
# for the target under qemu, the format check, and last the normal build's
# tests, whose CTest summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

run_tests() {
  echo "== tests in $1"
  ctest --test-dir "$1" -j2 --output-on-failure --timeout 600 | grep -vE '^ +Start |Test +#[0-9]+: .* Passed'
}

scripts/build.sh build

scripts/build.sh build-asan -DSANITIZER=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan

scripts/build.sh build-tsan -DSANITIZER=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan

scripts/fuzz.sh "${FUZZ_SECONDS:-15}"

scripts/cross-mipsel.sh

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== tests in build"
ctest --test-dir build -j2 --output-on-failure --timeout 600
