#!/usr/bin/env bash
# The project's whole test run. Builds the project twice (warnings as errors;
# and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test
# in both builds, then runs each fuzz harness for a short bounded time and the
# interoperability and distribution checks against real FidoNet software.
# KW_JOBS sets the build jobs (default: the number of processors).
# One line per stage; each stage's output goes to build/logs/<stage>.log, and
# a failing stage's log is shown in full. Ends non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/stage.sh
source scripts/stage.sh
jobs=${KW_JOBS:-$(nproc 2>/dev/null || echo 2)}

build() {  # build <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_WERROR=ON "$@" &&
    cmake --build "$dir" -j "$jobs"
}

stage build-release "build (RelWithDebInfo, warnings as errors)" build build/test-release
stage build-asan "build (AddressSanitizer and UBSan)" build build/test-asan -DKW_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage test-release "tests (RelWithDebInfo build)" \
  ctest --test-dir build/test-release --output-on-failure -j "$jobs"
stage test-asan "tests (sanitizer build)" \
  ctest --test-dir build/test-asan --output-on-failure -j "$jobs"
seconds=${KW_FUZZ_SECONDS:-30}
stage fuzz "fuzz harnesses, ${seconds} s each" scripts/fuzz.sh "$seconds"
scripts/interop.sh
echo "all tests passed (logs in ${KW_LOG_DIR#"$PWD"/})"
