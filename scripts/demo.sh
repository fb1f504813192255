#!/usr/bin/env bash
# The main job: builds the bench, starts a simulated bench of three heat meters and a pulse
# generator, and opens the bench's window pointed at it. Press START and watch a whole test.
#
# The window runs from a copy of the program in a temporary folder, with its own settings
# file and an empty msrs.dat beside it, so an operator's own settings and records are never
# touched. Without a display the same test runs through `heatbench-cli run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target heatbench heatbench-cli heatbench-sim

work=$(mktemp -d /tmp/heatbench-demo.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build/bin/heatbench-sim --link-dir "$work/links" --meters 3 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
# The simulator prints one line per link once both are in place.
for _ in $(seq 100); do
  [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$(wc -l <"$work/sim.out")" -lt 2 ]; then
  echo "The simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
mbus="$work/links/mbus"
generator="$work/links/generator"
echo "Simulated bench: meters on $mbus, generator on $generator"

# The simulator's meters: serial 123456ii at primary address i.
printf '12345601;1\n12345602;2\n12345603;3\n' >"$work/meters.txt"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "No display here (DISPLAY and WAYLAND_DISPLAY are empty): running the same test"
  echo "without a window, through heatbench-cli run. The bench's log:"
  echo
  status=0
  build/bin/heatbench-cli run --meter-port "$mbus" --generator-port "$generator" \
    --meters "$work/meters.txt" --table-out "$work/table.txt" || status=$?
  if [ -f "$work/table.txt" ]; then
    echo
    echo "The final table (serial; address; type; three readings of value, pulses, delta T;"
    echo "pulse difference; date; time):"
    cat "$work/table.txt"
  fi
  exit "$status"
fi

bench="$work/bench"
mkdir "$bench"
cp build/bin/heatbench "$bench/heatbench"
: >"$bench/msrs.dat"
cat >"$bench/heatbench.ini" <<INI
[Mbus]
Port=$mbus
Speed=2400
Parity=EVEN
UseMbus=1
MeterAddress=1
Timeout=650
[Modbus]
UseModbus=0
[Generator]
Port=$generator
Speed=19200
Parity=NONE
Frequency=50
Duration=600
AutoSet=0
[MSExcel]
Path=$bench/
INI
echo "The window runs from $bench with its own settings; close it to end the demo."
echo "Press START: requests go to the log, the panels fill, readings land in the table,"
echo "the pulse count runs, and the test stops by itself after three readings per meter."
"$bench/heatbench" --meter-list "$work/meters.txt"
