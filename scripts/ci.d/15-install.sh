#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed library as other people's programs see it: `cmake --install`
# into a temporary prefix, the only exported symbols, a C program built against
# the installed tree through pkg-config (shared and fully static) and through
# find_package(vmus) (shared and static), each rendering exactly the WAV that
# vmusplay renders; the README's example is that program; the manual pages
# format without warnings; the Debian packages hold every installed file.
# Usage: scripts/ci.d/15-install.sh [BUILD_DIR]   (default build, the native build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/vmusplay bin/vmustool include/vmus/vmus.h lib/libvmus.so.1 lib/libvmus.so lib/libvmus.a \
  lib/pkgconfig/vmus.pc lib/cmake/vmus/vmusConfig.cmake lib/cmake/vmus/vmusConfigVersion.cmake \
  share/man/man1/vmusplay.1 share/man/man1/vmustool.1 share/man/man5/vmus.5; do
  [[ -e "$prefix/$f" ]] || fail "not installed: $f"
done
[[ $(readelf -d "$prefix/lib/libvmus.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == libvmus.so.1 ]] ||
  fail "the shared library's soname is not libvmus.so.1"
others=$(nm -D --defined-only "$prefix/lib/libvmus.so.1" | awk '{print $NF}' | grep -v '^vmus_' || true)
[[ -z "$others" ]] || fail "exported besides vmus_*: $others"
echo "install: $(nm -D --defined-only "$prefix/lib/libvmus.so.1" | wc -l) symbols exported, all vmus_*"

for page in "$prefix"/share/man/man*/*; do
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
done

# The README's example is examples/vmus2wav.c, line for line.
sed -n '/^```c$/,/^```$/p' README.md | sed '1d;$d' >"$tmp/readme.c"
cmp -s "$tmp/readme.c" examples/vmus2wav.c || fail "the README's C example differs from examples/vmus2wav.c"

song=$build/songs/march.vmus
"$build/console/vmusplay" -q "$song" "$tmp/want.wav" >/dev/null
check() {  # check NAME PROGRAM: PROGRAM renders the song to exactly vmusplay's WAV
  "$2" "$song" "$tmp/$1.wav" >/dev/null || fail "$1 failed"
  cmp -s "$tmp/want.wav" "$tmp/$1.wav" || fail "$1 rendered other bytes than vmusplay"
  echo "install: $1 renders vmusplay's bytes"
}
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cflags="-std=c99 -Wall -Wextra -Werror -pedantic"
# shellcheck disable=SC2046,SC2086
gcc $cflags examples/vmus2wav.c $(pkg-config --cflags --libs vmus) -o "$tmp/pc_shared"
LD_LIBRARY_PATH=$prefix/lib ldd "$tmp/pc_shared" | grep -q "libvmus.so.1 => $prefix/lib/" ||
  fail "pc_shared does not use the installed libvmus.so.1"
LD_LIBRARY_PATH=$prefix/lib check pc_shared "$tmp/pc_shared"
# shellcheck disable=SC2046,SC2086
gcc $cflags -static examples/vmus2wav.c $(pkg-config --cflags vmus) $(pkg-config --static --libs vmus) -o "$tmp/pc_static"
check pc_static "$tmp/pc_static"

# The CMake package accepts a request for any version of its major version up
# to its own. A later release of the same major version is asked too: the
# installed version file as it would be for VERSION.
compatible() {  # compatible VERSION REQUEST: what the version file of VERSION answers to find_package(vmus REQUEST)
  sed "s/\"${version//./\\.}\"/\"$1\"/g" "$prefix/lib/cmake/vmus/vmusConfigVersion.cmake" >"$tmp/version.cmake"
  cat >"$tmp/ask.cmake" <<EOF
set(PACKAGE_FIND_VERSION $2)
set(PACKAGE_FIND_VERSION_MAJOR ${2%%.*})
set(PACKAGE_FIND_VERSION_MINOR ${2#*.})
set(PACKAGE_FIND_VERSION_PATCH 0)
set(PACKAGE_FIND_VERSION_COUNT 2)
set(CMAKE_SIZEOF_VOID_P $(($(getconf LONG_BIT) / 8)))
include("$tmp/version.cmake")
message("\${PACKAGE_VERSION_COMPATIBLE}")
EOF
  cmake -P "$tmp/ask.cmake" 2>&1
}
version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$prefix/lib/cmake/vmus/vmusConfigVersion.cmake")
major=${version%%.*}
for ask in "$version $major.0 TRUE" "$version $((major - 1)).9 FALSE" "$version $((major + 1)).0 FALSE" \
  "$version $major.99 FALSE" "$major.5.0 $major.0 TRUE" "$major.5.0 $major.5 TRUE" "$major.5.0 $major.6 FALSE"; do
  read -r have want answer <<<"$ask"
  got=$(compatible "$have" "$want")
  [[ $got == "$answer" ]] || fail "the version file of $have answers $got to find_package(vmus $want), not $answer"
done
echo "install: the CMake package of $version accepts $major.0 and refuses $((major - 1)).9, $((major + 1)).0 and $major.99; one of $major.5.0 accepts $major.0"

cmake -S tests/install -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DVMUS_EXAMPLE_SOURCE="$PWD/examples/vmus2wav.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
check cmake_shared "$tmp/consumer/vmus2wav_shared"
! ldd "$tmp/consumer/vmus2wav_static" | grep -q libvmus || fail "vmus2wav_static needs libvmus.so"
check cmake_static "$tmp/consumer/vmus2wav_static"

mapfile -t debs < <(scripts/package.sh "$build-deb")
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | sed 's/ -> .*//' | awk '{print $6}' | sed 's|^\./||'
  dpkg-deb -x "$deb" "$tmp/root"
done >"$tmp/deb.txt"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/vmusplay usr/bin/vmustool usr/include/vmus/vmus.h "usr/lib/$multiarch/libvmus.so.1" \
  "usr/lib/$multiarch/libvmus.a" "usr/lib/$multiarch/pkgconfig/vmus.pc" "usr/lib/$multiarch/cmake/vmus/vmusConfig.cmake" \
  usr/share/man/man1/vmusplay.1.gz usr/share/man/man1/vmustool.1.gz usr/share/man/man5/vmus.5.gz; do
  grep -qx "$f" "$tmp/deb.txt" || fail "not in the Debian packages: $f"
done
[[ $(PKG_CONFIG_PATH=$tmp/root/usr/lib/$multiarch/pkgconfig pkg-config --variable=libdir vmus) -ef "$tmp/root/usr/lib/$multiarch" ]] ||
  fail "the packaged vmus.pc does not find its library directory"
# The packages' copyright files come with the packages only, not with cmake --install.
[[ -z $(find "$prefix/share/doc" -name copyright 2>/dev/null) ]] || fail "cmake --install installed copyright files"
echo "install: the packages ${debs[*]##*/} hold $(grep -vc '/$' "$tmp/deb.txt") files"
