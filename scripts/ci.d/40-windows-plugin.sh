#!/usr/bin/env bash
# in_veltor.dll: MinGW-w64 cross build, import and export checks, Wine host test.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/windows-plugin.sh build-plugin-win32
