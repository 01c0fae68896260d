#!/usr/bin/env bash
# Times kwibbler against cat on large bases of all three formats.
#
# Builds Release into build/bench, makes the bases under build/bench/data
# when they are absent (make_bases, fixed seed), then for each base reads its
# files with cat (warm cache: the baseline) and runs kwibbler over it with the
# default passes, RUNS times each, and prints the medians, the ratio
# kwibbler/cat, the time per message and kwibbler's peak resident memory.
# Each format is timed at a tenth of the full count and at the full count;
# the last base (1,000,000 messages from 1,000,000 systems, so as many
# distinct pairs) shows how the tally and the passes grow.
#
# Environment: RUNS (default 5), FULL (JAM and Squish messages, default
# 1000000), MSG_FULL (*.MSG messages, default 61439, the numbering limit),
# KWIBBLER (a kwibbler binary to time instead of the one built here),
# ONLY (a space-separated subset of: jam squish msg pairs).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
data="$build/data"
runs="${RUNS:-5}"
full="${FULL:-1000000}"
msg_full="${MSG_FULL:-61439}"
only="${ONLY:-jam squish msg pairs}"
seed=1

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKW_BENCH=ON -DKW_TESTS=OFF >/dev/null
cmake --build "$build" --target kwibbler make_bases -j"$(nproc)" >/dev/null
kwibbler="${KWIBBLER:-$build/src/stats/kwibbler}"
maker="$build/bench/make_bases"
mkdir -p "$data" "$build/out"

# make_base <name> <J|S|M> <count> [maker options]: the base data/<name>,
# made once.
make_base() {
  local name="$1" kind="$2" count="$3"
  shift 3
  local path="$data/$name"
  if [[ -e "$path.done" ]]; then return; fi
  rm -rf "$path" "$path".j?? "$path".sq? "$path.new"
  echo "making $name ($count messages)..." >&2
  "$maker" --seed "$seed" --count "$count" "$@" "$kind$path" >"$path.new.done"
  mv "$path.new.done" "$path.done"
}

# The files of a base, for cat.
base_files() {
  local kind="$1" path="$2"
  case "$kind" in
    J) printf '%s\0' "$path".j?? ;;
    S) printf '%s\0' "$path".sq? ;;
    M) find "$path" -maxdepth 1 -type f -print0 ;;
  esac
}

now_ns() { date +%s%N; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_base <label> <kind> <name> <count>: prints one result line and leaves
# the per-message time in $per_msg.
time_base() {
  local label="$1" kind="$2" name="$3" count="$4"
  local path="$data/$name" out="$build/out/$name.out"
  local cat_times=() kw_times=() rss=()
  local bytes
  bytes=$(base_files "$kind" "$path" | xargs -0 cat | wc -c)
  base_files "$kind" "$path" | xargs -0 cat >/dev/null  # warm the cache
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(now_ns)
    base_files "$kind" "$path" | xargs -0 cat >/dev/null
    t1=$(now_ns)
    cat_times+=($((t1 - t0)))
    t0=$(now_ns)
    (cd "$build/out" && /usr/bin/time -f %M -o "$build/out/rss" \
      "$kwibbler" "$kind$path" "/O:$out" >/dev/null 2>&1)
    t1=$(now_ns)
    kw_times+=($((t1 - t0)))
    rss+=($(tail -n 1 "$build/out/rss"))
  done
  local cat_ns kw_ns rss_kb
  cat_ns=$(printf '%s\n' "${cat_times[@]}" | median)
  kw_ns=$(printf '%s\n' "${kw_times[@]}" | median)
  rss_kb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
  per_msg=$(awk -v t="$kw_ns" -v n="$count" 'BEGIN { printf "%.0f", t / n }')
  # The report without its first lines (banner and argument): equal digests
  # mean equal results for the same base.
  local digest pairs
  pairs=$(awk '{ print $4 }' "$path.done")
  digest=$(tail -n +4 "$out" | md5sum | cut -c1-12)
  awk -v l="$label" -v n="$count" -v b="$bytes" -v c="$cat_ns" -v k="$kw_ns" \
    -v p="$per_msg" -v m="$rss_kb" -v d="$digest" -v q="$pairs" 'BEGIN {
      printf "%-12s %8d msgs %8d pairs %6.0f MiB  cat %6.3f s  kwibbler %7.3f s  ratio %5.2f  %6d ns/msg  RSS %5.1f MiB  report %s\n",
        l, n, q, b / 1048576, c / 1e9, k / 1e9, k / c, p, m / 1024, d }'
}

growth() {
  awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { printf "%-14s time per message, full / tenth: %.2f\n", l, b / a }'
}

echo "machine: $(nproc) cores, $(uname -sr), runs per figure: $runs"
echo "kwibbler: $kwibbler"
tenth=$((full / 10))
msg_tenth=$((msg_full / 10))
for what in $only; do
  case "$what" in
    jam)
      make_base "jam-$tenth" J "$tenth"
      make_base "jam-$full" J "$full"
      time_base "jam tenth" J "jam-$tenth" "$tenth"; small=$per_msg
      time_base "jam full" J "jam-$full" "$full"; growth "$small" "$per_msg" jam
      ;;
    squish)
      make_base "squish-$tenth" S "$tenth"
      make_base "squish-$full" S "$full"
      time_base "squish tenth" S "squish-$tenth" "$tenth"; small=$per_msg
      time_base "squish full" S "squish-$full" "$full"; growth "$small" "$per_msg" squish
      ;;
    msg)
      make_base "msg-$msg_tenth" M "$msg_tenth"
      make_base "msg-$msg_full" M "$msg_full"
      time_base "msg tenth" M "msg-$msg_tenth" "$msg_tenth"; small=$per_msg
      time_base "msg full" M "msg-$msg_full" "$msg_full"; growth "$small" "$per_msg" msg
      ;;
    pairs)
      make_base "pairs-$tenth" J "$tenth" --distinct
      make_base "pairs-$full" J "$full" --distinct
      time_base "pairs tenth" J "pairs-$tenth" "$tenth"; small=$per_msg
      time_base "pairs full" J "pairs-$full" "$full"; growth "$small" "$per_msg" pairs
      ;;
    *) echo "unknown base set: $what" >&2; exit 1 ;;
  esac
done
