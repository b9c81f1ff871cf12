#!/usr/bin/env bash
# Builds the benchmarks (optimised, without sanitizers, in build-bench) and
# runs them one after another. Every *_bench.cpp of the tree is one program.
#
#   scripts/bench.sh            all benchmarks
#   scripts/bench.sh ingest     those whose name contains "ingest"
#
# Figures depend on the machine's load: look at `uptime` (printed first) and
# run on a quiet machine when comparing.
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-}
./scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLIX_SANITIZE=OFF \
  -DORLIX_BENCHMARKS=ON >/dev/null

mapfile -t benches < <(find devlib devobj engine control gui service config sim -name '*_bench.cpp' \
  -printf '%f\n' | sed 's/\.cpp$//' | grep -- "$filter" | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmark matches '$filter'" >&2
  exit 1
fi
cmake --build build-bench --target "${benches[@]}"

export QT_QPA_PLATFORM=offscreen
uptime
failed=()
for b in "${benches[@]}"; do
  echo "== $b"
  "build-bench/bench/$b" || failed+=("$b")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
