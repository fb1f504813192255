#!/usr/bin/env bash
# Whether the verdicts are right against meters whose error is known: eight simulated meters
# with their own errors, the test point of check 2 (55 / 40 degC), a whole run of
# heatbench-cli with --verdict-out. Every meter's error bounds must hold its configured
# error, and its verdict must follow from the bounds and the limit:
#   fine   1 Wh registers, the planned pulses from heatbench-cli plan: no inconclusive one
#   coarse kWh registers, no planned pulses: inconclusive allowed, a wrong verdict never
#   slow   1 Wh registers at check 1 (43.5 / 40 degC) and 0.1 l per pulse, planned: a whole
#          kWh takes longer than the planned pulses, and the readings wait for it
#   edge   24 meters 0.05 % either side of the limit (three runs of eight, their registers at
#          other phases), the temperatures known to 10 mK a sensor (r 0.9), under simple and
#          under guarded acceptance, the planned pulses from heatbench-cli plan for each:
#          inconclusive allowed, the wrong verdicts counted
# Printed: per meter the configured error, the bounds, U(e), the verdict; the run's time
# against the plan's estimate.
#   bash bench/verdict_accuracy.sh [BUILD_DIR] [fine|coarse|slow|edge|both|all]
set -euo pipefail
build=${1:-build}
which=${2:-both}
hz=50
timeout_ms=650
baud=2400
errors=(-3 -1.0 -0.3 0 +0.3 +1.0 +1.4 +3)
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

one_run() {  # NAME STEP PLANNED [CHECK TF LITRES SETTINGS PHASE]
  local name=$1 step=$2 planned=$3 check=${4:-2} tf=${5:-55} litres=${6:-1} settings=${7:-}
  local phase=${8:-0} dir="$work/$1"
  mkdir -p "$dir"
  {
    echo "mbus baud=$baud"
    for i in "${!errors[@]}"; do
      # Start energies a few Wh apart put each register's steps at another phase of the pulses.
      echo "meter $((i + 1)) serial=123456$(printf %02d $((i + 1))) address=$((i + 1))" \
           "forward=$tf return=40 step=$step error=${errors[$i]}% litres-per-pulse=$litres" \
           "energy=$(printf '%d.%03d' $((1000 * (i + 1))) $(((7 * i + 3 * phase) % 17)))"
    done
  } > "$dir/sim.conf"
  for i in "${!errors[@]}"; do printf '123456%02d;%d\r\n' $((i + 1)) $((i + 1)); done > "$dir/meters.txt"

  "$build/bin/heatbench-sim" --link-dir "$dir/links" --meters "${#errors[@]}" \
    --config "$dir/sim.conf" > "$dir/sim.out" 2> "$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$dir/links/generator" ] && break; sleep 0.05; done

  local start end status=0
  start=$(date +%s.%N)
  "$build/bin/heatbench-cli" run --meter-port "$dir/links/mbus" \
    --generator-port "$dir/links/generator" --meters "$dir/meters.txt" \
    --meter-speed "$baud" --timeout "$timeout_ms" --frequency "$hz" --check "$check" \
    --tf "$tf" --tr 40 --litres-per-pulse "$litres" --planned-pulses "$planned" --max-seconds 600 \
    ${settings:+--settings "$settings"} --verdict-out "$dir/verdict.json" > "$dir/run.log" 2>&1 ||
    status=$?
  end=$(date +%s.%N)
  kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  if [ "$status" -ne 0 ]; then
    echo "heatbench-cli run ended with $status:"; tail -5 "$dir/run.log"; exit 1
  fi
  echo "== $name: ${#errors[@]} meters, registers of $step kWh, planned pulses $planned," \
       "check $check at $tf / 40 degC, $litres l per pulse, $hz Hz, $baud baud," \
       "timeout $timeout_ms ms"
  printf 'run: %.1f s from START to the automatic stop\n' "$(echo "$end - $start" | bc)"
  python3 - "$dir/verdict.json" "$name" "${errors[@]}" <<'PY'
import json, sys
verdict = json.load(open(sys.argv[1]))
name, errors = sys.argv[2], [float(e) for e in sys.argv[3:]]
limit = verdict["testPoint"]["limitPercent"]
rule = verdict["rule"]
print(f"limit ±{limit:.3f} %, rule {verdict['decisionRule']}, planned pulses {verdict['testPoint']['plannedPulses']}")
wrong = undecided = 0
for meter, error in zip(verdict["meters"], errors):
    e = meter["errorPercent"]
    got = meter["verdict"]
    if e is None:
        print(f"  row {meter['row']}: error {error:+.2f} %: no number ({meter['reason']})")
        wrong += 1
        continue
    U = meter["uncertainty"]["expanded"]
    inside = e["min"] <= error <= e["max"]
    if rule == "guarded":
        follows = ("pass" if abs(e["best"]) + U <= limit else
                   "fail" if abs(e["best"]) - U > limit else "inconclusive")
    elif rule == "simple":
        follows = ("inconclusive" if U > limit / 5 else
                   "pass" if abs(e["best"]) <= limit else "fail")
    elif e["min"] >= -limit and e["max"] <= limit:
        follows = "pass"
    elif e["min"] > limit or e["max"] < -limit:
        follows = "fail"
    else:
        follows = "inconclusive"
    truth = "pass" if abs(error) <= limit else "fail"
    # The bounds always hold the error; only simple acceptance may decide on the wrong side.
    ok = inside and got == follows and (got in (truth, "inconclusive") or rule == "simple")
    if name == "fine" and got == "inconclusive":
        ok = False
    wrong += not ok or got not in (truth, "inconclusive")
    undecided += got == "inconclusive"
    print(f"  row {meter['row']}: error {error:+.2f} %: [{e['min']:+.4f}, {e['max']:+.4f}] "
          f"best {e['best']:+.4f} %, U(e) {U:.4f} %, {got}"
          f"{'' if got in (truth, 'inconclusive') else '   <-- wrong'}")
print(f"wrong {wrong}, inconclusive {undecided} of {len(errors)}")
with open(sys.argv[1] + ".tally", "w") as tally:
    tally.write(f"{wrong} {undecided}\n")
sys.exit(1 if wrong and not name.startswith("edge") else 0)
PY
}

edge_runs() {  # RULE: three runs of eight meters 0.05 % either side of check 2's 0.7 % limit
  local rule=$1 wrong=0 undecided=0 w u
  printf '[Verification]\nUTf2=0.01\nUTr2=0.01\nRTfTr2=0.9\nRule=%s\n' "$rule" > "$work/edge-$rule.ini"
  read -r planned seconds <<< "$(plan_of 2 "$work/edge-$rule.ini")"
  errors=(+0.65 +0.75 -0.65 -0.75 +0.65 +0.75 -0.65 -0.75)
  for phase in 1 2 3; do
    one_run "edge-$rule-$phase" 0.001 "$planned" 2 55 1 "$work/edge-$rule.ini" "$phase"
    read -r w u < "$work/edge-$rule-$phase/verdict.json.tally"
    wrong=$((wrong + w)); undecided=$((undecided + u))
  done
  echo "edge, $rule: $wrong wrong and $undecided inconclusive of 24 meters at $planned pulses"
}

plan_of() {  # CHECK [SETTINGS]: prints the planned pulses and seconds
  "$build/bin/heatbench-cli" plan --check "$1" --meters "${#errors[@]}" ${2:+--settings "$2"} \
    --meter-speed "$baud" --timeout "$timeout_ms" --frequency "$hz" --step 0.001 --json |
    python3 -c 'import json, sys; p = json.load(sys.stdin); print(p["pulses"], p["seconds"])'
}
case "$which" in fine|both|all)
  read -r planned seconds <<< "$(plan_of 2)"
  one_run fine 0.001 "$planned"
  printf 'plan: %s pulses, about %.0f s to the third reading\n' "$planned" "$seconds" ;;
esac
case "$which" in coarse|both|all)
  one_run coarse 1 0 ;;
esac
case "$which" in slow|all)
  printf '[Verification]\nLitresPerPulse=0.1\n' > "$work/slow.ini"
  read -r planned seconds <<< "$(plan_of 1 "$work/slow.ini")"
  one_run slow 0.001 "$planned" 1 43.5 0.1
  printf 'plan: %s pulses, about %.0f s to the third reading\n' "$planned" "$seconds" ;;
esac
case "$which" in edge|all)
  edge_runs simple
  edge_runs guarded ;;
esac
