#!/usr/bin/env bash
# Sets up, builds every program and starts the demo: a simulated KB2 device
# and one channel that downloads from it into a data file. With a display the
# channel lives in the Orlix window (window and engine in one program);
# without one, in the engine Orlix_srv, followed in the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/setup.sh
cmake -S . -B build -G Ninja -DORLIX_TESTS=OFF >/dev/null
cmake --build build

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
    echo "Stopping the engine (it writes its configuration back first)..."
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

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The window keeps its configuration in the user's folder; the demo gives
  # it one of its own under demo/run.
  config="$run/config/Quarvel/Orlix"
  rm -rf "$run/config"
  mkdir -p "$config"
  chmod 700 "$run/config" "$config"
  cp "$ini" "$config/Orlix.ini"
  cat <<TEXT

Demo running:
  device   a simulated KB2 on 127.0.0.1:9100 sending a call record every second
  window   Orlix with $config/Orlix.ini: channel "Demo" downloads from the
           device at the start of every minute; the list, the log and the
           status bar show it (click the line for its counters)
  data     $run/data/Demo_<date>.txt - appears within a minute
Close the window (or Ctrl+C here) to stop.

TEXT
  XDG_CONFIG_HOME="$run/config" ./build/bin/Orlix &
  srv_pid=$!
  log="$config/Orlix.log"
  ini="$config/Orlix.ini"
  wait "$srv_pid" || true
  srv_pid=""
  stop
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
Try meanwhile, in another terminal:
  build/bin/Orlix_client          the operator window for this engine
  build/bin/Orlix_ctl list        the channels from the command line
  build/bin/Orlix_ctl log         the engine's log as it happens
(the demo engine uses the default administrator password "tamba")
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
