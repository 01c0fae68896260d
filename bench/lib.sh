# Shared steps of the bench scripts; source it after setting root (the tree's
# top directory). Defines:
#   bench_build [jobs]   builds kwibbler and make_bases Release into
#                        build/bench; sets build, data, kwibbler (KWIBBLER
#                        when set) and maker, and makes data/ and out/
#   bench_base <path> <J|S|M> <count> <seed>
#                        makes the base at path with make_bases once: a
#                        path.done file marks it made, so a run broken off
#                        half-way makes it again
#   median               the median of the numbers on standard input, one a
#                        line
#   ns_to_s <ns>         nanoseconds as seconds with three decimals

bench_build() {
  local jobs="${1:-$(nproc)}"
  build="$root/build/bench"
  data="$build/data"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKW_BENCH=ON -DKW_TESTS=OFF >/dev/null
  cmake --build "$build" --target kwibbler make_bases -j"$jobs" >/dev/null
  kwibbler="${KWIBBLER:-$build/src/stats/kwibbler}"
  maker="$build/bench/make_bases"
  mkdir -p "$data" "$build/out"
}

bench_base() {
  local path="$1" kind="$2" count="$3" seed="$4"
  if [[ -e "$path.done" ]]; then return; fi
  rm -rf "$path" "$path".j?? "$path".s?? "$path.new" "$path.new.done"
  echo "making $(basename "$path") ($count messages)..." >&2
  "$maker" --seed "$seed" --count "$count" "$kind$path" >"$path.new.done"
  mv "$path.new.done" "$path.done"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ns_to_s() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
