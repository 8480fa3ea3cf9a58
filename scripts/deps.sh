#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and tests need, listed one per line in
# scripts/packages/*.txt (a name ending in :i386 needs the i386 architecture).
# As root it installs what is missing; otherwise it prints the command to run.
# Usage: scripts/deps.sh [LIST...]   the lists named (core console ...: the names
# of scripts/packages/*.txt without .txt), or every list when none is named
set -euo pipefail
cd "$(dirname "$0")/.."

lists=()
if (( $# == 0 )); then
  lists=(scripts/packages/*.txt)
else
  for name in "$@"; do
    if [[ $name == -h || $name == --help ]]; then
      sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
    fi
    list=scripts/packages/$name.txt
    if [[ ! -f $list ]]; then
      names=$(for f in scripts/packages/*.txt; do f=${f##*/}; printf '%s ' "${f%.txt}"; done)
      echo "deps.sh: no package list '$name'; the lists are: ${names% }" >&2
      exit 2
    fi
    lists+=("$list")
  done
fi

want=()
for list in "${lists[@]}"; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    want+=("$pkg")
  done < "$list"
done

missing=()
need_i386=0
for pkg in "${want[@]}"; do
  [[ "$pkg" == *:i386 ]] && need_i386=1
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$pkg")
done
if [[ $need_i386 == 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  arch_cmd="dpkg --add-architecture i386 && "
else
  arch_cmd=""
fi
[[ ${#missing[@]} == 0 ]] && exit 0

if [[ $(id -u) != 0 ]]; then
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  sudo sh -c '${arch_cmd}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}'" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
[[ -n "$arch_cmd" ]] && dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
