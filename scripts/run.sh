#!/usr/bin/env bash
# Sets up, builds and starts the demo: a simulated KB2 device and the engine
# Orlix_srv with one channel that downloads from it into a data file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/setup.sh
cmake -S . -B build -G Ninja -DORLIX_TESTS=OFF >/dev/null
cmake --build build --target Orlix_srv devsim

run=$root/demo/run
ini=$run/Orlix.ini
log=$run/Orlix_srv.log
# Every start begins afresh from the demo configuration.
rm -rf "$run/data" "$run/src"
mkdir -p "$run/data" "$run/src"
escaped=$(printf '%s' "$run" | sed 's/[\\&|]/\\&/g')
sed "s|@RUN_DIR@|$escaped|g" demo/Orlix.ini.in >"$ini"
rm -f "$log"

sim_pid="" srv_pid="" tail_pid=""
stop() {
  trap - INT TERM EXIT
  set +e
  echo
  if [ -n "$srv_pid" ] && kill -0 "$srv_pid" 2>/dev/null; then
    echo "Stopping Orlix_srv (it writes its configuration back first)..."
    kill -TERM "$srv_pid"
    wait "$srv_pid"
  fi
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  if [ -n "$tail_pid" ]; then
    kill "$tail_pid" 2>/dev/null
    wait "$tail_pid" 2>/dev/null
  fi
  echo "Stopped. Data files: $run/data/   Log: $log   Configuration: $ini"
  exit 0
}
trap stop INT TERM EXIT

# In its own session, so that Ctrl+C reaches it only through stop(), after
# the engine has finished with it.
setsid ./build/bin/devsim kb2 --listen 127.0.0.1:9100 --mode raw --demo >"$run/devsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
  grep -q "listening on" "$run/devsim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "listening on" "$run/devsim.out" 2>/dev/null; then
  cat "$run/devsim.out" >&2 || true
  echo "The device simulator could not start (is 127.0.0.1:9100 in use?)." >&2
  sim_pid=""
  exit 1
fi

./build/bin/Orlix_srv --ini "$ini" --log "$log" --listen 127.0.0.1 &
srv_pid=$!

cat <<TEXT

Demo running:
  device   a simulated KB2 on 127.0.0.1:9100 sending a call record every second
  engine   Orlix_srv with $ini: channel "Demo" downloads from the device at
           the start of every minute (control port 1234 for Orlix_client)
  data     $run/data/Demo_<date>.txt - appears within a minute
  log      $log - followed below
Stop with Ctrl+C.

TEXT

for _ in $(seq 50); do [ -e "$log" ] && break; sleep 0.1; done
tail -n +1 -F "$log" 2>/dev/null &
tail_pid=$!

announced=""
while kill -0 "$srv_pid" 2>/dev/null; do
  if [ -z "$announced" ]; then
    for f in "$run"/data/Demo_*.txt; do
      if [ -s "$f" ]; then
        echo ">>> Data arrived: $f ($(wc -c <"$f") bytes so far; try: tail -f \"$f\")"
        announced=1
      fi
    done
  fi
  sleep 1
done
srv_pid=""
echo "Orlix_srv ended on its own; see $log" >&2
stop
