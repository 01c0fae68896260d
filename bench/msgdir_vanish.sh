#!/usr/bin/env bash
# Times kwibbler over a *.MSG area while another program removes half of its
# files, beside the same run over the whole area with nothing removed.
#
# Builds Release into build/bench (as bench/run.sh does), makes the area
# build/bench/data/vanish-<COUNT> once with make_bases, and for each run gives
# kwibbler a fresh copy of it (hard links, so the copy costs no data). The
# plain run reads the copy as it is. The vanish run starts kwibbler and at
# once removes every second message file, from the highest number down, so
# that the removals meet the walk, which goes up: files removed after the
# directory was listed but before the walk reaches them are files that have
# vanished under the reader. Each figure is the median of RUNS runs; the last
# line gives vanish / plain, which stays near 1 when a vanished file costs no
# more than a failed open.
#
# Environment: RUNS (default 3), COUNT (messages in the area, default 30000),
# KWIBBLER (a kwibbler binary to time instead of the one built here, for
# before/after figures).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
runs="${RUNS:-3}"
count="${COUNT:-30000}"

bench_build 4
area="$data/vanish-$count"
bench_base "$area" M "$count" 1

work="$build/out/vanish-area"
out="$build/out/vanish.out"

now_ns() { date +%s%N; }

fresh_copy() {
  rm -rf "$work"
  cp -al "$area" "$work"
}

# The names of every second message file, highest number first.
victims() {
  find "$work" -maxdepth 1 -type f -iname '*.msg' -printf '%f\n' |
    sort -t. -k1,1nr | awk 'NR % 2 == 1 { print }'
}

# run_once <plain|vanish>: the nanoseconds kwibbler took.
run_once() {
  fresh_copy
  local names=()
  if [[ "$1" == vanish ]]; then mapfile -t names < <(victims); fi
  local t0 t1 pid rc=0
  t0=$(now_ns)
  "$kwibbler" "M$work" "/O:$out" >/dev/null 2>&1 &
  pid=$!
  if [[ "$1" == vanish ]]; then
    (cd "$work" && printf '%s\0' "${names[@]}" | xargs -0 rm -f)
  fi
  wait "$pid" || rc=$?
  t1=$(now_ns)
  if [[ "$rc" -ne 0 ]]; then echo "kwibbler exited $rc ($1 run)" >&2; fi
  echo $((t1 - t0))
}

echo "machine: $(nproc) cores, $(uname -sr), runs per figure: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kwibbler: $kwibbler"
plain=()
vanish=()
for ((r = 0; r < runs; r++)); do
  plain+=("$(run_once plain)")
  vanish+=("$(run_once vanish)")
done
rm -rf "$work"
plain_ns=$(printf '%s\n' "${plain[@]}" | median)
vanish_ns=$(printf '%s\n' "${vanish[@]}" | median)
awk -v n="$count" -v p="$plain_ns" -v v="$vanish_ns" 'BEGIN {
  printf "*.MSG %d files, nothing removed      kwibbler %8.3f s\n", n, p / 1e9
  printf "*.MSG %d files, %d removed meanwhile kwibbler %8.3f s\n", n, n / 2, v / 1e9
  printf "vanish / plain: %.2f\n", v / p }'
