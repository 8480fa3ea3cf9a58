#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the native build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each further
# stage in scripts/ci.d (Windows builds under Wine, fuzzing, terminal runs).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
jobs=$(nproc)
passed=0
failed=0
stage() {  # stage NAME COMMAND...: runs one stage and counts it
  local name=$1; shift
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "=== $name FAILED"; fi
}
native() {
  cmake -S . -B build -DVMUS_WERROR=ON >/dev/null &&
    cmake --build build -j"$jobs" &&
    ctest --test-dir build --output-on-failure -j"$jobs"
}
sanitized() {
  cmake -S . -B build-asan -DVMUS_WERROR=ON -DVMUS_SANITIZE=ON -DVMUS_BUILD_BENCHMARKS=OFF >/dev/null &&
    cmake --build build-asan -j"$jobs" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j"$jobs"
}
stage "native build and tests" native
stage "sanitizer build and tests" sanitized
for s in scripts/ci.d/*.sh; do
  [[ -e "$s" ]] || continue
  stage "$(basename "$s" .sh)" bash "$s"
done
echo "stages: $passed passed, $failed failed"
[[ $failed == 0 ]]
