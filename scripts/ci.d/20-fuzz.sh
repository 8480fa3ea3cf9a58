#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short fuzz run of the song fuzzers (from the seed corpus), the chip
# renderer's differential fuzzer, the C API's fuzzer and the MIDI file fuzzer: 40 seconds each, side by side, under
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on any crash, sanitizer report, time-out or out-of-memory input.
set -uo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz-long.sh 40 5
