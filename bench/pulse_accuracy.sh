#!/usr/bin/env bash
# How well the poll record knows the generator's count at each request: a whole run of
# simulated meters with line pacing, the simulator writing what reached it and when
# (--events), the bench writing its poll record (--polls-out). For every poll the
# simulator's continuous count when that request arrived must lie in
# [pulses - u, pulses + u]; printed: how many did, the median and largest u, and beside it
# how far the table's own pulse cells (the read-out when the answer was processed) lie from
# the same truth. Then the run's wall time against the line's schedule, and its CPU.
# GENERATOR_FAULT is a fault of the simulated generator (sim/README.md), such as late:7:130
# for every seventh count answer 130 ms late.
#   bash bench/pulse_accuracy.sh [BUILD_DIR] [FREQUENCY_HZ] [METERS] [TIMEOUT_MS] [GENERATOR_FAULT]
set -euo pipefail
build=${1:-build}
hz=${2:-50}
meters=${3:-8}
timeout_ms=${4:-650}
generator_fault=${5:-}
baud=2400
turnaround_ms=5   # the simulator's default
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

sim_config=()
if [ -n "$generator_fault" ]; then
  echo "generator fault=$generator_fault" > "$work/sim.conf"
  sim_config=(--config "$work/sim.conf")
fi
"$build/bin/heatbench-sim" --link-dir "$work/links" --meters "$meters" --events "$work/events.jsonl" \
  "${sim_config[@]}" > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/links/generator" ] && break; sleep 0.05; done
for i in $(seq "$meters"); do printf '123456%02d;%d\r\n' "$i" "$i"; done > "$work/meters.txt"

TIMEFORMAT='%R %U %S'
{ time "$build/bin/heatbench-cli" run --meter-port "$work/links/mbus" \
    --generator-port "$work/links/generator" --meters "$work/meters.txt" \
    --timeout "$timeout_ms" --frequency "$hz" --polls-out "$work/polls.jsonl" \
    > "$work/run.log" 2>&1; } 2> "$work/time.txt"
read -r wall user sys < "$work/time.txt"
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=

echo "== $meters meters, $baud baud, timeout $timeout_ms ms, $hz Hz${generator_fault:+, generator fault $generator_fault}"
echo "generator answers missed at the bench's look: $(grep -c '^No response for PULSES count' "$work/run.log" || true)"
python3 - "$work/polls.jsonl" "$work/events.jsonl" <<'PY'
import json, statistics, sys
polls = [json.loads(l) for l in open(sys.argv[1])]
events = [json.loads(l) for l in open(sys.argv[2])]
requests = [e for e in events if e.get("port") == "mbus" and e.get("frame") == "REQ_UD2"]
# Requests to 255 send no frame: none in a run of a filled table.
if len(polls) != len(requests):
    sys.exit(f"{len(polls)} polls but {len(requests)} requests reached the simulator")
inside, widths, cells, missing = 0, [], [], 0
for p, e in zip(polls, requests):
    if p["address"] != e["address"]:
        sys.exit(f"poll {p['n']} asked address {p['address']}, the simulator saw {e['address']}")
    truth = e["count"]
    if p["pulses"] is None:
        missing += 1
        continue
    u = p["pulsesUncertainty"]
    widths.append(u)
    if p["pulses"] - u <= truth <= p["pulses"] + u:
        inside += 1
    else:
        print(f"  poll {p['n']}: {p['pulses']:.3f} ± {u:.3f} misses the true {truth:.3f}")
    if p["cellPulses"] is not None:
        cells.append(p["cellPulses"] - truth)
print(f"polls: {len(polls)}, with a count: {len(widths)}, without: {missing}, "
      f"reaching back to an earlier request: {sum(p.get('pulsesFrom') is not None for p in polls)}")
print(f"true count inside [pulses - u, pulses + u]: {inside} of {len(widths)}")
if not widths:
    sys.exit("no poll got a count")
print(f"u: median {statistics.median(widths):.3f}, largest {max(widths):.3f} pulses")
if cells:
    print(f"table's pulse cells - true count at the request, {len(cells)} readings: "
          f"mean {statistics.mean(cells):+.2f}, from {min(cells):+.2f} to {max(cells):+.2f} "
          f"(spread {max(cells) - min(cells):.2f} pulses)")
if inside != len(widths):
    sys.exit(1)
PY

awk -v t="$timeout_ms" -v baud="$baud" -v turn="$turnaround_ms" \
    -v wall="$wall" -v user="$user" -v sys="$sys" '
  /^Reading address / { if (asked) total += pending; asked = 1; pending = t; requests++ }
  /^([0-9A-F][0-9A-F] )+$/ {
    end = turn + (length($0) / 3) * 11 * 1000 / baud
    pending = (end > t ? end : t) + 20
  }
  END {
    if (asked) total += pending
    total += 100 + 200   # the generator'"'"'s waits at start and stop, and the set-up wait
    printf "requests: %d, schedule minimum: %.2f s, wall: %.2f s, ratio: %.3f\n", requests, total / 1000, wall, wall * 1000 / total
    printf "CPU: %.2f s user + %.2f s system = %.1f %% of the wall time\n", user, sys, (user + sys) * 100 / wall
  }' "$work/run.log"
