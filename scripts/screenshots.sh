#!/usr/bin/env bash
# Renders every window of the programs to docs/screenshots/*.png at the default
# font. Needs a display: run it under xvfb-run (it starts one itself when none
# is set). Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${DISPLAY:-}" ]; then
  ./scripts/setup.sh
  if ! command -v xvfb-run >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends xvfb xauth
  fi
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi
cmake -S . -B build-shots -G Ninja -DORLIX_BENCHMARKS=OFF >/dev/null
cmake --build build-shots --target $(cmake --build build-shots --target help | sed -n 's/^\([A-Za-z0-9_]*_shots\):.*/\1/p')
out=$root/docs/screenshots
mkdir -p "$out"
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
status=0
for program in build-shots/shots/*_shots; do
  echo "== $(basename "$program")"
  "$program" "$out" || { echo "$(basename "$program") failed" >&2; status=1; }
done
echo "Screenshots in $out"
exit $status
