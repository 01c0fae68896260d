#!/usr/bin/env bash
# Times kwibbler's report of every kind (/R:all) beside today's report
# (the lines kind alone) on the same 10^6-message JAM base, on one thread
# and on THREADS threads, and prints the ratio and the peak resident memory
# of each, then checks them against their targets: /R:all at most 2 x the
# time of the lines report on the same threads, peak memory below 256 MiB.
#
# Builds Release into build/bench and makes the base under build/bench/data
# when it is absent, as bench/run.sh does (make_bases, seed 1, the same file
# names, so either script reuses the other's base). Each figure is the
# median of RUNS runs (default 5), warm cache.
#
# Environment: RUNS, FULL (messages, default 1000000), THREADS (the
# KWIBBLER_THREADS of the parallel runs; default: all processors),
# KWIBBLER (a kwibbler binary to time instead of the one built here).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
runs="${RUNS:-5}"
full="${FULL:-1000000}"
threads="${THREADS:-$(nproc)}"

bench_build
base="$data/jam-$full"
bench_base "$base" J "$full" "${SEED:-1}"
cat "$base".j?? >/dev/null  # warm the cache

# run <threads> <options...>: the median seconds in $secs, the largest peak
# RSS in MiB in $rss_mib.
run() {
  local t="$1"
  shift
  local times=() rss=()
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(date +%s%N)
    KWIBBLER_THREADS="$t" /usr/bin/time -f %M -o "$build/out/kinds.rss" \
      "$kwibbler" "J$base" "$@" "/O:$build/out/kinds.out" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($((t1 - t0)))
    rss+=($(tail -n 1 "$build/out/kinds.rss"))
  done
  secs=$(ns_to_s "$(printf '%s\n' "${times[@]}" | median)")
  rss_mib=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')
}

targets=()
echo "machine: $(nproc) cores, $(uname -sr), runs per figure: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kwibbler: $kwibbler, base: jam-$full"
for t in 1 "$threads"; do
  run "$t"
  lines_s=$secs lines_rss=$rss_mib
  run "$t" /R:all
  all_s=$secs all_rss=$rss_mib
  run "$t" /R:all /F:json
  json_s=$secs json_rss=$rss_mib
  ratio=$(awk -v a="$all_s" -v l="$lines_s" 'BEGIN { printf "%.2f", a / l }')
  printf '%3s threads: lines %7.3f s %6.1f MiB   /R:all %7.3f s %6.1f MiB   /R:all /F:json %7.3f s %6.1f MiB   ratio %s\n' \
    "$t" "$lines_s" "$lines_rss" "$all_s" "$all_rss" "$json_s" "$json_rss" "$ratio"
  targets+=("$(awk -v t="$t" -v r="$ratio" 'BEGIN { printf "%3s threads: /R:all / lines %5.2f  limit 2.00  %s", t, r, (r <= 2 ? "met" : "NOT MET") }')")
  for m in "$all_rss" "$json_rss"; do
    targets+=("$(awk -v t="$t" -v m="$m" 'BEGIN { printf "%3s threads: peak RSS %6.1f MiB  limit 256  %s", t, m, (m < 256 ? "met" : "NOT MET") }')")
  done
done
printf '%s\n' "${targets[@]}"
