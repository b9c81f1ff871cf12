#!/usr/bin/env bash
# Sets up, builds, and starts the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DORLIX_TESTS=OFF >/dev/null
cmake --build build
echo
echo "The engine is not built yet; this starts the KB2 device simulator instead."
echo "It listens on 127.0.0.1:9100 and streams test call records to whoever connects"
echo "(try: nc 127.0.0.1 9100). Stop it with Ctrl+C."
exec ./build/bin/devsim kb2 --listen 127.0.0.1:9100 --mode raw --demo
