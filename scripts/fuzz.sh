#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, libraries instrumented for coverage) in
# build/fuzz and runs each one for a bounded time, starting from its committed
# seed corpus. Ends non-zero on the first finding; the input that shows it is
# left in build/fuzz/findings/<harness>/.
#
#   scripts/fuzz.sh [seconds per harness, default 30] [processes, default 1]
#
# New inputs go to build/fuzz/corpus/<harness>, never to the committed corpus.
# Long local run (about 30 minutes per harness on 6 processes):
#   scripts/fuzz.sh 1800 6
# KW_FUZZ_FAST=1 builds in build/fuzz-fast without the sanitizers and
# without tracing compares (about five times the executions a second): for
# the long differential runs, whose checks abort on any difference between
# two paths; memory errors are the sanitized runs' to find.
# KW_FUZZ_HARNESSES picks harnesses (default all, in the order below);
# KW_FUZZ_FLAGS adds libFuzzer flags, for example -entropic=0, which skips the
# power schedule's bookkeeping and runs the file-heavy harnesses about 1.5
# times as fast.
# A finding is kept as a regression case by copying its input into
# fuzz/corpus/<harness>/ once the fault is fixed; every ordinary build replays
# those corpora under CTest (fuzz_corpus_<harness>).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
procs=${2:-1}
read -r -a harnesses <<<"${KW_FUZZ_HARNESSES:-parsers control_lines msgdir jam squish stats areas}"
read -r -a extra <<<"${KW_FUZZ_FLAGS:-}"
dir=build/fuzz
sanitize=ON
cxx_flags=()
if [ "${KW_FUZZ_FAST:-0}" = 1 ]; then
  dir=build/fuzz-fast
  sanitize=OFF
  cxx_flags=(-DCMAKE_CXX_FLAGS=-fno-sanitize-coverage=trace-cmp)
fi
jobs=${KW_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_WERROR=ON \
  -DKW_SANITIZE="$sanitize" -DKW_FUZZ=ON -DKW_TESTS=OFF "${cxx_flags[@]}" >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=(--target "fuzz_$h"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for h in "${harnesses[@]}"; do
  # Both builds grow one corpus.
  mkdir -p "build/fuzz/corpus/$h" "$dir/findings/$h"
  log="$dir/findings/$h/log.txt"
  mode=()
  if [ "$procs" -gt 1 ]; then mode=(-fork="$procs"); fi
  echo "fuzzing $h for ${seconds}s"
  if ! "$dir/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/findings/$h/" "${mode[@]}" "${extra[@]}" \
      "build/fuzz/corpus/$h" "fuzz/corpus/$h" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: finding in $h (see $dir/findings/$h/)" >&2
    exit 1
  fi
  # One process prints its final count; the fork mode's last status line
  # holds the total of its workers.
  runs=$({ grep -o 'stat::number_of_executed_units: [0-9]*' "$log" || true; } |
    awk '{s += $2} END {print s + 0}')
  if [ "$runs" -eq 0 ]; then
    runs=$({ grep -o '^#[0-9]*' "$log" || true; } | tail -n 1 | tr -d '#')
  fi
  echo "fuzz $h: ${runs:-0} executions, no finding"
done
