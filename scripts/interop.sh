#!/usr/bin/env bash
# Interoperability and distribution checks, run as root on Debian 12:
#  - installs the real FidoNet peers it needs (a tosser, and the i386 build of
#    a JAM news server unpacked below the build directory), idempotently;
#  - builds kwibbler and tools/interop_tool into build/interop;
#  - read side: packets tossed into JAM and *.MSG areas, kwibbler's reports
#    against the test model, bases unchanged (tests/interop/run.py);
#  - write side: library-written JAM areas served over NNTP, library-written
#    *.MSG messages exported by the tosser;
#  - distribution: cmake --install, an example program built against the
#    installed CMake package, and the Debian packages installed with dpkg.
# Ends non-zero when any check fails. Environment overrides:
#   KW_INTEROP_BUILD  build directory (default build/interop)
#   KW_FIXTURES       real JAM bases (default ../shared/fixtures/jam, else
#                     tests/fixtures/jam)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=${KW_INTEROP_BUILD:-$src/build/interop}
work=$build/work
jobs=$(nproc 2>/dev/null || echo 2)
export DEBIAN_FRONTEND=noninteractive
failed=0

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# --- peers and tools ---------------------------------------------------------
packages=(crashmail iproute2 python3 dpkg-dev util-linux)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  updated=1
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The amd64 build of the news server serves only every other message of a
# JAM area (it steps through the index in 16-byte records); the i386 build
# reads it right. It is unpacked, not installed, so no service is set up.
jamnntpd=$build/jamnntpd-i386/usr/sbin/jamnntpd
if [ ! -x "$jamnntpd" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    updated=0
  fi
  if ! installed libc6:i386; then
    [ $updated = 1 ] || apt-get update -qq
    updated=1
    apt-get install -y -qq --no-install-recommends libc6:i386
  fi
  rm -rf "$build/jamnntpd-deb" "$build/jamnntpd-i386"
  mkdir -p "$build/jamnntpd-deb"
  if ! (cd "$build/jamnntpd-deb" && apt-get download -q jamnntpd:i386 2>/dev/null); then
    [ $updated = 1 ] || apt-get update -qq
    (cd "$build/jamnntpd-deb" && apt-get download -q jamnntpd:i386)
  fi
  dpkg-deb -x "$build"/jamnntpd-deb/jamnntpd_*_i386.deb "$build/jamnntpd-i386"
fi

# --- build ---------------------------------------------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKW_WERROR=ON -DKW_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kwibbler interop_tool
kwibbler=$build/src/stats/kwibbler
tool=$build/tools/interop_tool

fixtures=${KW_FIXTURES:-$src/../shared/fixtures/jam}
[ -d "$fixtures" ] || fixtures=$src/tests/fixtures/jam

# --- read and write side -------------------------------------------------------
python3 tests/interop/run.py --work "$work" --kwibbler "$kwibbler" \
  --writer "$tool" --jamnntpd "$jamnntpd" --fixtures "$fixtures" || failed=1

# --- distribution --------------------------------------------------------------
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "  ok   $what"
  else
    echo "  FAIL $what"
    failed=1
  fi
}

echo "== distribution"
cmake --build "$build" -j "$jobs" >/dev/null
prefix=$work/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check "installed program" test -x "$prefix/bin/kwibbler"
check "installed man page" test -s "$prefix/share/man/man1/kwibbler.1"
check "installed headers" test -f "$prefix/include/kwibbler/opener/opener.h"
check "installed CMake package" test -f "$prefix/lib/cmake/kwibbler/kwibblerConfig.cmake"

mkdir -p "$work/bases"
cp "$fixtures"/ra.* "$work/bases/"
chmod u+w "$work"/bases/*
expected_subjects=$'1: TEST\n2: tEST2\n3: Private'

example() {  # example <build dir> <cmake options...>
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -S examples/walk_subjects -B "$dir" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" "$@" >/dev/null &&
    cmake --build "$dir" >/dev/null &&
    [ "$("$dir/walk_subjects" "J$work/bases/ra")" = "$expected_subjects" ]
}
check "example built against the installed package walks a base" \
  example "$work/example" -DCMAKE_PREFIX_PATH="$prefix"

rm -rf "$work/deb"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null 2>&1)
program_deb=$(ls "$work"/deb/kwibbler_*.deb)
dev_deb=$(ls "$work"/deb/libkwibbler-dev_*.deb)
cleanup_debs() { dpkg -r libkwibbler-dev kwibbler >/dev/null 2>&1 || true; }
trap cleanup_debs EXIT
install_debs() { dpkg -i "$program_deb" "$dev_deb" >/dev/null; }
check "Debian packages install" install_debs
no_args() {
  local rc=0
  /usr/bin/kwibbler </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" = 3 ]
}
check "installed kwibbler without arguments exits 3" no_args
check "man page installed by the package" test -s /usr/share/man/man1/kwibbler.1
check "example built against the packaged library walks a base" \
  example "$work/example-deb"
cleanup_debs
trap - EXIT
check "Debian packages remove cleanly" sh -c '! dpkg-query -W -f="\${Status}" kwibbler 2>/dev/null | grep -q "install ok installed"'

if [ $failed != 0 ]; then
  echo "interop: FAILED"
  exit 1
fi
echo "interop: all checks passed"
