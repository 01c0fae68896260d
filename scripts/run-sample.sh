#!/usr/bin/env bash
# Builds kwibbler and make_sample in build/sample, writes the sample *.MSG
# area to build/sample/area and runs kwibbler over it with all three kinds of
# section (all words, two words, one word), then prints the report.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DKW_TESTS=OFF >/dev/null
cmake --build build/sample --target kwibbler make_sample -j "$jobs" >/dev/null

rm -rf build/sample/area
build/sample/tools/make_sample build/sample/area
build/sample/src/stats/kwibbler Mbuild/sample/area /T:021 /O:build/sample/KWIBBLER.OUT
echo "--- build/sample/KWIBBLER.OUT ---"
cat build/sample/KWIBBLER.OUT
