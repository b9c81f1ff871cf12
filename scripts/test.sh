#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-test -G Ninja -DORLIX_SANITIZE=ON -DORLIX_BENCHMARKS=OFF -DORLIX_WERROR=ON >/dev/null
cmake --build build-test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd build-test
ctest --output-on-failure -j2 --timeout 300 -LE '^tests$'
# The soak and kill runs of the whole engine (label "tests") go alone: they
# hold a hundred loopback ports and measure the engine's own resources.
ctest --output-on-failure --timeout 600 -L '^tests$'
