#!/usr/bin/env bash
# Times kwibbler against cat on large bases of all three formats, and checks
# the figures against their targets.
#
# Builds Release into build/bench, makes the bases under build/bench/data
# when they are absent (make_bases, fixed seeds), then for each base reads its
# files with cat (warm cache: the baseline) and runs kwibbler over it with the
# default passes, RUNS times each, and prints the medians, the ratio
# kwibbler/cat, the time per message, kwibbler's peak resident memory and a
# digest of the report. The sets (ONLY picks some):
#   jam, squish, msg  each format at a tenth of the full count and at the full
#                     count; JAM and Squish full also on one thread
#                     (KWIBBLER_THREADS=1), beside the default of all
#                     processors, which reads one large base in ranges
#   pairs             1,000,000 messages from 1,000,000 systems, so as many
#                     distinct pairs: how the tally and the passes grow
#   nomsgid           one message in five without MSGID, beside the same base
#                     with MSGIDs (NOMSGID_COUNT messages, all three formats)
#   body              the TID line in the body, and INTL and FMPT lines in the
#                     body, beside the plain tenth bases (all three formats)
#   list              a list of 64 bases of 20,000 messages (JAM, Squish and
#                     *.MSG in turn) on one thread and on THREADS threads
#   cold              the full bases with the page cache dropped before every
#                     run of cat and of kwibbler (root only)
# The last lines compare each target with its figure.
#
# Environment: RUNS (default 5), FULL (JAM and Squish messages, default
# 1000000), MSG_FULL (*.MSG messages, default 61439, the numbering limit),
# NOMSGID_COUNT (default 20000), LIST_BASES (default 64), LIST_COUNT
# (messages per list base, default 20000), THREADS (KWIBBLER_THREADS of the
# parallel list run; default: unset, all processors), KWIBBLER (a kwibbler
# binary to time instead of the one built here), ONLY (a space-separated
# subset of: jam squish msg pairs nomsgid body list cold).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
data="$build/data"
runs="${RUNS:-5}"
full="${FULL:-1000000}"
msg_full="${MSG_FULL:-61439}"
nomsgid_count="${NOMSGID_COUNT:-20000}"
list_bases="${LIST_BASES:-64}"
list_count="${LIST_COUNT:-20000}"
only="${ONLY:-jam squish msg pairs nomsgid body list cold}"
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
  "$maker" --seed "${SEED:-$seed}" --count "$count" "$@" "$kind$path" >"$path.new.done"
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

# The files of every base of a list file, for cat.
list_files() {
  local id
  while IFS= read -r id; do base_files "${id:0:1}" "${id:1}"; done <"$1"
}

now_ns() { date +%s%N; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

can_drop_caches() { [[ -w /proc/sys/vm/drop_caches ]]; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

targets=()
# target <text> <figure> <limit>: a target is met when figure <= limit.
target() {
  targets+=("$(awk -v t="$1" -v f="$2" -v l="$3" 'BEGIN {
    printf "%-58s %7.3f  limit %6.3f  %s", t, f, l, (f <= l ? "met" : "NOT MET") }')")
}

# time_cmd <label> <count> <kwibbler argument> <cat files command> [cold]:
# prints one result line and leaves the figures in $cat_s, $kw_s (median
# wall times), $cat_cpu, $kw_cpu (median processor times, user + system, of
# cat with its xargs and of kwibbler), $per_msg (ns), $rss_mib and $digest.
# The cat baseline reads the same files; with "cold" the page cache is
# dropped before every run of either.
time_cmd() {
  local label="$1" count="$2" arg="$3" files="$4" cold="${5:-}"
  local out="$build/out/${label// /-}.out"
  local list="$build/out/files.lst"
  local cat_times=() kw_times=() cat_cpus=() kw_cpus=() rss=()
  local bytes
  $files >"$list"
  bytes=$(xargs -0 -a "$list" cat | wc -c)
  xargs -0 -a "$list" cat >/dev/null  # warm the cache
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    if [[ -n "$cold" ]]; then drop_caches; fi
    t0=$(now_ns)
    /usr/bin/time -f '%U %S' -o "$build/out/cpu" xargs -0 -a "$list" cat >/dev/null
    t1=$(now_ns)
    cat_times+=($((t1 - t0)))
    cat_cpus+=($(awk '{ printf "%.0f", ($1 + $2) * 1e9 }' "$build/out/cpu"))
    if [[ -n "$cold" ]]; then drop_caches; fi
    t0=$(now_ns)
    (cd "$build/out" && /usr/bin/time -f '%U %S %M' -o "$build/out/rss" \
      "$kwibbler" "$arg" "/O:$out" >/dev/null 2>&1)
    t1=$(now_ns)
    kw_times+=($((t1 - t0)))
    kw_cpus+=($(tail -n 1 "$build/out/rss" | awk '{ printf "%.0f", ($1 + $2) * 1e9 }'))
    rss+=($(tail -n 1 "$build/out/rss" | awk '{ print $3 }'))
  done
  local cat_ns kw_ns rss_kb cat_cpu_ns kw_cpu_ns
  cat_ns=$(printf '%s\n' "${cat_times[@]}" | median)
  kw_ns=$(printf '%s\n' "${kw_times[@]}" | median)
  cat_cpu_ns=$(printf '%s\n' "${cat_cpus[@]}" | median)
  kw_cpu_ns=$(printf '%s\n' "${kw_cpus[@]}" | median)
  rss_kb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)
  per_msg=$(awk -v t="$kw_ns" -v n="$count" 'BEGIN { printf "%.0f", t / n }')
  cat_s=$(awk -v t="$cat_ns" 'BEGIN { printf "%.6f", t / 1e9 }')
  kw_s=$(awk -v t="$kw_ns" 'BEGIN { printf "%.6f", t / 1e9 }')
  cat_cpu=$(awk -v t="$cat_cpu_ns" 'BEGIN { printf "%.6f", t / 1e9 }')
  kw_cpu=$(awk -v t="$kw_cpu_ns" 'BEGIN { printf "%.6f", t / 1e9 }')
  rss_mib=$(awk -v m="$rss_kb" 'BEGIN { printf "%.1f", m / 1024 }')
  # The report without its first lines (banner and argument): equal digests
  # mean equal results for the same bases.
  digest=$(tail -n +4 "$out" | sha256sum | cut -c1-16)
  awk -v l="$label" -v n="$count" -v q="${pairs:--}" -v b="$bytes" -v c="$cat_s" -v k="$kw_s" \
    -v cc="$cat_cpu" -v kc="$kw_cpu" \
    -v p="$per_msg" -v m="$rss_mib" -v d="$digest" 'BEGIN {
      printf "%-18s %8d msgs %8s pairs %6.0f MiB  cat %6.3f s  kwibbler %7.3f s  ratio %5.2f  cpu cat %6.3f s  kwibbler %7.3f s  ratio %6.2f  %6d ns/msg  RSS %5.1f MiB  report %s\n",
        l, n, q, b / 1048576, c, k, k / c, cc, kc, (cc > 0 ? kc / cc : 0), p, m, d }'
}

# time_base <label> <kind> <name> <count> [cold]
time_base() {
  local kind="$2" path="$data/$3"
  local pairs
  pairs=$(awk '{ print $4 }' "$path.done")
  time_cmd "$1" "$4" "$kind$path" "base_files $kind $path" "${5:-}"
}

# thread_rows <set> <kind> <name> <count> <one-thread limit>: the base on
# one thread, two threads and the default (KWIBBLER_THREADS unset: all
# processors), each beside cat of the same files in the same minutes; then
# the three as a table, and their targets: one thread at most the given limit
# x cat, two threads at most 1.2 x cat, the default at most 1.0 x cat wall and
# at most 3 x cat's processor time. Leaves the one-thread run's RSS in
# $one_rss, the default run's time per message in $default_per_msg.
thread_rows() {
  local set="$1" kind="$2" name="$3" count="$4" one_limit="$5"
  local t label rows=()
  for t in 1 2 default; do
    case "$t" in
      1) label="$set full 1 thread" ;;
      2) label="$set full 2 threads" ;;
      *) label="$set full" ;;
    esac
    if [[ "$t" == default ]]; then
      unset KWIBBLER_THREADS
    else
      export KWIBBLER_THREADS="$t"
    fi
    time_base "$label" "$kind" "$name" "$count"
    unset KWIBBLER_THREADS
    rows+=("$t $cat_s $kw_s $cat_cpu $kw_cpu")
    case "$t" in
      1)
        one_rss=$rss_mib
        target "$set $count, one thread: kwibbler / cat" "$(awk -v k="$kw_s" -v c="$cat_s" 'BEGIN { print k / c }')" "$one_limit"
        ;;
      2) target "$set $count, two threads: kwibbler / cat" "$(awk -v k="$kw_s" -v c="$cat_s" 'BEGIN { print k / c }')" 1.2 ;;
      *)
        default_per_msg=$per_msg
        target "$set $count, default threads: kwibbler / cat" "$(awk -v k="$kw_s" -v c="$cat_s" 'BEGIN { print k / c }')" 1.0
        target "$set $count, default threads: processor time / cat's" "$(awk -v k="$kw_cpu" -v c="$cat_cpu" 'BEGIN { print (c > 0 ? k / c : 0) }')" 3.0
        ;;
    esac
  done
  printf '%-8s %-8s %9s %9s %6s %9s %9s %6s\n' "$set" threads "cat wall" kwibbler ratio "cat cpu" kwibbler ratio
  local row
  for row in "${rows[@]}"; do
    awk -v r="$row" 'BEGIN {
      split(r, f, " ")
      printf "%-8s %-8s %8.3fs %8.3fs %6.2f %8.3fs %8.3fs %6.2f\n", "", f[1], f[2], f[3], f[3] / f[2], f[4], f[5], (f[4] > 0 ? f[5] / f[4] : 0) }'
  done
}

growth() {
  awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { printf "%-18s time per message, full / tenth: %.2f\n", l, b / a }'
}

per_msg_ratio() {
  awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { printf "%-18s time per message, %s: %.2f\n", l, "this / with MSGIDs", b / a }'
}

cores=$(nproc)
echo "machine: $cores cores, $(uname -sr), runs per figure: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kwibbler: $kwibbler"
tenth=$((full / 10))
msg_tenth=$((msg_full / 10))
for what in $only; do
  case "$what" in
    jam)
      make_base "jam-$tenth" J "$tenth"
      make_base "jam-$full" J "$full"
      time_base "jam tenth" J "jam-$tenth" "$tenth"; small=$per_msg
      pairs_full=$(awk '{ print $4 }' "$data/jam-$full.done")
      thread_rows jam J "jam-$full" "$full" 2.0; growth "$small" "$default_per_msg" jam
      target "JAM $full ($pairs_full pairs), one thread: RSS (MiB)" "$one_rss" 64
      ;;
    squish)
      make_base "squish-$tenth" S "$tenth"
      make_base "squish-$full" S "$full"
      time_base "squish tenth" S "squish-$tenth" "$tenth"; small=$per_msg
      pairs_full=$(awk '{ print $4 }' "$data/squish-$full.done")
      thread_rows squish S "squish-$full" "$full" 2.0; growth "$small" "$default_per_msg" squish
      target "Squish $full ($pairs_full pairs), one thread: RSS (MiB)" "$one_rss" 64
      ;;
    msg)
      make_base "msg-$msg_tenth" M "$msg_tenth"
      make_base "msg-$msg_full" M "$msg_full"
      time_base "msg tenth" M "msg-$msg_tenth" "$msg_tenth"; small=$per_msg
      thread_rows msg M "msg-$msg_full" "$msg_full" 0.5; growth "$small" "$default_per_msg" msg
      ;;
    pairs)
      make_base "pairs-$tenth" J "$tenth" --distinct
      make_base "pairs-$full" J "$full" --distinct
      time_base "pairs tenth" J "pairs-$tenth" "$tenth"; small=$per_msg
      time_base "pairs full" J "pairs-$full" "$full"; growth "$small" "$per_msg" pairs
      ;;
    nomsgid)
      n="$nomsgid_count"
      for f in J:jam S:squish M:msg; do
        kind="${f%%:*}" name="${f#*:}"
        make_base "$name-msgid-$n" "$kind" "$n"
        make_base "$name-nomsgid-$n" "$kind" "$n" --no-msgid 5
        time_base "$name msgid" "$kind" "$name-msgid-$n" "$n"; with=$per_msg
        time_base "$name no-msgid" "$kind" "$name-nomsgid-$n" "$n"
        per_msg_ratio "$with" "$per_msg" "$name no-msgid"
        target "$name, 1 in 5 without MSGID: ns/msg / with MSGIDs" \
          "$(awk -v a="$with" -v b="$per_msg" 'BEGIN { print b / a }')" 1.2
      done
      ;;
    body)
      for f in J:jam:"$tenth" S:squish:"$tenth" M:msg:"$msg_tenth"; do
        IFS=: read -r kind name n <<<"$f"
        make_base "$name-$n" "$kind" "$n"
        make_base "$name-tidbody-$n" "$kind" "$n" --tid-in-body
        make_base "$name-intl-$n" "$kind" "$n" --intl-fmpt
        time_base "$name plain" "$kind" "$name-$n" "$n"; plain=$per_msg
        time_base "$name TID in body" "$kind" "$name-tidbody-$n" "$n"
        awk -v a="$plain" -v b="$per_msg" -v l="$name TID in body" 'BEGIN { printf "%-18s time per message, this / plain: %.2f\n", l, b / a }'
        time_base "$name INTL+FMPT" "$kind" "$name-intl-$n" "$n"
        awk -v a="$plain" -v b="$per_msg" -v l="$name INTL+FMPT" 'BEGIN { printf "%-18s time per message, this / plain: %.2f\n", l, b / a }'
      done
      ;;
    list)
      list="$data/list-$list_bases-$list_count.lst"
      : >"$list.new"
      for ((i = 0; i < list_bases; i++)); do
        kind=$(echo "J S M" | cut -d' ' -f$((i % 3 + 1)))
        name="list-$list_count-$i"
        SEED=$((1000 + i)) make_base "$name" "$kind" "$list_count"
        echo "$kind$data/$name" >>"$list.new"
      done
      mv "$list.new" "$list"
      total=$((list_bases * list_count))
      KWIBBLER_THREADS=1 time_cmd "list 1 thread" "$total" "L$list" "list_files $list"
      one_s=$kw_s one_digest=$digest
      if [[ -n "${THREADS:-}" ]]; then export KWIBBLER_THREADS="$THREADS"; else unset KWIBBLER_THREADS; fi
      time_cmd "list ${THREADS:-all} threads" "$total" "L$list" "list_files $list"
      unset KWIBBLER_THREADS
      same=$([[ "$digest" == "$one_digest" ]] && echo identical || echo DIFFERENT)
      echo "list               reports of 1 and ${THREADS:-all} threads: $same"
      if ((cores >= 8)); then
        target "list of $list_bases, ${THREADS:-$cores} threads / 1 thread (report $same)" \
          "$(awk -v a="$one_s" -v b="$kw_s" 'BEGIN { print b / a }')" 0.35
      else
        echo "list target needs 8 or more cores; this machine has $cores"
      fi
      ;;
    cold)
      if ! can_drop_caches; then
        echo "cold: the page cache cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches); not timed"
        continue
      fi
      for f in J:jam:"$full" S:squish:"$full" M:msg:"$msg_full"; do
        IFS=: read -r kind name n <<<"$f"
        make_base "$name-$n" "$kind" "$n"
        time_base "$name cold" "$kind" "$name-$n" "$n" cold
        target "cold $name $n: kwibbler / cold cat" "$(awk -v k="$kw_s" -v c="$cat_s" 'BEGIN { print k / c }')" 1.3
      done
      ;;
    *) echo "unknown base set: $what" >&2; exit 1 ;;
  esac
done
if ((${#targets[@]} > 0)); then
  echo "targets (figure beside its limit):"
  printf '  %s\n' "${targets[@]}"
fi
