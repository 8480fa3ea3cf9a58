#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# in_veltor.dll: MinGW-w64 cross build, import and export checks, Wine host test.
#
#   scripts/ci.d/40-windows-plugin.sh [OUTDIR]      (default: build-plugin-win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/windows-plugin.sh "${1:-build-plugin-win32}"
