#!/usr/bin/env bash
# The project's whole test run. Builds the project twice (warnings as errors;
# and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test
# in both builds, then runs each fuzz harness for a short bounded time and the
# interoperability and distribution checks against real FidoNet software.
# Ends non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/test-release
build build/test-asan -DKW_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test-release --output-on-failure -j "$jobs"
ctest --test-dir build/test-asan --output-on-failure -j "$jobs"
scripts/fuzz.sh "${KW_FUZZ_SECONDS:-30}"
scripts/interop.sh
echo "all tests passed"
