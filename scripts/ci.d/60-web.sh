#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The web player in a real browser: builds the library to WebAssembly and the
# page (scripts/web.sh --build-only), installs puppeteer-core (no browser
# download: it drives Debian's chromium), and runs web/test/browser_test.mjs
# against vmusplay's renders of the demo songs, the test songs, the display
# fixture and the benchmark song. Needs the packages of scripts/packages/web.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${VMUS_WEB_NATIVE_DIR:-build-web}
wasm=${VMUS_WASM_DIR:-build-wasm}
export VMUS_WEB_NATIVE_DIR=$native VMUS_WASM_DIR=$wasm
jobs=$(nproc)
(( jobs > 6 )) && jobs=6

scripts/web.sh --build-only
out=$(cmake --build "$native" -j"$jobs" --target vmusplay vmustool vmus_static 2>&1) || { echo "$out"; exit 1; }

if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm (NodeSource's has it).
  if [[ $(id -u) == 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
  else
    echo "60-web: npm is missing: sudo apt-get install npm" >&2
    exit 1
  fi
fi
(cd web/test && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-fund --no-audit --loglevel=error >/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/songs"
cp "$native"/songs/*.vmus tests/data/hostile/*.vmus "$work/songs/"
# A song one byte over the largest the players take.
head -c 65536 /dev/zero | tr '\0' '\1' >"$work/songs/too_large.vmus"
"$native/tools/vmustool" asm web/test/display_fixture.vmt -o "$work/fixture.vmus"
"$native/tools/vmustool" asm web/test/endless_fixture.vmt -o "$work/songs/endless_fixture.vmus"
"$native/tools/vmustool" asm web/test/endless_short_fixture.vmt -o "$work/songs/endless_short_fixture.vmus"
"$native/tools/vmustool" asm web/test/short_fixture.vmt -o "$work/songs/short_fixture.vmus"
"$native/tools/vmustool" asm web/test/loop_fixture.vmt -o "$work/songs/loop_fixture.vmus"
"$native/tools/vmustool" asm web/test/unlooped_fixture.vmt -o "$work/songs/unlooped_fixture.vmus"
"$native/tools/vmustool" asm web/test/silent_fixture.vmt -o "$work/songs/silent_fixture.vmus"
cp "$work/fixture.vmus" "$work/songs/display_fixture.vmus"
g++ -std=c++17 -O2 -Wall -Wextra -I. -Iinclude web/test/bench_native.cpp "$native/lib/libvmus.a" \
  -o "$work/bench_native"
native_speed=$("$work/bench_native" "$work/bench.vmus" 60)
cp "$work/bench.vmus" "$work/songs/bench_song.vmus"

node web/test/browser_test.mjs --site "$wasm/site" --vmusplay "$native/console/vmusplay" --songs "$work/songs" \
  --fixture "$work/fixture.vmus" --bench "$work/bench.vmus" --native-speed "$native_speed" \
  --artifacts "$wasm/test-artifacts"
