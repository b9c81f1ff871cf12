#!/usr/bin/env bash
# Builds the device library, device object, engine and control tests with
# ThreadSanitizer in their own folder (build-tsan) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=(devlib devobj engine control)
cmake -S . -B build-tsan -G Ninja -DORLIX_TSAN=ON -DORLIX_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target "${parts[@]/#/tests_}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp}
export QT_QPA_PLATFORM=offscreen
cd build-tsan
ctest --output-on-failure -j2 --timeout 600 -L "^($(IFS='|'; echo "${parts[*]}"))\$"
