#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds static PortAudio libraries for 32-bit and 64-bit Windows with
# MinGW-w64, from Debian's own source package (portaudio19).
#
#   scripts/portaudio-mingw.sh [BUILD_DIR]      (default: build-win)
#
# The source is fetched once with `apt-get source` into BUILD_DIR/src (a
# deb-src entry is added to apt's sources when none is there) and reused on
# later runs. Each architecture ends up as
#   BUILD_DIR/portaudio-ARCH/lib/libportaudio.a
#   BUILD_DIR/portaudio-ARCH/include/portaudio.h
# with ARCH i686 and x86_64.
#
# Host APIs: MME (the default device) and WASAPI. DirectSound and ASIO need
# SDKs that are not here; WDM kernel streaming is left out (MME covers our
# output). WASAPI is built with a small patch: the source includes the
# WASAPI headers only for MSVC and PortAudio's CMake build switches WASAPI off
# for MinGW; mingw-w64 has all the headers it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
cache=$build/src
jobs=${VMUS_JOBS:-8}

log() { echo "portaudio-mingw: $*" >&2; }

# Adds "deb-src" beside "deb" in apt's sources when no source entry exists.
ensure_deb_src() {
  local d822=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list
  if grep -Eqs '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' "$list" /etc/apt/sources.list.d/*.list \
      /etc/apt/sources.list.d/*.sources; then
    return 0
  fi
  [[ $(id -u) == 0 ]] || { log "no deb-src entry in apt's sources; run as root to add one"; return 1; }
  if [[ -f $d822 ]] && grep -q '^Types: deb$' "$d822"; then
    log "adding deb-src to $d822"
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$d822"
  elif [[ -f $list ]] && grep -Eq '^[[:space:]]*deb[[:space:]]' "$list"; then
    log "adding deb-src lines to $list"
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" > "$list.deb-src"
    cat "$list.deb-src" >> "$list"
    rm -f "$list.deb-src"
  else
    log "cannot find apt sources to add a deb-src entry to"
    return 1
  fi
  apt-get update -qq
}

fetch_source() {
  local src
  src=$(find "$cache" -maxdepth 1 -type d -name 'portaudio19-*' 2>/dev/null | sort | tail -n 1)
  if [[ -n "$src" && -f "$src/.vmus-complete" ]]; then
    echo "$src"
    return 0
  fi
  command -v dpkg-source >/dev/null || { log "dpkg-source is missing (package dpkg-dev)"; return 1; }
  ensure_deb_src
  local tmp=$cache/.fetch
  rm -rf "$tmp"
  mkdir -p "$tmp"
  log "fetching Debian's portaudio19 source into $cache"
  if ! (cd "$tmp" && apt-get source -qq portaudio19 >/dev/null 2>"$tmp.log"); then
    # A fresh deb-src entry needs an index first.
    apt-get update -qq
    (cd "$tmp" && apt-get source -qq portaudio19 >/dev/null 2>"$tmp.log") ||
      { cat "$tmp.log" >&2; log "apt-get source portaudio19 failed"; return 1; }
  fi
  src=$(find "$tmp" -maxdepth 1 -type d -name 'portaudio19-*' | head -n 1)
  [[ -n "$src" ]] || { log "apt-get source left no portaudio19 directory"; return 1; }
  patch -s -p1 -d "$src" < <(wasapi_patch)
  touch "$src/.vmus-complete"
  local name
  name=$(basename "$src")
  rm -rf "${cache:?}/$name"
  mv "$src" "$cache/$name"
  mv "$tmp"/*.dsc "$tmp"/*.tar.* "$cache/" 2>/dev/null || true
  rm -rf "$tmp" "$tmp.log"
  echo "$cache/$name"
}

wasapi_patch() {
  cat <<'EOF'
--- a/CMakeLists.txt
+++ b/CMakeLists.txt
@@ -200,7 +200,7 @@
     SET(PA_LIBRARY_DEPENDENCIES ${PA_LIBRARY_DEPENDENCIES} ole32 uuid)
   ENDIF()
 
-  IF(MSVS)
+  IF(MSVS OR MINGW)
     OPTION(PA_USE_WASAPI "Enable support for WASAPI" ON)
   ELSE()
     # I was unable to get WASAPI to compile outside of Visual Studio. If
@@ -213,9 +213,6 @@
     SET(PA_PUBLIC_INCLUDES ${PA_PUBLIC_INCLUDES} include/pa_win_wasapi.h)
     SET(PA_SOURCES ${PA_SOURCES} ${PA_WASAPI_SOURCES})
     SET(PA_LIBRARY_DEPENDENCIES ${PA_LIBRARY_DEPENDENCIES} ole32 uuid)
-    IF(NOT MSVC)
-      SET(PA_PRIVATE_INCLUDE_PATHS ${PA_PRIVATE_INCLUDE_PATHS} src/hostapi/wasapi/mingw-include)
-    ENDIF()
   ELSE()
     SET(DEF_EXCLUDE_WASAPI_SYMBOLS ";")
   ENDIF()
--- a/src/hostapi/wasapi/pa_win_wasapi.c
+++ b/src/hostapi/wasapi/pa_win_wasapi.c
@@ -65,6 +65,16 @@
 	#include <functiondiscoverykeys.h>
     #include <devicetopology.h>	// Used to get IKsJackDescription interface
 	#undef INITGUID
+#elif defined(__MINGW64_VERSION_MAJOR)
+	#include <avrt.h>
+	#define COBJMACROS
+	#include <audioclient.h>
+	#include <endpointvolume.h>
+	#define INITGUID
+	#include <mmdeviceapi.h>
+	#include <functiondiscoverykeys_devpkey.h>
+	#include <devicetopology.h>
+	#undef INITGUID
 #endif
 #ifndef __MWERKS__
 	#include <malloc.h>
EOF
}

src=$(fetch_source)
for arch in i686 x86_64; do
  out=$build/portaudio-$arch
  toolchain=$root/cmake/mingw-$arch.cmake
  [[ -f $toolchain ]] || { log "missing $toolchain"; exit 1; }
  cflags="-O2"
  [[ $arch == i686 ]] && cflags="$cflags -msse2 -mfpmath=sse"
  cmake -S "$src" -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$cflags" -DPA_USE_WMME=ON -DPA_USE_WASAPI=ON -DPA_USE_DS=OFF -DPA_USE_ASIO=OFF \
    -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF -DPA_BUILD_TESTS=OFF -DPA_BUILD_EXAMPLES=OFF \
    >"$out.configure.log" 2>&1 || { cat "$out.configure.log" >&2; log "configure failed for $arch"; exit 1; }
  cmake --build "$out/build" -j"$jobs" --target portaudio_static >"$out.build.log" 2>&1 ||
    { tail -n 40 "$out.build.log" >&2; log "build failed for $arch"; exit 1; }
  grep -q '#define PA_USE_WMME 1' "$out/build/options_cmake.h" || { log "MME is not enabled for $arch"; exit 1; }
  mkdir -p "$out/lib" "$out/include"
  cp "$out/build/libportaudio_static.a" "$out/lib/libportaudio.a"
  cp "$src/include/portaudio.h" "$out/include/"
  apis="MME"
  grep -q '#define PA_USE_WASAPI 1' "$out/build/options_cmake.h" && apis="$apis WASAPI"
  log "$arch: $out/lib/libportaudio.a ($apis)"
done
