#!/usr/bin/env bash
# A short fuzz run of both song fuzzers from the seed corpus: 45 seconds each,
# side by side, under AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on any crash, sanitizer report, time-out or out-of-memory input.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz-long.sh 45 2
