#!/usr/bin/env bash
# Times kwibbler-areas over a configuration of many areas in one directory,
# most of them without a base yet, as a hub's configuration looks.
#
# Makes, in a temporary directory, one directory holding COUNT JAM headers
# (e1.jhr ...), and two configurations naming COUNT JAM areas there: one in
# which every base exists (the baseline: what the run costs anyway) and one
# in which none does (m1 ... are absent). Runs kwibbler-areas over each RUNS
# times and prints the medians, the ratio missing/existing, and the lines it
# wrote on standard error. With BASELINE set to another kwibbler-areas binary
# (an older build) its figures are printed beside, as "before".
#
# Environment: AREAS (the binary to time; default the one in build/ of this
# tree), BASELINE (optional), COUNT (default 5000), RUNS (default 5). The
# target: 5,000 missing bases in at most 0.2 s.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
areas="${AREAS:-$root/build/src/areas/kwibbler-areas}"
baseline="${BASELINE:-}"
count="${COUNT:-5000}"
runs="${RUNS:-5}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bases"
for ((i = 1; i <= count; i++)); do : >"$work/bases/e$i.jhr"; done
awk -v n="$count" -v d="$work/bases" \
  'BEGIN { for (i = 1; i <= n; i++) printf "EchoArea E.%d %s/e%d -b Jam\n", i, d, i }' \
  >"$work/existing.cfg"
awk -v n="$count" -v d="$work/bases" \
  'BEGIN { for (i = 1; i <= n; i++) printf "EchoArea M.%d %s/m%d -b Jam\n", i, d, i }' \
  >"$work/missing.cfg"

# The median wall time in seconds of RUNS runs of binary over config.
time_median() {
  local binary="$1" config="$2"
  local times=()
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    "$binary" --fidoconfig "$config" >/dev/null 2>"$work/err" || true
    end=$(date +%s%N)
    times+=("$((end - start))")
  done
  ns_to_s "$(printf '%s\n' "${times[@]}" | median)"
}

report() {
  local label="$1" binary="$2" existing missing lines
  existing=$(time_median "$binary" "$work/existing.cfg")
  missing=$(time_median "$binary" "$work/missing.cfg")
  lines=$(wc -l <"$work/err")
  awk -v l="$label" -v n="$count" -v e="$existing" -v m="$missing" -v k="$lines" 'BEGIN {
    printf "%-7s %d bases existing %6.3f s, missing %6.3f s (ratio %.1f), %d lines on standard error\n",
      l, n, e, m, m / (e + 0.0005), k }'
  last_missing="$missing"
}

if [[ -n "$baseline" ]]; then report before "$baseline"; fi
report after "$areas"
awk -v t="$last_missing" -v n="$count" \
  'BEGIN { printf "target: %d missing bases in at most 0.200 s: %s\n", n, (t <= 0.2 ? "met" : "NOT met") }'
