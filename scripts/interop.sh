#!/usr/bin/env bash
# Interoperability and distribution checks on Debian 12:
#  - the FidoNet peers: the tosser from the machine's own Debian packages
#    (installed by .ci/run, or here when run as root), and the i386 build of a
#    JAM news server downloaded with its C library into a private directory
#    below the build directory and run from there; the host's package
#    database, architectures and libraries are left as they were;
#  - builds the whole project in Release with warnings as errors into
#    build/interop;
#  - read side: packets tossed into JAM and *.MSG areas, kwibbler's reports
#    against the test model, bases unchanged (tests/interop/run.py);
#  - write side: library-written JAM areas served over NNTP, library-written
#    *.MSG messages exported by the tosser;
#  - posting: kwibbler-post's messages exported by the tosser and served over
#    NNTP, and posts stored while the tosser tosses into the same JAM area;
#  - distribution: cmake --install into a scratch prefix, an example program
#    built against the installed CMake package, and the Debian packages
#    unpacked into a scratch root (never installed on the host), run and
#    checked there, and with lintian where it is at hand.
# One line per stage; a stage's output goes to build/logs, and a failing
# stage's log is shown in full. Ends non-zero when any check fails.
# Environment overrides:
#   KW_INTEROP_BUILD  build directory (default build/interop)
#   KW_FIXTURES       real JAM bases (default ../shared/fixtures/jam, else
#                     tests/fixtures/jam)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
# shellcheck source=scripts/stage.sh
source scripts/stage.sh
build=${KW_INTEROP_BUILD:-$src/build/interop}
work=$build/work
jobs=${KW_JOBS:-$(nproc 2>/dev/null || echo 2)}
failed=0

# --- peers and tools ---------------------------------------------------------
install_missing crashmail iproute2 python3 dpkg-dev util-linux file

# The amd64 build of the news server serves only every other message of a
# JAM area (it steps through the index in 16-byte records); the i386 build
# reads it right. Its packages are fetched with apt's own state and cache
# below the build directory (the host's lists, status and locks are not
# used) and unpacked; a wrapper starts it with its own dynamic loader.
jamnntpd_root=$build/jamnntpd-i386
jamnntpd=$jamnntpd_root/jamnntpd
fetch_jamnntpd() {
  local apt=$build/jamnntpd-apt
  local opts=(-o APT::Architecture=i386 -o APT::Architectures::=i386
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o Dir::State::status=/dev/null -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)")
  rm -rf "$apt" "$jamnntpd_root" || return 1
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" || return 1
  apt-get "${opts[@]}" update || return 1
  (cd "$apt/debs" && apt-get "${opts[@]}" download jamnntpd:i386 libc6:i386 libgcc-s1:i386) ||
    return 1
  local deb
  for deb in "$apt"/debs/*.deb; do
    dpkg-deb -x "$deb" "$jamnntpd_root" || return 1
  done
  cat >"$jamnntpd" <<'EOF' || return 1
#!/bin/sh
# The i386 jamnntpd with the C library unpacked beside it.
root=$(dirname "$0")
exec "$root/lib/ld-linux.so.2" --library-path "$root/lib/i386-linux-gnu" \
  "$root/usr/sbin/jamnntpd" "$@"
EOF
  chmod +x "$jamnntpd" && "$jamnntpd" -h | grep -q "Usage: jamnntpd"
}
if [ ! -x "$jamnntpd" ]; then
  stage interop-jamnntpd "i386 jamnntpd unpacked into ${jamnntpd_root#"$src"/}" fetch_jamnntpd
fi

# --- build ---------------------------------------------------------------------
build_release() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKW_WERROR=ON &&
    cmake --build "$build" -j "$jobs"
}
stage interop-build "build (Release, warnings as errors)" build_release
kwibbler=$build/src/stats/kwibbler
tool=$build/tools/interop_tool

fixtures=${KW_FIXTURES:-$src/../shared/fixtures/jam}
[ -d "$fixtures" ] || fixtures=$src/tests/fixtures/jam

# --- read and write side -------------------------------------------------------
stage interop-checks "interop: bases tossed by crashmail, served by jamnntpd" \
  python3 tests/interop/run.py --work "$work" --kwibbler "$kwibbler" \
  --writer "$tool" --jamnntpd "$jamnntpd" --fixtures "$fixtures" \
  --post "$build/src/post/kwibbler-post" || failed=1

# --- distribution --------------------------------------------------------------
dist_log=$KW_LOG_DIR/interop-distribution.log
: >"$dist_log"
check() {  # check <description> <command...>
  local what=$1
  shift
  echo "== $what" >>"$dist_log"
  if "$@" >>"$dist_log" 2>&1; then
    printf '%-64s ok\n' "$what"
  else
    printf '%-64s FAILED (log %s)\n' "$what" "$dist_log"
    failed=1
  fi
}

prefix=$work/prefix
rm -rf "$prefix"
check "cmake --install into a scratch prefix" cmake --install "$build" --prefix "$prefix"
check "installed program" test -x "$prefix/bin/kwibbler"
check "installed man page" test -s "$prefix/share/man/man1/kwibbler.1.gz"
check "installed kwibbler-post and its man page" \
  test -x "$prefix/bin/kwibbler-post" -a -s "$prefix/share/man/man1/kwibbler-post.1.gz"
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
  cmake -S examples/walk_subjects -B "$dir" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" "$@" &&
    cmake --build "$dir" &&
    [ "$("$dir/walk_subjects" "J$work/bases/ra")" = "$expected_subjects" ]
}
check "example built against the installed package walks a base" \
  example "$work/example" -DCMAKE_PREFIX_PATH="$prefix"

# The packages are unpacked into a scratch root and checked there; the
# host's package database is never touched.
debroot=$work/debroot
make_debs() {
  rm -rf "$work/deb" "$debroot" &&
    (cd "$build" && cpack -G DEB -B "$work/deb") &&
    program_deb=$(ls "$work"/deb/kwibbler_*.deb) &&
    dev_deb=$(ls "$work"/deb/libkwibbler-dev_*.deb) &&
    dpkg-deb -x "$program_deb" "$debroot" &&
    dpkg-deb -x "$dev_deb" "$debroot"
}
program_deb=
dev_deb=
check "Debian packages built and unpacked into a scratch root" make_debs
fields() {  # the maintainer is a real address, the files stay below /usr
  local deb
  for deb in "$program_deb" "$dev_deb"; do
    dpkg-deb -f "$deb" Maintainer | grep -q '<[^@<>]*@[^@<>]*\.[^@<>]*>' || return 1
    if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/\|^\./$'; then return 1; fi
  done
}
check "packages name a maintainer and install below /usr only" fields
no_args() {
  local rc=0
  "$debroot/usr/bin/kwibbler" </dev/null >/dev/null 2>&1 || rc=$?
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ "$rc" = 3 ] && [ "$("$debroot/usr/bin/kwibbler" --version)" = "Kwibblerworks/LNX v$version" ]
}
check "packaged kwibbler: no arguments exit 3, --version" no_args
check "packaged man page compressed" \
  sh -c 'gzip -t "$1" && zcat "$1" | grep -q "^\.TH KWIBBLER 1"' sh \
  "$debroot/usr/share/man/man1/kwibbler.1.gz"
check "example built against the packaged library walks a base" \
  example "$work/example-deb" -DCMAKE_PREFIX_PATH="$debroot/usr"
if command -v lintian >/dev/null; then
  # The remaining tags are of level I (information); docs/interop.md says why
  # each one stays.
  check "lintian: no error or warning" lintian --fail-on error,warning "$program_deb" "$dev_deb"
elif [ "${CI:-}" = true ]; then
  # .ci/run installs lintian: missing there, the package check would pass
  # without having run.
  check "lintian is installed" false
fi

if [ $failed != 0 ]; then
  echo "interop: FAILED"
  exit 1
fi
echo "interop: all checks passed"
