#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the web player and serves it on 127.0.0.1:
#   scripts/web.sh [--port N]      build, then serve (prints the address; Ctrl-C stops)
#   scripts/web.sh --build-only    build only
# The native build (build-web, or $VMUS_WEB_NATIVE_DIR) assembles the demo
# songs; emscripten builds the library into build-wasm (or $VMUS_WASM_DIR);
# the page is put together in build-wasm/site.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${VMUS_WEB_NATIVE_DIR:-build-web}
wasm=${VMUS_WASM_DIR:-build-wasm}
serve=1
port=8000
while (( $# )); do
  case $1 in
    --build-only) serve=0 ;;
    --port) port=${2:?--port needs a number}; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown argument '$1' (see --help)" >&2; exit 1 ;;
  esac
  shift
done

# Only the packages this needs: the core build and the web list.
missing=()
for pkg in $(cat scripts/packages/core.txt scripts/packages/web.txt | sed 's/#.*//'); do
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true) == installed ]] || missing+=("$pkg")
done
if (( ${#missing[@]} )); then
  if [[ $(id -u) != 0 ]]; then
    echo "web.sh: missing packages; install them as root with:" >&2
    echo "  sudo sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}'" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
(( jobs > 6 )) && jobs=6
# emscripten's optimizer needs Debian's node modules with any node.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# quiet CMD...: runs CMD, showing its output only when it fails.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
}
echo "web.sh: demo songs (native build in $native)" >&2
quiet cmake -S . -B "$native" -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_PLUGIN=OFF
quiet cmake --build "$native" -j"$jobs" --target vmus_songs

echo "web.sh: WebAssembly build in $wasm" >&2
[[ -f $wasm/CMakeCache.txt ]] || quiet emcmake cmake -S web -B "$wasm"
quiet cmake --build "$wasm" -j"$jobs"

site=$wasm/site
rm -rf "$site"
mkdir -p "$site/songs"
cp web/index.html web/style.css web/player.js web/vmus.js web/display.js web/output.js web/vmus_worklet.js "$site/"
cp "$wasm/vmus_core.js" "$wasm/vmus_core.wasm" "$site/"
names=()
for s in "$native"/songs/*.vmus; do
  cp "$s" "$site/songs/"
  names+=("\"$(basename "$s")\"")
done
(IFS=,; echo "[${names[*]}]") >"$site/songs/index.json"
echo "web.sh: page in $site ($(stat -c %s "$site/vmus_core.wasm") bytes of wasm, $(cat "$site"/*.js | wc -c) of JavaScript)" >&2

(( serve )) || exit 0
exec node web/serve.mjs "$site" --port "$port"
